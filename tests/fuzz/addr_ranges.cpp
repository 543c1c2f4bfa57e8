// Range text and table rows from outside: no crash; a result is sorted, merged
// and inside the limits; its own text gives it back (canonical form is
// idempotent); the wire forms go there and back.
#include "config/addr_ranges.h"
#include "fuzz_check.h"

namespace {

void check_canonical(const RangeList &r, AddressLimits lim)
{
    for (qsizetype i = 0; i < r.size(); ++i) {
        FUZZ_CHECK(r[i].low <= r[i].high);
        FUZZ_CHECK(r[i].low >= lim.min && r[i].high <= lim.max);
        if (i > 0)
            FUZZ_CHECK(r[i].low > r[i - 1].high + 1); // neither overlapping nor touching
    }
}

QString text_of(const RangeList &r)
{
    QStringList items;
    for (const AddrRange &a : r)
        items << QStringLiteral("%1-%2").arg(a.low).arg(a.high);
    return items.join(QLatin1Char(','));
}

void ranges(const QString &text, AddressLimits lim)
{
    RangeList r;
    try {
        r = canonicalize_ranges(text, lim);
    } catch (const RangeError &e) {
        FUZZ_CHECK(!e.text().isEmpty());
        return;
    }
    check_canonical(r, lim);
    FUZZ_CHECK(canonicalize_ranges(text_of(r), lim) == r);
    FUZZ_CHECK(pair_flat_list(flatten_ranges(r)) == r);

    // Each range's wire value reads back.
    QByteArray wire;
    for (const AddrRange &a : r)
        wire += range_wire_value(a);
    const std::optional<QList<qint64>> flat = flat_list_from_wire(wire);
    FUZZ_CHECK(flat && *flat == flatten_ranges(r));

    // The same items as table rows ("a-b" split into cells) give the same list.
    QList<RangeRow> rows;
    for (const AddrRange &a : r)
        rows.append({QString::number(a.low), QString::number(a.high)});
    FUZZ_CHECK(canonicalize_range_rows(rows, lim) == r);
    FUZZ_CHECK(canonicalize_ranges(range_rows_text(rows, QStringLiteral(",\n")), lim) == r);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 14)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    ranges(text, WIRE_ADDRESS_LIMITS);
    ranges(text, CELL_ADDRESS_LIMITS);

    // Table rows: cells split at '|', rows at ';'.
    QList<RangeRow> rows;
    for (const QString &row : text.split(QLatin1Char(';'))) {
        const QStringList cells = row.split(QLatin1Char('|'));
        RangeRow rr;
        if (!cells.value(0).isEmpty())
            rr.low = cells.value(0);
        if (cells.size() > 1)
            rr.high = cells.value(1);
        rows.append(rr);
    }
    try {
        const RangeList r = canonicalize_range_rows(rows, CELL_ADDRESS_LIMITS);
        check_canonical(r, CELL_ADDRESS_LIMITS);
    } catch (const RangeError &) {
    }

    // A device's address-list reply.
    if (const std::optional<QList<qint64>> flat = flat_list_from_wire(bytes)) {
        FUZZ_CHECK(bytes.size() % 4 == 0 && flat->size() == bytes.size() / 2);
        QByteArray back;
        for (const AddrRange &a : pair_flat_list(*flat))
            back += range_wire_value(a);
        FUZZ_CHECK(back == bytes);
    } else {
        FUZZ_CHECK(bytes.size() % 4 != 0);
    }
    return 0;
}
