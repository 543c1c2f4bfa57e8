// Address-range lists without widgets: range text and table rows to canonical
// (sorted, merged) ranges, the flat list low0, high0, low1, high1, ... and the
// 16-bit wire form the device reports and the write sends.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

#include "link/tlv.h"

// A range of addresses, both ends included.
struct AddrRange {
    qint64 low = 0;
    qint64 high = 0;
    bool operator==(const AddrRange &) const = default;
};
using RangeList = QList<AddrRange>;

// Refusal of a range text or table row; text() is the message for the user.
class RangeError : public std::runtime_error {
public:
    explicit RangeError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

struct AddressLimits {
    qint64 min;
    qint64 max;
};
// TLV type of the addr_list selector (the configuration table's row).
inline constexpr int ADDR_LIST_TLV_TYPE = 49;

// Every 16-bit address: what the device may report and the write can carry.
inline constexpr AddressLimits WIRE_ADDRESS_LIMITS{0, 65535};
// What the user may enter: the range of the table's cell editor.
inline constexpr AddressLimits CELL_ADDRESS_LIMITS{1, 65534};

// One table row; an absent cell is nullopt (such a row is skipped).
struct RangeRow {
    std::optional<QString> low;
    std::optional<QString> high;
};

// Parses a text of comma-separated items ("5", "1-9"; white space anywhere is
// ignored, empty items are skipped), swaps reversed bounds, sorts, and merges ranges
// that overlap or touch. An item that is not one number or two numbers joined by
// "-" throws RangeError "Invalid range string: <item>"; so does a bound outside
// limits, with the allowed range added.
RangeList canonicalize_ranges(const QString &range_str, AddressLimits limits = WIRE_ADDRESS_LIMITS);

// The same for the rows of an address table, each cell read on its own so that a
// cell's text cannot spill into a neighbouring range. Rows missing a cell are
// skipped. The widget side rewrites the table with the result.
RangeList canonicalize_range_rows(const QList<RangeRow> &rows, AddressLimits limits = WIRE_ADDRESS_LIMITS);

// Range text of table rows: "<low> - <high>" per complete row, joined by
// separator ("," for the table, ",\n" for the text editor).
QString range_rows_text(const QList<RangeRow> &rows, const QString &separator);

// low0, high0, low1, high1, ...
QList<qint64> flatten_ranges(const RangeList &ranges);
// Pairs of a flat list as they stand (no sorting, no check); a last unpaired
// value is dropped.
RangeList pair_flat_list(const QList<qint64> &flat);

// The value of an address-list reply: big-endian 16-bit low, high per range.
// nullopt when its length is not a multiple of 4.
std::optional<QList<qint64>> flat_list_from_wire(QByteArrayView value);

// Low and high as two big-endian 16-bit numbers; RangeError outside 0..65535.
QByteArray range_wire_value(const AddrRange &range);
// 00 00 FF FF: removes every range of the selected list.
QByteArray remove_all_ranges_value();

// The address-list part of a configuration write for one list: the selector
// (addr_list, id), the removal of every range, then one addition per range.
// Checks every bound before building anything, so a bad list sends nothing.
std::vector<TypeValue> address_list_set_pairs(int list_id, const RangeList &ranges);
