// What the detail view of the Messages page shows for one message, as texts
// and settings the widget code only puts into place. Texts that come from
// the device or the air are plain text: put them with setText/setPlainText,
// never as rich text.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <optional>

#include "monitor/message_store.h"

// The MANT field widgets, labels included: visible for a MANT PDU, hidden
// for an AirLink record, where lbl_al_error and le_al_error show instead.
inline constexpr std::array<const char *, 20> MANT_FIELD_WIDGETS = {
    "lbl_msg_src_addr",  "le_msg_src_addr",  "lbl_msg_encryption", "te_msg_encryption", "lbl_msg_dest_addr",
    "le_msg_dest_addr",  "lbl_msg_tsr",      "le_msg_tsr",         "lbl_msg_apsr",      "le_msg_apsr",
    "lbl_msg_hop_limit", "le_msg_hop_limit", "lbl_msg_path",       "le_msg_path",       "lbl_msg_payload_len",
    "le_msg_payload_len", "lbl_msg_apdu_id", "le_msg_apdu_id",     "lbl_msg_test_flag", "le_msg_test_flag"};
inline constexpr std::array<const char *, 2> AIRLINK_ERROR_WIDGETS = {"lbl_al_error", "le_al_error"};

// Descriptions of the AirLink error ids.
const QHash<quint64, QString> &airlink_error_desc();

// Names of the MANT ports that have one, e.g. "0: App Layer SRP"; the view
// shows "<port>: Unknown" for the others.
const QHash<int, QString> &mant_port_strings();

// Bytes as upper-case hex pairs joined by ":".
QString hex_dump(QByteArrayView bytes);

// UTF-8 text of bytes, undecodable bytes left out.
QString utf8_dropping_invalid(QByteArrayView bytes);

// Appearance of the encryption box, set only when a MANT PDU is shown.
struct EncryptionAppearance {
    QString style_sheet;
    int height = 20; // minimum and maximum height
};

// The cells of one sensor-table row; columns 2 and 4 are NumericQTWI items.
struct SensorCells {
    QString type, time, sensor_id, description, value;
};

struct DetailTexts {
    bool mant_fields_visible = true;
    int noise_bar = 100;
    QString noise_label = QStringLiteral("-");

    // The fields emptied before every display, by widget.
    QString le_msg_time, le_msg_src_addr, le_msg_dest_addr, le_msg_payload_len, le_msg_payload, le_msg_hop_limit,
        le_msg_tsr, le_msg_apsr, le_msg_path, le_fec_mode, le_airlink_size, le_symbol_errors, le_msg_apdu_id,
        le_msg_test_flag, le_msg_type_port, te_msg_encryption, le_decoding_ind, le_decoding_agency;

    // Set only for an AirLink record; otherwise le_al_error keeps its text.
    std::optional<QString> le_al_error;
    // Set only for a MANT PDU; otherwise the box keeps its appearance.
    std::optional<EncryptionAppearance> encryption_appearance;

    QList<SensorCells> sensor_rows;
};

// The view for one message, or the blank view for none.
DetailTexts detail_texts(const Message *msg);
