/*
 * Builds envelope records and takes envelope values apart. make_envelope_record puts type and size
 * in front of a value, and record_value_offset finds where that value starts again. EnvelopeWalker
 * steps through the TLVs of one value: context TLVs update its members, and next() returns at each
 * AirLink or MANT sub-envelope, so mant_context() has to be read before next() is called again.
 * Malformed TLVs throw LinkError inside, which next() turns into an error text.
 */
#include "monitor/envelope.h"

#include "link/tlv.h"

QByteArray make_envelope_record(int msg_type, QByteArrayView value)
{
    QByteArray r;
    // Type and size take at most two bytes each, hence the 4.
    r.reserve(value.size() + 4);
    append_ext(r, msg_type);
    // The size is capped before the cast to int: anything above EXT_MAX is passed as EXT_MAX + 1
    // and refused, where a huge size could otherwise narrow to a small, valid-looking one.
    append_ext(r, static_cast<int>(qMin<qsizetype>(value.size(), EXT_MAX + 1)));
    r.append(value);
    return r;
}

qsizetype record_value_offset(QByteArrayView record)
{
    qsizetype i = 0;
    // Skips the type, then the size: with one byte each the value starts at 2, with a two-byte
    // size at 3.
    for (int field = 0; field < 2; ++field) {
        const ExtRead f = read_ext(record.sliced(i));
        // A header cut short gives the record's full size, so the value taken from there is empty.
        if (f.used == 0)
            return record.size();
        i += f.used;
    }
    return i;
}

namespace {

// The next TLV of an envelope value; throws when its type or length is cut short.
TlvView next_tlv(QByteArrayView data, const char *where)
{
    TlvView t;
    if (!try_read_tlv(data, t))
        throw LinkError(QStringLiteral("%1 TLV cut short: no complete type and length").arg(QLatin1String(where)));
    return t;
}

quint64 int_value(const TlvView &t, const char *where)
{
    // Eight bytes fill a quint64; a longer value is refused rather than cut.
    if (t.value.size() > 8)
        throw LinkError(QStringLiteral("Malformed integer value in %1 TLV %2: %3 bytes")
                            .arg(QLatin1String(where))
                            .arg(t.type)
                            .arg(t.value.size()));
    return v_to_int(t.value);
}

} // namespace

AirLinkData parse_api_airlink(QByteArrayView api_data, const std::optional<QByteArray> &agency_id,
                                std::optional<double> timestamp, std::optional<quint64> time_q,
                                std::optional<quint64> decoding_ind)
{
    AirLinkData a;
    a.agency_id = agency_id;
    a.timestamp = timestamp;
    a.time_q = time_q;
    a.decoding_ind = decoding_ind;
    constexpr const char *where = "AirLink envelope";
    // Each pass takes one TLV off the front. A type that comes twice replaces the earlier value,
    // and an unknown type is passed over.
    while (!api_data.isEmpty()) {
        const TlvView t = next_tlv(api_data, where);
        api_data = t.rest;
        switch (t.type) {
        case API2_AL_HEADER:
            a.header = t.value.toByteArray();
            break;
        case API2_AL_PAYLOAD:
            a.payload = t.value.toByteArray();
            break;
        case API2_AL_FEC:
            a.fec_mode = int_value(t, where);
            break;
        case API2_AL_SYM_ERR:
            a.total_symbol_errors = int_value(t, where);
            break;
        case API2_AL_BLK_ERR:
            // Each byte is one number. Clearing first lets a repeated TLV replace the list instead
            // of extending it, and the cast keeps 200 from becoming -56 where char is signed.
            a.symbol_errors.clear();
            a.symbol_errors.reserve(t.value.size());
            for (char c : t.value)
                a.symbol_errors.append(static_cast<uchar>(c));
            break;
        case API2_AL_FRAME_LEN:
            a.airlink_size = int_value(t, where);
            break;
        case API2_AL_NLVL:
            a.noise_level = int_value(t, where);
            break;
        case API2_AL_N_MANT_PDU:
            a.n_mant_pdu = int_value(t, where);
            break;
        case API2_AL_ERR:
            a.error_id = int_value(t, where);
            break;
        case API2_AL_ERR_DESC:
            a.error_desc = t.value.toByteArray();
            break;
        default:
            break;
        }
    }
    return a;
}

EnvelopeWalker parse_api2_data_envelope(QByteArrayView msg, double arrival)
{
    return EnvelopeWalker(msg, arrival);
}

EnvelopeWalker::EnvelopeWalker(QByteArrayView value, double arrival) : all_(value), rest_(value), arrival_(arrival) {}

bool EnvelopeWalker::next(Item &item)
{
    try {
        while (!rest_.isEmpty()) {
            // Taken before rest_ moves on. rest_ is a tail of all_, so the difference in size is
            // this TLV's position: 100 bytes with 60 left give 40.
            const qsizetype offset = all_.size() - rest_.size();
            const TlvView t = next_tlv(rest_, "Envelope");
            rest_ = t.rest;
            switch (t.type) {
            case API2_AGENCY_ID:
                agency_id = t.value;
                break;
            case API2_IND_TIME_EXT:
                // The TLV counts milliseconds, the context seconds: 1500 becomes 1.5.
                timestamp = static_cast<double>(int_value(t, "envelope")) / 1000.0;
                break;
            case API2_CLOCK_STATUS:
                time_q = int_value(t, "envelope");
                break;
            case API2_IND_ADDR:
                decoding_ind = int_value(t, "envelope");
                break;
            case API2_AIRLINK_ENV: {
                item = Item{};
                item.kind = Item::AirLink;
                item.offset = offset;
                item.value = t.value;
                std::optional<QByteArray> agency;
                if (agency_id)
                    agency = agency_id->toByteArray();
                // A record before any time TLV takes the arrival time, as MANT PDUs do.
                try {
                    airlink = parse_api_airlink(t.value, agency, timestamp.value_or(arrival_), time_q, decoding_ind);
                    item.airlink = &*airlink;
                } catch (const LinkError &e) {
                    // A malformed AirLink value spoils only its own item. The TLV around it was
                    // whole and rest_ is already past it, so the walk can go on.
                    item.error = e.text();
                }
                return true;
            }
            case API2_MANT_ENV:
                item = Item{};
                item.kind = Item::Mant;
                item.offset = offset;
                item.value = t.value;
                return true;
            default:
                break;
            }
        }
    } catch (const LinkError &e) {
        error_ = e.text();
        // With nothing left to read, later calls return false as well, while error_ keeps its
        // text.
        rest_ = {};
    }
    return false;
}

MantContext EnvelopeWalker::mant_context() const
{
    MantContext c;
    // The context borrows: this pointer leads into the walker, whose record the next AirLink
    // envelope replaces, and the agency id is a view of the envelope's bytes.
    c.airlink = airlink ? &*airlink : nullptr;
    c.agency_id = agency_id;
    c.timestamp = timestamp.value_or(arrival_);
    c.time_q = time_q;
    c.decoding_ind = decoding_ind;
    return c;
}
