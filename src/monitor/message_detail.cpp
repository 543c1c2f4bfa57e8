/*
 * Turns one message into the texts and settings of the detail view. detail_texts starts from a
 * blank DetailTexts and picks fill_airlink or fill_mant by the type the message holds. Both begin
 * with fill_reception for the fields they share and then add their own. The public helpers format
 * bytes as hex and device text as UTF-8. The only lasting state is two constant lookup tables,
 * built on first use.
 */
#include "monitor/message_detail.h"

#include <QStringList>

#include "link/tlv.h"

namespace {

std::optional<int> quality(const std::optional<quint64> &q)
{
    // Only the small codes name a clock quality; anything else adds no suffix.
    if (q && *q <= 100)
        return static_cast<int>(*q);
    return std::nullopt;
}

QString number_or_empty(const std::optional<quint64> &v)
{
    return v ? QString::number(*v) : QString();
}

QString joined(const QList<int> &values, const QString &sep)
{
    QStringList parts;
    parts.reserve(values.size());
    for (int v : values)
        parts << QString::number(v);
    return parts.join(sep);
}

// The fields every message kind fills: reception values of the envelope.
template <class M>
void fill_reception(DetailTexts &d, const M &m, std::optional<double> timestamp)
{
    // Without a noise level the defaults stay: a bar of 100 and the label "-".
    if (m.noise_level) {
        // The bar runs against the level: 30 gives 70, and 100 or more gives 0. The comparison
        // comes first because the level is unsigned, so 100 - 130 would wrap around to a huge
        // number.
        d.noise_bar = *m.noise_level >= 100 ? 0 : static_cast<int>(100 - *m.noise_level);
        d.noise_label = QString::number(*m.noise_level);
    }
    d.le_msg_time = timestamp ? format_timestamp(*timestamp, true, quality(m.time_q)) : QString();
    d.le_airlink_size = m.airlink_size_text();
    d.le_fec_mode = m.fec_mode_text();
    d.le_symbol_errors = joined(m.symbol_errors, QStringLiteral(", "));
    d.le_decoding_ind = number_or_empty(m.decoding_ind);
    d.le_decoding_agency = m.agency_id ? QString::fromUtf8(*m.agency_id) : QString();
}

void fill_airlink(DetailTexts &d, const AirLinkData &a)
{
    fill_reception(d, a, a.timestamp);
    d.mant_fields_visible = false;
    QString desc;
    // The record's own text wins; a missing or empty one falls back to the table, where an
    // unlisted id yields an empty text. Id 4 without a text reads "4: MANT PDU length exceeds
    // AirLink length".
    if (a.error_desc && !a.error_desc->isEmpty())
        desc = utf8_dropping_invalid(*a.error_desc);
    else if (a.error_id)
        desc = airlink_error_desc().value(*a.error_id);
    d.le_al_error = number_or_empty(a.error_id) + QStringLiteral(": ") + desc;
    // Header and payload run together in one dump; a missing part adds nothing.
    d.le_msg_payload = hex_dump(a.header.value_or(QByteArray()) + a.payload.value_or(QByteArray()));
    d.le_msg_type_port = QStringLiteral("AirLink (with errors)");
}

void fill_mant(DetailTexts &d, const MantDetail &m)
{
    fill_reception(d, m, m.timestamp);
    d.mant_fields_visible = true;
    d.le_msg_type_port = mant_port_strings().value(m.port, QStringLiteral("%1: Unknown").arg(m.port));

    EncryptionAppearance look;
    // Tested before the encrypted flag, so a failed decryption shows its error text in a taller,
    // tinted box even when the PDU is also marked encrypted.
    if (m.error_id && *m.error_id == 1) {
        look.style_sheet = QStringLiteral("QTextEdit {background-color: rgb(255, 212, 212)}");
        look.height = 60;
        d.te_msg_encryption = QStringLiteral("Decrypt Failed: ") + utf8_dropping_invalid(m.error_desc.value_or(QByteArray()));
    } else {
        // White and the small height are set explicitly because the box keeps its last appearance:
        // after a failed PDU it would otherwise stay tinted and tall.
        look.style_sheet = QStringLiteral("QTextEdit {background-color: rgb(255, 255, 255)}");
        look.height = 20;
        // The first match wins. A PDU without a FEC mode counts as local before authentic is
        // looked at, so "Authentic" appears only for one that has a FEC mode and is not encrypted.
        if (m.encrypted)
            d.te_msg_encryption = QStringLiteral("Encrypted");
        else if (!m.fec_mode)
            d.te_msg_encryption = QStringLiteral("Local");
        else if (m.authentic && *m.authentic != 0)
            d.te_msg_encryption = QStringLiteral("Authentic");
        else
            d.te_msg_encryption = QStringLiteral("No");
    }
    d.encryption_appearance = look;

    d.le_msg_src_addr = QString::number(m.src_addr);
    d.le_msg_dest_addr = m.dest_addr ? QString::number(*m.dest_addr) : QString();
    d.le_msg_payload_len = QString::number(m.payload_length);
    d.le_msg_payload = hex_dump(m.payload);
    d.le_msg_hop_limit = QString::number(m.hop_limit);
    d.le_msg_tsr = QString::number(m.tsr);
    d.le_msg_apsr = QString::number(m.apsr);
    d.le_msg_path = joined(m.path, QStringLiteral(" -> "));
    d.le_msg_apdu_id = m.apdu_id.value_or(QString());
    d.le_msg_test_flag = m.apdu_test_flag.value_or(QString());

    d.sensor_rows.reserve(m.sensor_data.size());
    for (const SensorRow &r : m.sensor_data) {
        SensorCells c;
        c.type = r.msg_type;
        c.time = format_timestamp(r.timestamp, false);
        c.sensor_id = r.sensor_id;
        c.description = r.sensor_description.value_or(QString());
        // The unit follows after a space only when there is one: "12.5" and "ft" give "12.5 ft".
        c.value = r.sensor_units ? r.sensor_value + QLatin1Char(' ') + *r.sensor_units : r.sensor_value;
        d.sensor_rows.append(c);
    }
}

} // namespace

const QHash<quint64, QString> &airlink_error_desc()
{
    static const QHash<quint64, QString> table = {
        {1, QStringLiteral("Bad AirLink first block; AirLink message was undecodable")},
        {2, QStringLiteral("Uncorrectable symbol errors in contained MANT header; one or more MANT PDUs were not decoded")},
        {3, QStringLiteral("Uncorrectable symbol errors in contained MANT payload; one or more MANT PDUs were not decoded")},
        {4, QStringLiteral("MANT PDU length exceeds AirLink length")},
        {5, QStringLiteral("Not enough data for MANT header")},
        {6, QStringLiteral("Invalid MANT header; one or more MANT PDUs was not decoded")},
    };
    return table;
}

const QHash<int, QString> &mant_port_strings()
{
    static const QHash<int, QString> table = {
        {0, QStringLiteral("0: App Layer SRP")},
        {1, QStringLiteral("1: App Layer CCN")},
        {8, QStringLiteral("8: Config & Control")},
    };
    return table;
}

QString hex_dump(QByteArrayView bytes)
{
    // The bytes 0A FF become "0A:FF"; empty input gives an empty text.
    return QString::fromLatin1(bytes.toByteArray().toHex(':').toUpper());
}

// Decodes one sequence per pass: the lead byte fixes the length and first bits, each further byte
// adds six bits, and only a complete sequence is appended. E2 82 AC builds 0x20AC, the euro sign;
// in E2 82 41 the first two bytes are dropped and the "A" is kept.
QString utf8_dropping_invalid(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto b = [&](qsizetype i) { return static_cast<uchar>(bytes[i]); };
    qsizetype i = 0;
    const qsizetype n = bytes.size();
    while (i < n) {
        const uchar c = b(i);
        if (c < 0x80) {
            out.append(QChar(c));
            ++i;
            continue;
        }
        int len;
        char32_t cp, min;
        uchar lo = 0x80, hi = 0xBF; // allowed range of the second byte
        // C0 and C1 are no valid leads: they could only spell values below 0x80, which have a
        // one-byte form.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0F, min = 0x800;
            // After E0, a second byte below A0 would spell a value under 0x800, which fits in two
            // bytes.
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F; // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07, min = 0x10000;
            // F0 needs at least 90 to reach 0x10000, and F4 may go no higher than 8F, since
            // 0x10FFFF is the last code point.
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else {
            ++i; // not a lead byte
            continue;
        }
        // Take the longest well-formed start; an ill-formed sequence is left
        // out up to the first byte that cannot continue it.
        qsizetype k = 1;
        for (; k < len && i + k < n; ++k) {
            const uchar t = b(i + k);
            // Only the second byte has the narrowed range; later ones take 80 to BF.
            const uchar l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (t < l || t > h)
                break;
            cp = cp << 6 | (t & 0x3F);
        }
        // k stays below len when a byte did not fit or the input ended inside the sequence.
        if (k == len && cp >= min) {
            char32_t u[1] = {cp};
            out.append(QString::fromUcs4(u, 1));
        }
        // k is at least 1, so the loop moves on. A byte that did not fit is not skipped; it is
        // read again as a possible lead.
        i += k;
    }
    return out;
}

DetailTexts detail_texts(const Message *msg)
{
    DetailTexts d;
    if (!msg)
        return d;
    // The else branch relies on the message holding one of these two types: std::get throws on
    // another, so a new message type needs its own branch here.
    if (const auto *a = std::get_if<AirLinkData>(msg))
        fill_airlink(d, *a);
    else
        fill_mant(d, std::get<MantDetail>(*msg));
    return d;
}
