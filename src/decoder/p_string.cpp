// P string to data-envelope conversion.
#include "decoder/p_string.h"

#include "decoder/mant.h"
#include "link/tlv.h"

#include <QDate>
#include <QLocale>
#include <QStringList>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

namespace {

// Why a P string could not be converted; caught in p_to_api2.
struct PStringError {
    QString text;
};

// Ends the conversion from any depth of helper calls: p_to_api2 catches the PStringError and
// returns its text as the result's error.
[[noreturn]] void fail(const QString &text)
{
    throw PStringError{text};
}

// Optional sign, then digits of the base; white space around the number is allowed.
std::optional<qint64> parse_integer(const QString &field, int base)
{
    // Gives no value for an empty field, a lone sign, a character outside the base or a magnitude
    // above the qint64 maximum. In base 16, "-0x1F" gives -31 and "1F" gives 31.
    const QString t = field.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        negative = t[i] == QLatin1Char('-');
        ++i;
    }
    // The prefix is skipped after the sign. A bare "0x" then leaves no digits and is refused by
    // the next check.
    if (base == 16 && i + 1 < t.size() && t[i] == QLatin1Char('0') && (t[i + 1] == QLatin1Char('x') || t[i + 1] == QLatin1Char('X')))
        i += 2;
    if (i >= t.size())
        return std::nullopt;
    qint64 v = 0;
    for (; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (base == 16 && c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (base == 16 && c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            return std::nullopt;
        // Tested before the multiplication because signed overflow is undefined. In base 10, v =
        // 922337203685477580 may still take the digit 7, which gives the maximum, but not 8.
        if (v > (std::numeric_limits<qint64>::max() - d) / base)
            return std::nullopt;
        v = v * base + d;
    }
    // v never exceeds the qint64 maximum, so negating it cannot overflow.
    return negative ? -v : v;
}

// Bounds check for fields whose position depends on counts in the text. needed_bytes serves only
// the message.
QString field_at(const QStringList &fields, qsizetype index, qint64 needed_bytes)
{
    if (index < 0 || index >= fields.size())
        fail(QStringLiteral("the text ends after %1 fields, before %2 frame bytes and their error counts are complete")
                 .arg(fields.size())
                 .arg(needed_bytes));
    return fields[index];
}

qint64 decimal_field(const QStringList &fields, qsizetype index, const char *what, qint64 needed_bytes)
{
    const QString f = field_at(fields, index, needed_bytes);
    const std::optional<qint64> v = parse_integer(f, 10);
    // The field text is substituted last, so a "%1" inside it cannot be taken for a placeholder.
    if (!v)
        fail(QStringLiteral("%1 in field %2 is not a decimal integer: \"%3\"").arg(QLatin1String(what)).arg(index).arg(f));
    return *v;
}

// Receive time in milliseconds since the epoch from fields 2 to 7; nothing when
// they are not numbers or give no valid time. Fails for a valid time before 1970.
std::optional<qint64> receive_time_ms(const QStringList &fields)
{
    // Year, month, day, hour and minute from fields 2 to 6. The fields are indexed without a
    // check, so the caller must have made sure that field 7 exists.
    qint64 cal[5];
    for (int k = 0; k < 5; ++k) {
        const std::optional<qint64> v = parse_integer(fields[2 + k], 10);
        if (!v)
            return std::nullopt;
        cal[k] = *v;
    }
    bool ok = false;
    // The C locale keeps the decimal point a dot whatever the system's language settings.
    const double seconds = QLocale::c().toDouble(fields[7].trimmed(), &ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0 || seconds >= 60)
        return std::nullopt;
    const qint64 year = cal[0], month = cal[1], day = cal[2], hour = cal[3], minute = cal[4];
    // The ranges are tested while the values are still 64 bits wide; the casts to int below could
    // otherwise turn a huge number into a plausible one. QDate then rejects days the month lacks,
    // such as 30 February.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0
        || minute > 59)
        return std::nullopt;
    const QDate date(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day));
    if (!date.isValid())
        return std::nullopt;
    const double whole = std::floor(seconds);
    // Whole days since the epoch, so 1970-01-02 gives 1.
    const qint64 days = date.toJulianDay() - QDate(1970, 1, 1).toJulianDay();
    // 1970-01-02 00:01:02.5 gives 86400 + 60 + 2 = 86462 seconds, then 86462500 ms. Rounding may
    // carry: 59.9996 seconds become 59 seconds plus 1000 ms, the start of the next minute.
    const qint64 secs = days * 86400 + hour * 3600 + minute * 60 + qint64(whole);
    // Nearest millisecond, halves up.
    const qint64 ms = secs * 1000 + qint64((seconds - whole) * 1000 + 0.5);
    // A valid time before 1970 has no unsigned 48-bit form; written as it is it
    // would read as a time far in the future.
    if (ms < 0)
        fail(QStringLiteral("the receive time %1-%2-%3 lies before 1970")
                 .arg(year, 4, 10, QLatin1Char('0'))
                 .arg(month, 2, 10, QLatin1Char('0'))
                 .arg(day, 2, 10, QLatin1Char('0')));
    return ms;
}

// append_ext with a failure that names the field.
void append_field(QByteArray &out, qint64 v, const char *what)
{
    // Checked in 64 bits, before the value is narrowed to the int that append_ext takes.
    if (v < 0 || v > EXT_MAX)
        throw std::length_error(std::string(what) + " " + std::to_string(v) + " does not fit in two bytes");
    append_ext(out, static_cast<int>(v));
}

} // namespace

// For example, 200 gives C8 and 300 gives 01 2C. Higher bits would be dropped silently, so
// p_to_api2 checks its sums and counts against 65535 first.
QByteArray p2a_unsigned2bytes(int v)
{
    QByteArray out;
    if (v < 256) {
        out.append(char(v));
    } else {
        out.append(char((v >> 8) & 0xFF));
        out.append(char(v & 0xFF));
    }
    return out;
}

QByteArray p2a_build_tlv(const P2aTlv &tlv)
{
    // Inner TLVs are encoded first because the length stands before the value and is known only
    // once the value is complete. Children of 3 and 5 encoded bytes give a list length of 8.
    QByteArray value;
    if (tlv.is_list) {
        for (const P2aTlv &item : tlv.items)
            value += p2a_build_tlv(item);
    } else {
        value = tlv.bytes;
    }
    QByteArray out;
    append_field(out, tlv.type, "TLV type");
    append_field(out, value.size(), "TLV length");
    out += value;
    return out;
}

PStringResult p_to_api2(const QString &p)
{
    // bytes is assigned by the last statement of the try block, so a failure at any earlier stage
    // leaves it empty and ok() false.
    PStringResult result;
    try {
        const QStringList fields = p.split(QLatin1Char(','));
        // This guarantees fields 0 to 8, which receive_time_ms and the frame size below rely on.
        if (fields.size() < 9)
            fail(QStringLiteral("a P string has at least 9 fields, this one %1").arg(fields.size()));

        const std::optional<qint64> time_ms = receive_time_ms(fields);

        const qint64 L = decimal_field(fields, 8, "the frame size", 0);
        // The frame size leaves out the 2-byte AirLink header, hence the 2 more. The cap avoids
        // overflow for a huge size; the loop then fails when the fields run out.
        const qint64 needed = L > std::numeric_limits<qint64>::max() - 2 ? std::numeric_limits<qint64>::max() : L + 2;

        // Frame bytes, block by block.
        QByteArray frame;
        QList<qint64> error_counts;
        qsizetype index = 9;
        qint64 left = 0;
        // left tells what the next field is: a block byte count when 0, otherwise a frame byte.
        // After a block's last byte comes its error count. A block count of 0 uses up only its own
        // field and adds no error count.
        while (frame.size() < needed) {
            if (left != 0) {
                const QString f = field_at(fields, index, needed);
                const std::optional<qint64> b = parse_integer(f, 16);
                if (!b)
                    fail(QStringLiteral("frame byte in field %1 is not a hexadecimal number: \"%2\"").arg(index).arg(f));
                if (*b < 0 || *b > 255)
                    fail(QStringLiteral("frame byte in field %1 lies outside 0 to 255: \"%2\"").arg(index).arg(f));
                frame.append(char(*b));
                --left;
                ++index;
                if (left == 0) {
                    // Read at once, so a frame that ends exactly with a block leaves left at 0 and
                    // skips the step for a block cut short.
                    error_counts.append(decimal_field(fields, index, "the error count", needed));
                    ++index;
                }
            } else {
                left = decimal_field(fields, index, "the block byte count", needed);
                // A negative count would place the block's error count before the block.
                if (left < 0)
                    fail(QStringLiteral("the block byte count in field %1 is negative: %2").arg(index).arg(left));
                ++index;
            }
        }
        // A block cut short by the frame size: its error count follows its unread bytes.
        if (left != 0) {
            // Compared by subtraction, because index + left could overflow for a huge count. With
            // frame size 3, five bytes are needed: after a full block of 4, the next block of 4
            // gives one byte, left is 3, and its error count lies 3 fields after index. The fields
            // between are not examined.
            if (left >= fields.size() - index)
                fail(QStringLiteral("the error count of the block cut short lies %1 fields after field %2, beyond the "
                                    "last field")
                         .arg(left)
                         .arg(index - 1));
            error_counts.append(decimal_field(fields, index + left, "the error count", needed));
        }

        // Reached only with a negative frame size: -1 stops after one byte, anything lower before
        // the first.
        if (frame.size() < 2)
            fail(QStringLiteral("the frame has %1 bytes, fewer than its 2-byte AirLink header").arg(frame.size()));
        const auto byte = [&frame](qsizetype i) { return static_cast<uchar>(frame[i]); };
        // A 10-bit length, the low two bits of the first byte on top: 01 2C gives 300. It does not
        // count these two bytes, so the PDUs end at frame_length + 2.
        const int frame_length = ((byte(0) & 0x03) << 8) | byte(1);

        // MANT PDUs, sized from their first bytes by the decoder's own header rule.
        std::vector<P2aTlv> pdus;
        qsizetype i = 2;
        while (i < frame_length + 2) {
            // A payload length may carry i past the end of the frame. The clamp then gives an
            // empty view, where sliced with i itself would be out of range, and the check below
            // fails the conversion.
            const QByteArrayView rest = QByteArrayView(frame).sliced(std::min(i, frame.size()));
            const std::optional<qsizetype> header_size = mant_header_size(rest);
            // Four bytes are needed whatever the header size, because the payload length is read
            // from the third and fourth.
            if (!header_size || rest.size() < 4)
                fail(QStringLiteral("the frame ends inside the header of the MANT PDU at frame byte %1").arg(i));
            // A 12-bit length: a low half of 1 followed by 05 gives 261.
            const qsizetype payload_length = ((byte(i + 2) & 0x0F) << 8) | byte(i + 3);
            const QByteArray header = frame.mid(i, *header_size);
            const qsizetype payload_start = i + *header_size;
            // The payload is clipped at the end of the frame, while i below still advances by the
            // declared length.
            const QByteArray payload = payload_start < frame.size() ? frame.mid(payload_start, payload_length) : QByteArray();
            pdus.push_back(P2aTlv::list(API2_MANT_ENV, {P2aTlv::value(API2_MANT_HEADER, header),
                                                        P2aTlv::value(API2_MANT_PAYLOAD, payload)}));
            i = payload_start + payload_length;
        }

        qint64 total = 0;
        bool unknown_count = false;
        QByteArray per_block;
        // The counts 0, 3 and -1 give the block bytes 00 03 FF and make the total a single FF,
        // whatever the known counts add up to.
        for (qint64 c : error_counts) {
            // -1: the count of that block is unknown; its byte reads FF like the total.
            if (c == -1) {
                unknown_count = true;
                per_block.append(char(0xFF));
                continue;
            }
            if (c < 0 || c > 255)
                fail(QStringLiteral("error count %1 lies outside 0 to 255").arg(c));
            per_block.append(char(c));
            total += c;
        }
        // The sum is written only when every count is known, so only then must it fit in two
        // bytes.
        if (!unknown_count && total > 65535)
            fail(QStringLiteral("the error counts add up to %1, more than 65535").arg(total));
        if (pdus.size() > 65535)
            fail(QStringLiteral("the frame holds %1 MANT PDUs, more than 65535").arg(pdus.size()));

        // The time must come before the MANT envelopes: the page renderer walks the items in order
        // and passes the last time seen to the PDU decoder as receive time.
        std::vector<P2aTlv> envelope;
        if (time_ms) {
            QByteArray t(6, Qt::Uninitialized);
            // Six bytes, highest first: k = 0 shifts by 40 and k = 5 by 0, so 1000 ms becomes 00
            // 00 00 00 03 E8.
            for (int k = 0; k < 6; ++k)
                t[k] = char((*time_ms >> (8 * (5 - k))) & 0xFF);
            envelope.push_back(P2aTlv::value(API2_IND_TIME_EXT, t));
        }
        envelope.push_back(P2aTlv::list(
            API2_AIRLINK_ENV,
            {P2aTlv::value(API2_AL_FRAME_LEN, p2a_unsigned2bytes(frame_length)),
             P2aTlv::value(API2_AL_SYM_ERR, unknown_count ? QByteArray(1, char(0xFF)) : p2a_unsigned2bytes(int(total))),
             P2aTlv::value(API2_AL_BLK_ERR, per_block),
             P2aTlv::value(API2_AL_N_MANT_PDU, p2a_unsigned2bytes(int(pdus.size())))}));
        for (P2aTlv &pdu : pdus)
            envelope.push_back(std::move(pdu));
        result.bytes = p2a_build_tlv(P2aTlv::list(API2_ALERT2_DATA_ENV, std::move(envelope)));
    } catch (const PStringError &e) {
        // Three kinds of failure end up as text: malformed input, a type or length too large for
        // append_field, and lack of memory.
        result.error = e.text;
    } catch (const std::length_error &e) {
        result.error = QString::fromStdString(e.what());
    } catch (const std::bad_alloc &) {
        result.error = QStringLiteral("out of memory");
    }
    return result;
}
