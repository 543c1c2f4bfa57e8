/*
 * Turns address ranges typed as text or entered as table rows into a sorted list without overlaps,
 * and converts such lists to and from flat number lists and wire bytes. Both input paths read
 * numbers with digit_run, check them against the caller's limits and finish in sort_and_merge. Bad
 * input throws RangeError, so a caller gets a complete list or none. Ranges on the wire are two
 * 16-bit numbers, high byte first, and are checked again before encoding.
 */
#include "config/addr_ranges.h"

#include <algorithm>
#include <limits>

namespace {

// Spaces inside a number vanish too, so "1 0 - 2 0" reads as "10-20".
QString without_space(const QString &s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s)
        if (!c.isSpace())
            out += c;
    return out;
}

// A run of ASCII digits as a number; nullopt for anything else. Runs too long for
// any address come back as a value above every limit rather than overflowing.
std::optional<qint64> digit_run(const QString &s)
{
    // Also what rejects "-5" and "5-", where one side of the dash is empty.
    if (s.isEmpty())
        return std::nullopt;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    qsizetype first = 0;
    // Stops before the last digit, so "000" still gives 0 and "0007" gives 7.
    while (first < s.size() - 1 && s.at(first) == QLatin1Char('0'))
        ++first;
    if (s.size() - first > 12)
        return std::numeric_limits<qint64>::max();
    return s.mid(first).toLongLong();
}

[[noreturn]] void invalid(const QString &item)
{
    throw RangeError(QStringLiteral("Invalid range string: %1").arg(item));
}

void check_limits(const QString &item, qint64 v, AddressLimits limits)
{
    if (v < limits.min || v > limits.max)
        throw RangeError(QStringLiteral("Invalid range string: %1 (addresses are %2 to %3)")
                             .arg(item)
                             .arg(limits.min)
                             .arg(limits.max));
}

// One item, white space already removed: "a" or "a-b".
AddrRange parse_item(const QString &item, AddressLimits limits)
{
    // Splits at the first dash; in "1-2-3" the right part "2-3" is no digit run, so the item is
    // invalid.
    const qsizetype dash = item.indexOf(QLatin1Char('-'));
    const auto low = digit_run(dash < 0 ? item : item.left(dash));
    const auto high = dash < 0 ? low : digit_run(item.mid(dash + 1));
    if (!low || !high)
        invalid(item);
    check_limits(item, *low, limits);
    check_limits(item, *high, limits);
    // Reversed ends are accepted and swapped: "20-10" becomes 10 to 20.
    return *low <= *high ? AddrRange{*low, *high} : AddrRange{*high, *low};
}

RangeList sort_and_merge(RangeList pairs)
{
    // With the lows in ascending order, the merge below need compare each range only with the last
    // one kept.
    std::sort(pairs.begin(), pairs.end(), [](const AddrRange &a, const AddrRange &b) {
        return a.low != b.low ? a.low < b.low : a.high < b.high;
    });
    RangeList out;
    for (const AddrRange &r : pairs) {
        // The + 1 also joins neighbours: 1-5 and 6-9 become 1-9, while 1-5 and 7-9 stay apart.
        // Taking the larger high keeps 1-10 whole when 3-4 follows.
        if (!out.isEmpty() && r.low <= out.last().high + 1)
            out.last().high = std::max(out.last().high, r.high);
        else
            out.append(r);
    }
    return out;
}

} // namespace

RangeList canonicalize_ranges(const QString &range_str, AddressLimits limits)
{
    RangeList pairs;
    // Empty parts are skipped, so stray commas do no harm and blank text gives an empty list.
    for (const QString &item : without_space(range_str).split(QLatin1Char(','), Qt::SkipEmptyParts))
        pairs.append(parse_item(item, limits));
    return sort_and_merge(pairs);
}

RangeList canonicalize_range_rows(const QList<RangeRow> &rows, AddressLimits limits)
{
    RangeList pairs;
    for (const RangeRow &row : rows) {
        // A row lacking either value is skipped, but one whose value is present and blank is
        // reported as invalid.
        if (!row.low || !row.high)
            continue;
        const QString low = without_space(*row.low);
        const QString high = without_space(*row.high);
        // Built for error messages only; each end is parsed on its own, so a dash inside a cell is
        // rejected.
        const QString item = low + QLatin1Char('-') + high;
        const auto lo = digit_run(low);
        const auto hi = digit_run(high);
        if (!lo || !hi)
            invalid(item);
        check_limits(item, *lo, limits);
        check_limits(item, *hi, limits);
        pairs.append(*lo <= *hi ? AddrRange{*lo, *hi} : AddrRange{*hi, *lo});
    }
    return sort_and_merge(pairs);
}

// Joins the cell texts as they stand, without parsing, sorting or merging; incomplete rows are
// left out.
QString range_rows_text(const QList<RangeRow> &rows, const QString &separator)
{
    QStringList items;
    for (const RangeRow &row : rows)
        if (row.low && row.high)
            items.append(QStringLiteral("%1 - %2").arg(*row.low, *row.high));
    return items.join(separator);
}

// Lows and highs alternate: 1-5 and 9-9 give 1, 5, 9, 9.
QList<qint64> flatten_ranges(const RangeList &ranges)
{
    QList<qint64> flat;
    flat.reserve(ranges.size() * 2);
    for (const AddrRange &r : ranges)
        flat << r.low << r.high;
    return flat;
}

RangeList pair_flat_list(const QList<qint64> &flat)
{
    RangeList out;
    // A number left without a partner at the end is dropped; pairs keep their order and are not
    // merged.
    for (qsizetype i = 0; i + 1 < flat.size(); i += 2)
        out.append({flat.at(i), flat.at(i + 1)});
    return out;
}

std::optional<QList<qint64>> flat_list_from_wire(QByteArrayView value)
{
    // Each range takes 4 bytes, so any other length is refused; an empty value is valid and gives
    // an empty list.
    if (value.size() % 4 != 0)
        return std::nullopt;
    QList<qint64> flat;
    flat.reserve(value.size() / 2);
    // The quint8 casts stop bytes above 0x7f from turning negative: 01 F4 reads as 500.
    for (qsizetype i = 0; i < value.size(); i += 2)
        flat.append((quint8(value[i]) << 8) | quint8(value[i + 1]));
    return flat;
}

QByteArray range_wire_value(const AddrRange &range)
{
    const QString item = QStringLiteral("%1-%2").arg(range.low).arg(range.high);
    // Checked before encoding because only the low 16 bits of each end are stored.
    check_limits(item, range.low, WIRE_ADDRESS_LIMITS);
    check_limits(item, range.high, WIRE_ADDRESS_LIMITS);
    QByteArray out(4, '\0');
    out[0] = char(range.low >> 8);
    out[1] = char(range.low & 0xff);
    out[2] = char(range.high >> 8);
    out[3] = char(range.high & 0xff);
    return out;
}

QByteArray remove_all_ranges_value()
{
    // The explicit length is needed because the leading zero byte would otherwise end the string.
    // The value spans 0 to 65535.
    return QByteArray("\x00\x00\xff\xff", 4);
}

std::vector<TypeValue> address_list_set_pairs(int list_id, const RangeList &ranges)
{
    QList<QByteArray> values;
    for (const AddrRange &r : ranges)
        values.append(range_wire_value(r));
    std::vector<TypeValue> out;
    out.push_back({ADDR_LIST_TLV_TYPE, list_id});
    // The removal precedes the additions so that it does not cover the new ranges; with no ranges,
    // the list id and the removal are all that is returned.
    out.push_back({API2_REMOVE_ADDRESS_RANGE, remove_all_ranges_value()});
    for (const QByteArray &v : values)
        out.push_back({API2_ADD_ADDRESS_RANGE, v});
    return out;
}
