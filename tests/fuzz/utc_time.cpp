// The reader of "%Y-%m-%d %H:%M:%S" UTC times on outside text (pending times of a
// key table save string). The first byte picks how the rest becomes text: even,
// UTF-8; odd, raw UTF-16 code units.
//
// A reference reader of its own applies the strptime rules (four-digit year,
// the other fields with one or two digits, ASCII white space between date and
// time, dates and times that exist) and counts the seconds with calendar
// arithmetic apart from Qt's. Checked: both readers accept the same texts and
// give the same second; every accepted time formats back to a text the reader
// reads as that second; so does every time the device's rotation field holds.
#include <QDateTime>
#include <optional>

#include "civil_time.h"
#include "fuzz_check.h"
#include "keys/utc_time.h"
#include "utc_reference.h"

namespace {
// The reader's answer; none when it refuses (and then both forms refuse).
std::optional<qint64> read_both(const QString &text)
{
    const QDateTime dt = utc_qdatetime_from_string(text);
    try {
        const qint64 s = utc_timestamp_from_string(text);
        FUZZ_CHECK(dt.isValid());
        FUZZ_CHECK(dt.timeZone() == UTC_TIME_ZONE);
        FUZZ_CHECK(dt.toSecsSinceEpoch() == s);
        return s;
    } catch (const UtcTimeError &e) {
        FUZZ_CHECK(!dt.isValid());
        FUZZ_CHECK(e.what()[0] != '\0');
        return std::nullopt;
    }
}

void check_formats_back(qint64 s)
{
    const QString text = format_utc_timestamp(s);
    const fuzz::Civil c = fuzz::civil_from_days((s >= 0 ? s : s - 86399) / 86400);
    const qint64 in_day = s - fuzz::days_from_civil(c.year, c.month, c.day) * 86400;
    FUZZ_CHECK(text
               == QString::asprintf("%04lld-%02d-%02d %02lld:%02lld:%02lld", static_cast<long long>(c.year), c.month,
                                    c.day, in_day / 3600, in_day / 60 % 60, in_day % 60));
    const std::optional<qint64> back = read_both(text);
    FUZZ_CHECK(back && *back == s);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    fuzz::Bytes in(data, size);
    const bool utf16 = in.u8() & 1;
    const QByteArray rest = in.rest();

    // The same bytes as a time the device can hold.
    quint32 device = 0;
    for (qsizetype i = 0; i < rest.size() && i < 4; ++i)
        device = device << 8 | quint8(rest[i]);
    check_formats_back(device);

    QString text;
    if (utf16) {
        for (qsizetype i = 0; i + 1 < rest.size(); i += 2)
            text += QChar(char16_t(quint8(rest[i]) | quint8(rest[i + 1]) << 8));
    } else {
        text = QString::fromUtf8(rest);
    }
    const std::optional<qint64> got = read_both(text);
    FUZZ_CHECK(got == fuzz::reference_seconds(text));
    if (got)
        check_formats_back(*got);
    return 0;
}
