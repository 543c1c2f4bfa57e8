// The device-tool replies: every reader of the pages and dialogs gets the input
// as a reply value (status report, C/N0, device time, clock status, leap
// seconds, device information, Overvane status) and the provisioning-code field
// gets it as typed text. Nothing may throw.
//
// Checked against readers of its own, written from the reply layouts: the
// status report's six texts and its console line (short and malformed reports
// included), what a C/N0 value changes, the device time's UTC text (calendar
// arithmetic apart from Qt's), the clock, leap-second, information and status
// texts; the code field shows what was typed as the code's form makes it (its
// letters and digits upper-cased, dashes after the third and fifth, the rest
// dropped) and keeps that as it is, and Ok is on exactly for a whole code.
#include <optional>

#include "civil_time.h"
#include "fuzz_check.h"
#include "link/tlv.h"
#include "tools/clock_texts.h"
#include "tools/device_info.h"
#include "tools/gps_status.h"
#include "tools/provisioning.h"
#include "tools/status_report.h"

namespace {
// Each input is decoded by the program's readers and by small independent models here, and any
// difference between the two fails a check. The entry point copies the bytes once and hands the
// same copy to every check, so one input is at once a status report, a time and a typed code. The
// checks share no state and may run in any order. Two name tables serve twice: the clock names in
// the status report and the clock reply, the connection names in the device information and the
// status row.
QString clock_name(int code)
{
    switch (code) {
    case 0: return QStringLiteral("Synchronized");
    case 2: return QStringLiteral("Drifted");
    case 3: return QStringLiteral("Never Locked");
    case 4: return QStringLiteral("NTP");
    default: return QStringLiteral("Unknown");
    }
}

QString clock_text(int code)
{
    // The code stays visible beside its name, so unnamed codes can still be told apart: 2 gives
    // "Drifted (2)" and 1 gives "Unknown (1)".
    return QStringLiteral("%1 (%2)").arg(clock_name(code)).arg(code);
}

// Names come out from the lowest bit up, whatever else is set: 0x05 gives "Decoder, GPS (0x05)",
// and 0 gives "OK (0x00)".
QString errors_text(int bits)
{
    static const char *const names[] = {"Decoder", "Encoder", "GPS", "API", "IO", "User", "Reboot", "Overrun"};
    QStringList set;
    for (int k = 0; k < 8; ++k)
        if (bits & (1 << k))
            set << QString::fromLatin1(names[k]);
    // The value comes from a one-byte field, so the text is four characters and a terminator,
    // which fits in eight bytes.
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02X", bits);
    return QStringLiteral("%1 (%2)").arg(set.isEmpty() ? QStringLiteral("OK") : set.join(QStringLiteral(", ")),
                                         QString::fromLatin1(hex));
}

// Walks the report with one cursor and stops at the first problem. Texts filled before that point
// are kept and returned with the diagnostic, so a cut report still shows its leading fields. For
// 00 05 03 03 00 7B the flags 0x03 announce two fields: GPS 0 gives "Synchronized (0)" and battery
// 0x7B = 123 gives "12.3 v".
StatusReportTexts reference_status(QByteArrayView b)
{
    StatusReportTexts out;
    const QString index_error = QStringLiteral("Index error while parsing status message!");
    qsizetype at = 0;
    // Takes the cursor by reference, so it tests from the current position. It also holds when the
    // cursor has already passed the end: the answer is then false and nothing is read.
    const auto has = [&](qsizetype n) { return at + n <= b.size(); };
    // The cast to quint8 matters where char is signed: 0xFF must read as 255, not -1.
    const auto byte = [&](qsizetype k) { return int(quint8(b[k])); };
    if (!has(1)) {
        out.diagnostic = index_error;
        return out;
    }
    // Bit 0x04 of the first byte means two more bytes stand before the type, which then sits at
    // index 3 instead of 1. A lone 04 therefore fails the next length test.
    at = byte(0) & 0x04 ? 3 : 1;
    if (!has(1)) {
        out.diagnostic = index_error;
        return out;
    }
    const int type = byte(at++);
    if (type != 5) {
        out.diagnostic = QStringLiteral("Unknown status message type: %1").arg(type);
        return out;
    }
    // The length byte is stepped over and not compared with anything; the end of the buffer alone
    // decides whether a field is cut.
    ++at; // length
    if (!has(1)) {
        out.diagnostic = index_error;
        return out;
    }
    const int flags = byte(at++);
    // The member pointer names the text a field fills, which lets the two message counters share
    // the default case below.
    struct Field {
        int flag, size;
        QString StatusReportTexts::*text;
    };
    // The table order is the order of the fields in the message. Moving a row would make every
    // later field read the wrong bytes.
    const Field fields[] = {{0x01, 1, &StatusReportTexts::gps},          {0x02, 1, &StatusReportTexts::battery},
                            {0x04, 2, &StatusReportTexts::temperature}, {0x08, 2, &StatusReportTexts::msg_rx},
                            {0x10, 2, &StatusReportTexts::msg_tx},      {0x20, 1, &StatusReportTexts::errors}};
    for (const Field &f : fields) {
        // A field whose flag is clear takes no bytes, so the cursor stays put. Flags 0x40 and 0x80
        // have no row and are ignored.
        if (!(flags & f.flag))
            continue;
        if (!has(f.size)) {
            out.diagnostic = index_error;
            return out;
        }
        // Two-byte fields have the high byte first: 01 02 reads as 258.
        const int v = f.size == 1 ? byte(at) : byte(at) << 8 | byte(at + 1);
        at += f.size;
        char buf[32];
        switch (f.flag) {
        case 0x01: out.gps = clock_text(v); break;
        case 0x02:
            std::snprintf(buf, sizeof buf, "%0.1f v", v / 10.0);
            out.battery = QString::fromLatin1(buf);
            break;
        case 0x04:
            // The temperature is a signed 16-bit count of tenths: FF F6 is 65526, less 65536 is
            // -10, shown as "-1.0 deg C".
            std::snprintf(buf, sizeof buf, "%0.1f deg C", (v >= 0x8000 ? v - 0x10000 : v) / 10.0);
            out.temperature = QString::fromLatin1(buf);
            break;
        case 0x20: out.errors = errors_text(v); break;
        default: out.*(f.text) = QString::number(v);
        }
    }
    return out;
}

void check_status_report(QByteArrayView b)
{
    const StatusReportTexts got = parse_status_report(b);
    const StatusReportTexts want = reference_status(b);
    FUZZ_CHECK(got.gps == want.gps);
    FUZZ_CHECK(got.battery == want.battery);
    FUZZ_CHECK(got.temperature == want.temperature);
    FUZZ_CHECK(got.msg_rx == want.msg_rx);
    FUZZ_CHECK(got.msg_tx == want.msg_tx);
    FUZZ_CHECK(got.errors == want.errors);
    FUZZ_CHECK(got.diagnostic == want.diagnostic);
}

// The display's texts are optional: an unset one is left out, while a set but empty one is a value
// of its own. The reply is read in stages, and where it ends or turns invalid, the later parts
// must be unset and the levels empty.
void check_cn0(QByteArrayView b)
{
    static const char *const fixes[] = {"No Fix",     "1 SV",      "2 SV",      "2D (3 SV)",
                                        "3D (4+ SV)", "Lst Sq 2D", "Lst Sq 3D", "DR"};
    const Cn0Display d = parse_cn0(b);
    if (b.isEmpty()) {
        FUZZ_CHECK(!d.gps_status && !d.fix_type && !d.n_sv && d.levels.isEmpty());
        return;
    }
    if (b[0] == 0) {
        FUZZ_CHECK(d.gps_status == QStringLiteral("Off"));
        // Comparing with QString() demands a text that is set and empty. An unset optional would
        // fail here, unlike in the branches that use the negation.
        FUZZ_CHECK(d.fix_type == QString() && d.n_sv == QString());
        FUZZ_CHECK(d.levels == QList<int>(CN0_CHANNELS, 0));
        return;
    }
    FUZZ_CHECK(d.gps_status == QStringLiteral("On"));
    // A missing second byte becomes -1, so it takes the same way out as a fix code above 7.
    const int fix = b.size() > 1 ? quint8(b[1]) : -1;
    if (fix < 0 || fix > 7) {
        FUZZ_CHECK(!d.fix_type && !d.n_sv && d.levels.isEmpty());
        return;
    }
    FUZZ_CHECK(d.fix_type == QString::fromLatin1(fixes[fix]));
    if (b.size() < 3) {
        FUZZ_CHECK(!d.n_sv && d.levels.isEmpty());
        return;
    }
    FUZZ_CHECK(d.n_sv == QString::number(quint8(b[2])));
    // Each byte after the third is one level, and bytes beyond CN0_CHANNELS are dropped. A
    // three-byte reply gives an empty list.
    FUZZ_CHECK(d.levels.size() == std::min<qsizetype>(b.size() - 3, CN0_CHANNELS));
    for (qsizetype i = 0; i < d.levels.size(); ++i) {
        FUZZ_CHECK(d.levels[i] == quint8(b[3 + i]));
        // Two digits are a minimum, not a limit: 7 shows as "07" and 123 as "123".
        FUZZ_CHECK(cn0_label_text(d.levels[i]) == QString::asprintf("%02d", d.levels[i]));
    }
}

void check_device_time(QByteArrayView b)
{
    const std::optional<DeviceTimeTexts> t = device_time_texts(b);
    if (b.size() < 6) {
        FUZZ_CHECK(!t);
        return;
    }
    FUZZ_CHECK(t.has_value());
    // Six bytes, high byte first, count milliseconds since 1970; further bytes are ignored. 00 00
    // 05 26 5C 00 is 86400000, which is day 1 with nothing left over: "1970-01-02 00:00:00.000".
    qint64 ms = 0;
    for (int i = 0; i < 6; ++i)
        ms = ms << 8 | quint8(b[i]);
    // The count is never negative, so plain division gives the right day. Its 48 bits reach into
    // the year 10889, where %04lld simply prints five digits.
    const qint64 day = ms / 86400000, in_day = ms % 86400000;
    const fuzz::Civil c = fuzz::civil_from_days(day);
    FUZZ_CHECK(t->utc
               == QString::asprintf("%04lld-%02d-%02d %02lld:%02lld:%02lld.%03lld", static_cast<long long>(c.year),
                                    c.month, c.day, in_day / 3600000, in_day / 60000 % 60, in_day / 1000 % 60,
                                    in_day % 1000));
    FUZZ_CHECK(!t->local.isEmpty());
    FUZZ_CHECK(t->local.right(3) == t->utc.right(3)); // zones differ by whole minutes
}

void check_clock_texts(QByteArrayView b)
{
    const std::optional<QString> status = clock_status_reply_text(b);
    const std::optional<QString> leap = leap_seconds_text(b);
    if (b.isEmpty()) {
        FUZZ_CHECK(!status && !leap);
        return;
    }
    const int v = quint8(b[0]);
    // Comparing an optional with a text also requires it to be set. Only the first byte counts,
    // for both readers.
    FUZZ_CHECK(status == clock_text(v));
    FUZZ_CHECK(leap == (v == 0 ? QStringLiteral("Unknown") : QString::number(v)));
}

QString info_status(int v)
{
    switch (v) {
    case 0: return QStringLiteral("Configured / Disconnected");
    case 1: return QStringLiteral("Connected");
    case 254: return QStringLiteral("Pending...");
    case 255: return QStringLiteral("Disabled");
    default: return QStringLiteral("Unknown");
    }
}

void check_device_info(const QByteArray &b)
{
    const QString ip = device_info_text(API2_CURRENT_IP, b);
    const QString mac = device_info_text(API2_MAC_ADDRESS, b);
    const QString status = device_info_text(API2_OVERVANE_STATUS, b);
    if (b.isEmpty()) {
        FUZZ_CHECK(ip == UNAVAILABLE_TEXT && mac == UNAVAILABLE_TEXT && status == UNAVAILABLE_TEXT);
        return;
    }
    // Bytes that are not valid UTF-8 must still give some text for the address; its exact form is
    // checked only when the strict decoder accepts them.
    FUZZ_CHECK(!ip.isEmpty());
    if (const std::optional<QString> strict = decode_utf8(b); strict && !strict->isEmpty())
        FUZZ_CHECK(ip == *strict);
    // The MAC text has one character per byte, with the replacement character for anything above
    // 127: 41 C3 gives "A" and U+FFFD. The sizes are compared first because the loop indexes both.
    FUZZ_CHECK(mac.size() == b.size());
    for (qsizetype i = 0; i < b.size(); ++i)
        FUZZ_CHECK(mac[i] == (quint8(b[i]) > 127 ? QChar(QChar::ReplacementCharacter) : QChar(quint8(b[i]))));
    FUZZ_CHECK(status == info_status(quint8(b[0])));
}

void check_ov_status(QByteArrayView b)
{
    if (b.isEmpty())
        return; // an empty status changes nothing
    const int v = quint8(b[0]);
    const OvStatusRow row = ov_status_row(v);
    const bool known = v == 0 || v == 1 || v == 254 || v == 255;
    // The row uses the same names as the device information except for 254, which has a longer
    // text here.
    FUZZ_CHECK(row.text
               == (v == 254 ? QStringLiteral("Pending... (please wait)") : known ? info_status(v)
                                                                                   : QStringLiteral("Unknown")));
    // At most one of the two actions is offered: provision for 255, unprovision for 0, 1 and 254,
    // and neither for an unknown code.
    FUZZ_CHECK(row.provision == (v == 255));
    FUZZ_CHECK(row.unprovision == (v == 0 || v == 1 || v == 254));
    FUZZ_CHECK(!row.glyph.isEmpty());
}

// What the code field must show for typed text: the text upper-cased (the full
// mapping, a character at a time, so that ß gives SS), its ASCII letters and
// digits, the first eight of them, with a dash after the third and after the
// fifth.
QString expected_code(const QString &typed)
{
    QString clean;
    // Going by code points keeps a surrogate pair together, so the upper-casing sees the whole
    // character.
    for (const char32_t cp : typed.toUcs4()) {
        const QString upper = cp < 0x80 ? QString(QChar(char16_t(cp >= 'a' && cp <= 'z' ? cp - 'a' + 'A' : cp)))
                                         : QString::fromUcs4(&cp, 1).toUpper();
        for (const QChar c : upper) {
            const char16_t u = c.unicode();
            if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
                clean += c;
        }
    }
    QString shown;
    for (qsizetype i = 0; i < std::min<qsizetype>(clean.size(), 8); ++i) {
        shown += clean[i];
        // The dash follows as soon as the third or fifth character is there, even at the end:
        // "abc" gives "ABC-", and "ab1cd2345" gives "AB1-CD-234" with the ninth character dropped.
        if (i == 2 || i == 4)
            shown += QLatin1Char('-');
    }
    return shown;
}

void check_code_field(const QString &typed)
{
    const QString shown = format_input(typed);
    FUZZ_CHECK(shown == expected_code(typed));
    // Formatting must be stable, since its own output, dashes included, can be fed back to it.
    FUZZ_CHECK(format_input(shown) == shown);
    // Eight characters and two dashes make ten, and seven characters give only nine, so the length
    // alone tells a whole code.
    FUZZ_CHECK(is_provisioning_code(shown) == (shown.size() == 10));
    if (is_provisioning_code(shown))
        FUZZ_CHECK(provisioning_value(shown) == shown.toLatin1() && provisioning_value(shown).size() == 10);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QByteArray b(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    check_status_report(b);
    check_cn0(b);
    check_device_time(b);
    check_clock_texts(b);
    check_device_info(b);
    check_ov_status(b);
    // Invalid UTF-8 turns into replacement characters, which the code's form drops like any other
    // character that is not a letter or digit.
    check_code_field(QString::fromUtf8(b));
    return 0;
}
