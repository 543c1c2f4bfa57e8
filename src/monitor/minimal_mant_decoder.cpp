/*
 * Decodes one MANT PDU envelope in two stages: read_envelope joins the header and payload TLVs
 * into one raw byte string, and decode_header then reads the bit fields and optional parts from
 * it. decode_pdu runs both and fills in the values that come from the context, not from the PDU.
 * The summary for the list and the full detail share this path, so they agree on status, address
 * and length.
 */
#include "monitor/minimal_mant_decoder.h"

#include "link/tlv.h"

namespace {

// What the TLVs gave, before the header is interpreted. The optional members stay unset when their
// TLV is absent, which differs from a value of zero or an empty text.
struct EnvelopeParts {
    MantStatus status = MantStatus::Ok;
    QString error;
    QStringList diagnostics;
    QByteArray raw;
    std::optional<quint64> authentic, error_id;
    std::optional<QByteArray> error_desc;
};

// The inner TLVs of one MANT PDU envelope: header, payloads, findings.
EnvelopeParts read_envelope(QByteArrayView data)
{
    EnvelopeParts p;
    try {
        while (!data.isEmpty()) {
            const TlvView t = read_tlv(data);
            data = t.rest;
            switch (t.type) {
            case API2_MANT_AUTHENTIC:
                p.authentic = v_to_int(t.value);
                break;
            case API2_MANT_HEADER:
                // Replaces what was gathered, so a second header also discards the payloads
                // appended before it.
                p.raw = t.value.toByteArray();
                break;
            case API2_MANT_PAYLOAD:
                // An empty header TLV counts as missing too. The PDU ends as NotListed, not
                // Failed, so the caller gets a diagnostic line but no error, and the remaining
                // TLVs are not read.
                if (p.raw.isEmpty()) {
                    p.diagnostics << QStringLiteral("missing MANT header!");
                    p.status = MantStatus::NotListed;
                    return p;
                }
                p.raw.append(t.value);
                break;
            case API2_MANT_ERROR:
                p.error_id = v_to_int(t.value);
                break;
            case API2_MANT_ERROR_DESC:
                p.error_desc = t.value.toByteArray();
                break;
            default:
                // An unknown type is reported and passed over; the status stays as it is.
                p.diagnostics << QStringLiteral("Unknown TLV in MANT block: 0x") + QString::number(t.type, 16).toUpper();
                break;
            }
        }
    } catch (const LinkError &e) {
        // A LinkError thrown while reading a TLV or its number ends here, so it fails this PDU
        // without leaving the decoder.
        p.status = MantStatus::Failed;
        p.error = e.text();
    }
    return p;
}

// Network-layer header of a raw PDU; an error text when the bytes do not hold it.
std::optional<QString> decode_header(const QByteArray &raw, MantDetail &m)
{
    // char may be signed; without the cast a byte such as 0x80 would turn negative and spoil the
    // shifts and ORs below.
    const auto byte = [&](qsizetype i) { return static_cast<uchar>(raw[i]); };
    const auto cut = [&](const char *what) {
        return QStringLiteral("MANT header cut short: %1 bytes end before the %2").arg(raw.size()).arg(QLatin1String(what));
    };
    m.length = raw.size();
    // The fixed part takes six bytes, so this check covers all reads up to byte(5).
    if (raw.size() < 6)
        return cut("source address");
    // Shifts bind tighter than &, so each line shifts first and then masks. A first byte of 0x4D
    // gives version 1, protocol_id 1, tsr 1, apsr 0 and incl_dest_addr 1.
    m.version = byte(0) >> 6 & 3;
    m.protocol_id = byte(0) >> 3 & 7;
    m.tsr = byte(0) >> 2 & 1;
    m.apsr = byte(0) >> 1 & 1;
    m.incl_dest_addr = byte(0) & 1;
    m.port = byte(1) >> 4 & 15;
    m.encrypted = byte(1) >> 3 & 1;
    m.reserved = byte(1) >> 1 & 3;
    m.ack = byte(1) & 1;
    m.added_header = byte(2) >> 7 & 1;
    m.hop_limit = byte(2) >> 4 & 7;
    // Twelve bits: the low half of byte 2 above byte 3. Bytes 0xB1 0x2C give added_header 1,
    // hop_limit 3 and a length of 300.
    m.payload_length = (byte(2) & 0x0F) << 8 | byte(3);
    m.src_addr = byte(4) << 8 | byte(5);
    // Position of the next unread byte. The optional fields follow in this fixed order, each
    // moving the later ones, so the blocks below cannot be swapped. With a destination, a PDU id
    // and a path of two entries the payload starts at 6 + 2 + 1 + 1 + 4 = 14.
    qsizetype i = 6;
    if (m.incl_dest_addr == 1) {
        if (raw.size() < i + 2)
            return cut("destination address");
        m.dest_addr = byte(i) << 8 | byte(i + 1);
        i += 2;
    }
    if (m.protocol_id == 1) {
        if (raw.size() < i + 1)
            return cut("PDU id");
        m.pdu_id = byte(i);
        i += 1;
    }
    if (m.apsr == 1) {
        if (raw.size() < i + 1)
            return cut("path length");
        m.path_len = byte(i);
        i += 1;
    }
    // The length is checked per entry, so a path count larger than the data ends in an error, not
    // a read past the end.
    for (int k = 0; k < m.path_len; ++k) {
        if (raw.size() < i + 2)
            return cut("path");
        m.path.append(byte(i) << 8 | byte(i + 1));
        i += 2;
    }
    m.payload = raw.mid(i);
    // The payloads of all TLVs are joined by now, and the total must match exactly: surplus bytes
    // fail just as missing ones do.
    if (m.payload.size() != m.payload_length)
        return QStringLiteral("Invalid MANT message: expected payload of %1 bytes, but got %2")
            .arg(m.payload_length)
            .arg(m.payload.size());
    return std::nullopt;
}

} // namespace

namespace {
MantDecodeResult decode_pdu(QByteArrayView api_data, const MantContext &ctx, QStringList *diagnostics)
{
    MantDecodeResult r;
    EnvelopeParts p = read_envelope(api_data);
    // Handed over before the status check, so that failed and unlisted PDUs deliver their findings
    // too.
    if (diagnostics)
        *diagnostics = p.diagnostics;
    r.status = p.status;
    r.error = p.error;
    if (p.status != MantStatus::Ok)
        return r;
    MantDetail &m = r.mant;
    if (const auto err = decode_header(p.raw, m)) {
        r.status = MantStatus::Failed;
        r.error = *err;
        return r;
    }
    // Without an AirLink record in the context the fields below are copied from a default one,
    // which spares a check on each.
    const AirLinkRecord none;
    const AirLinkRecord &al = ctx.airlink ? *ctx.airlink : none;
    m.timestamp = ctx.timestamp;
    m.noise_level = al.noise_level;
    m.fec_mode = al.fec_mode;
    m.airlink_size = al.airlink_size;
    m.symbol_errors = al.symbol_errors;
    m.authentic = p.authentic;
    m.decoding_ind = ctx.decoding_ind;
    // Copied into the detail, which may outlive the record the context's view points to.
    if (ctx.agency_id)
        m.agency_id = ctx.agency_id->toByteArray();
    m.time_q = ctx.time_q;
    m.error_id = p.error_id;
    m.error_desc = p.error_desc;
    // Port 8 gets empty APDU texts, ports 0 and 1 are left untouched, and the others are marked
    // Unknown.
    if (m.port == 8) {
        m.apdu_id = QString();
        m.apdu_test_flag = QString();
    } else if (m.port != 0 && m.port != 1) {
        m.payload_type = QStringLiteral("Unknown");
    }
    return r;
}
} // namespace

MantSummary MinimalMantDecoder::summarize(QByteArrayView api_data, const MantContext &ctx) const
{
    MantSummary s;
    // Runs the full decode, so a PDU whose header does not hold up is already reported as Failed
    // at intake.
    const MantDecodeResult r = decode_pdu(api_data, ctx, &s.diagnostics);
    s.status = r.status;
    s.error = r.error;
    s.src_addr = r.mant.src_addr;
    s.length = r.mant.length;
    return s;
}

MantDecodeResult MinimalMantDecoder::decode(QByteArrayView api_data, const MantContext &ctx) const
{
    // Diagnostics are dropped here; summarize is the call that hands them out.
    return decode_pdu(api_data, ctx, nullptr);
}
