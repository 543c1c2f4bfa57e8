// Parser page rendering: pasted API2 bytes (hexadecimal text of bare TLVs or
// whole "AL22b" frames) or a P string, shown as nested HTML tables, one table
// per TLV, with the MANT PDUs inside decoded down to their sensor rows.
//
// Rendering never throws and never stops half way: whatever cannot be shown
// becomes an error table at its place.
#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

class Mant;

// Items (frames and TLVs) nested deeper than this render as an error table.
// Real envelopes need four levels (frame, data envelope, MANT PDU envelope,
// MANT header); the rich-text view's layout time grows about 2.3-fold with
// every further level of nested tables.
inline constexpr int PARSER_MAX_DEPTH = 8;
// Once the output holds this many characters the rest of the input is not
// rendered, and an error table says where it stopped: the rich-text view needs
// seconds to lay out a few thousand tables.
inline constexpr qsizetype PARSER_MAX_OUTPUT = 1'000'000;

// Whole page HTML for the input text: hexadecimal API2 bytes, a P string
// ("P,..."), "N,..." (nothing) or anything else ("Unknown message format").
// Diagnostics of the MANT decoder go to *diagnostics when given, else to the
// console.
QString str_to_html(const QString &in_str, QStringList *diagnostics = nullptr);

// Rendering of the item (an API2 frame or a TLV) at the start of tlv.
struct ParserItem {
    qsizetype consumed = 0;
    QString html;
    std::optional<qint64> ts; // milliseconds since the epoch of the last Timestamp TLV met
};

// offset: position of tlv's first byte in the whole input; parsed_mant and
// parse_error: the decoding of the enclosing MANT PDU envelope; ts: the time of
// the last Timestamp TLV met before this item.
ParserItem tlv_to_html(QByteArrayView tlv, qsizetype offset, const Mant *parsed_mant = nullptr, bool parse_error = false,
                       std::optional<qint64> ts = std::nullopt, QStringList *diagnostics = nullptr);

// A TLV type or length (0 to 32767) in its one-or-two-byte form as hexadecimal:
// 7F, 80 80, 84 00.
QString to_ext_hex(int v);

// Input text of the page for a stored data-envelope record: lower-case hex
// pairs joined by ':' ("10:05:ab").
QString parser_input_text(QByteArrayView record);
