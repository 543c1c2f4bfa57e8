/*
 * Keeps message rows in one vector sorted ascending by the current key and shows it to Qt views
 * front to back, or back to front for a descending order. Single rows are placed by binary search,
 * while queued rows are sorted among themselves and merged in as a batch. Either way the search
 * relies on the vector being sorted by _key, so key, direction and rows have to change together.
 * Steps that reorder existing rows note the ids behind the persistent indexes first and re-point
 * them afterwards. Rows can also be taken out whole and put back later, even if the sort order
 * changed in between.
 */
#include "monitor/msg_tablemodel.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "link/timestamp.h"
#include "link/tlv.h"

namespace {

// Upper limit on cached Time texts; data() empties the whole cache on reaching it instead of
// tracking which entries are old.
constexpr int TIME_TEXT_CACHE = 4096;

// Calls f with the sort-key projection of a column.
template <class F>
decltype(auto) with_key(int col, F &&f)
{
    // Each case passes a differently typed projection, so f has to be a generic callable that
    // returns the same type for all of them.
    switch (col) {
    case MsgTableModel::COL_ID:
        return f([](const MsgRow &r) { return r.id; });
    case MsgTableModel::COL_PDU:
        return f([](const MsgRow &r) { return static_cast<qint64>(r.pdu_num); });
    case MsgTableModel::COL_ADDR:
        // An AirLink record's empty address sorts as 0.
        return f([](const MsgRow &r) { return static_cast<qint64>(r.addr < 0 ? 0 : r.addr); });
    case MsgTableModel::COL_TIME:
        return f([](const MsgRow &r) { return r.time_key; });
    default:
        // An empty length sorts before every number.
        return f([](const MsgRow &r) { return std::pair<bool, quint64>(r.has_length, r.length); });
    }
}

} // namespace

// Whole seconds are rounded down, so the milliseconds always count upward from them, also before
// 1970: second -2 with 500 ms gives -2000 + 500 = -1500.
qint64 time_key_of(double t)
{
    // The same arithmetic as format_timestamp, so the key names the shown text.
    if (!timestamp_showable(t))
        return MsgRow::INVALID_TIME;
    return static_cast<qint64>(std::floor(t)) * 1000 + timestamp_ms(t);
}

QString time_key_text(qint64 key)
{
    // INVALID_TIME is the largest qint64, so unshowable times sort after every real one and come
    // first in a descending list.
    if (key == MsgRow::INVALID_TIME)
        return format_timestamp(std::nan(""));
    // Division truncates toward zero, so a negative key needs a borrow: -1500 splits into -1 and
    // -500, which becomes second -2 and 500 ms, undoing time_key_of.
    qint64 secs = key / 1000, ms = key % 1000;
    if (ms < 0) {
        ms += 1000;
        secs -= 1;
    }
    return format_timestamp(static_cast<double>(secs), false) + QLatin1Char('.') +
           QString::number(ms).rightJustified(3, QLatin1Char('0'));
}

MsgTableModel::MsgTableModel(QObject *parent) : QAbstractTableModel(parent) {}

int MsgTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MsgTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 5;
}

QVariant MsgTableModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MsgRow &r = rows_[internal(index.row())];
    switch (index.column()) {
    case COL_ID:
        return QString::number(r.id);
    case COL_PDU:
        return QString::number(r.pdu_num);
    case COL_ADDR:
        return r.addr < 0 ? QString() : QString::number(r.addr);
    case COL_TIME: {
        // The text depends on the key alone, so cached entries stay valid through sorting and
        // insertion, and rows with the same time share one.
        auto it = time_text_.constFind(r.time_key);
        if (it != time_text_.cend())
            return *it;
        if (time_text_.size() >= TIME_TEXT_CACHE)
            time_text_.clear();
        return *time_text_.insert(r.time_key, time_key_text(r.time_key));
    }
    default:
        return r.has_length ? QString::number(r.length) : QString();
    }
}

QVariant MsgTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < headers.size())
        return headers[section];
    return {};
}

MsgRow MsgTableModel::make_row(qint64 rid, int pdu_num, std::optional<int> addr, double time,
                               std::optional<quint64> length)
{
    MsgRow r;
    r.id = rid;
    // Clamped rather than wrapped: 70000 becomes 65535 and -5 becomes 0.
    r.pdu_num = static_cast<quint16>(qBound(0, pdu_num, 0xFFFF));
    // A negative address is raised to 0, because -1 is reserved for rows without one.
    r.addr = addr ? qMax(0, *addr) : -1;
    r.time_key = time_key_of(time);
    r.has_length = length.has_value();
    r.length = length.value_or(0);
    return r;
}

MsgRow MsgTableModel::row_data(int row) const
{
    return rows_[internal(row)];
}

int MsgTableModel::add_msg(qint64 rid, int pdu_num, std::optional<int> addr, double time,
                           std::optional<quint64> length)
{
    // Queued rows arrived earlier, so they must be in place before this row's position among equal
    // keys is searched.
    flush_pending();
    const MsgRow row = make_row(rid, pdu_num, addr, time, length);
    const int n = static_cast<int>(rows_.size());
    // The new row goes before the rows with an equal key, in either direction;
    // stored ascending, that is after them when shown back to front.
    const size_t pos = with_key(_key, [&](auto key) {
        const auto k = key(row);
        if (_reverse)
            return static_cast<size_t>(std::upper_bound(rows_.begin(), rows_.end(), k, [&](const auto &v, const MsgRow &e) { return v < key(e); }) - rows_.begin());
        return static_cast<size_t>(std::lower_bound(rows_.begin(), rows_.end(), k, [&](const MsgRow &e, const auto &v) { return key(e) < v; }) - rows_.begin());
    });
    // With 5 stored rows in descending order, position 5 (the largest key) becomes view row 0 and
    // position 0 becomes view row 5, the new bottom.
    const int view_row = _reverse ? n - static_cast<int>(pos) : static_cast<int>(pos);
    make_room(1);
    beginInsertRows(QModelIndex(), view_row, view_row);
    rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(pos), row);
    endInsertRows();
    return view_row;
}

// Binary search finds the first stored row with an equal key, then a linear scan through the equal
// keys looks for the id. The scan can be long on a column with few distinct values, such as the
// address.
int MsgTableModel::row_of(const MsgRow &row) const
{
    return with_key(_key, [&](auto key) {
        const auto k = key(row);
        const auto lo = std::lower_bound(rows_.begin(), rows_.end(), k, [&](const MsgRow &e, const auto &v) { return key(e) < v; });
        for (auto it = lo; it != rows_.end() && !(k < key(*it)); ++it) {
            if (it->id == row.id) {
                const auto i = static_cast<int>(it - rows_.begin());
                return _reverse ? static_cast<int>(rows_.size()) - 1 - i : i;
            }
        }
        return -1;
    });
}

void MsgTableModel::queue_msg(qint64 rid, int pdu_num, std::optional<int> addr, double time,
                              std::optional<quint64> length)
{
    // No signal is sent and nothing is sorted here; pending_ stays in arrival order, which
    // flush_pending() needs to order equal keys.
    pending_.push_back(make_row(rid, pdu_num, addr, time, length));
}

void MsgTableModel::flush_pending()
{
    if (pending_.empty())
        return;
    std::vector<MsgRow> batch;
    // The queue is emptied before any signal goes out, so a slot that calls back into
    // flush_pending() finds nothing to insert twice.
    batch.swap(pending_);
    const size_t n = rows_.size(), k = batch.size();

    with_key(_key, [&](auto key) {
        const auto less = [&](const MsgRow &a, const MsgRow &b) { return key(a) < key(b); };
        // One by one, each new row goes before the equal keys already shown:
        // stored ascending, that is after the equal stored rows when shown back
        // to front (arrival order), before them otherwise (reverse arrival order).
        if (!_reverse)
            std::reverse(batch.begin(), batch.end());
        std::stable_sort(batch.begin(), batch.end(), less);
        const auto bound = [&](const MsgRow &r) {
            const auto k = key(r);
            if (_reverse)
                return static_cast<size_t>(std::upper_bound(rows_.begin(), rows_.end(), k, [&](const auto &v, const MsgRow &e) { return v < key(e); }) - rows_.begin());
            return static_cast<size_t>(std::lower_bound(rows_.begin(), rows_.end(), k, [&](const MsgRow &e, const auto &v) { return key(e) < v; }) - rows_.begin());
        };
        // The batch is sorted, so its first and last rows bound all the others. Equal positions
        // mean that no stored row belongs between them.
        const size_t first = bound(batch.front()), last = bound(batch.back());
        make_room(k);

        if (first == last) {
            // The usual case: the batch lands as one block.
            const int view_first = _reverse ? static_cast<int>(n - first) : static_cast<int>(first);
            beginInsertRows(QModelIndex(), view_first, view_first + static_cast<int>(k) - 1);
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(first), batch.begin(), batch.end());
            endInsertRows();
            return;
        }

        // Scattered: show the rows at the bottom, then move everything into
        // place in one layout change.
        Rows merged;
        merged.reserve(n + k);
        beginInsertRows(QModelIndex(), static_cast<int>(n), static_cast<int>(n + k) - 1);
        // The bottom of a descending view is the front of the vector, so the batch goes there. The
        // rows are out of key order until the merge below.
        if (_reverse)
            rows_.insert(rows_.begin(), batch.begin(), batch.end());
        else
            rows_.insert(rows_.end(), batch.begin(), batch.end());
        endInsertRows();

        Q_EMIT layoutAboutToBeChanged();
        const QModelIndexList before = persistentIndexList();
        // Ids have to be read while view rows still map to the old positions; after the merge the
        // same row numbers name other messages.
        const std::vector<qint64> ids = row_ids(before);

        // On equal keys std::merge takes from its first range, so the argument order decides the
        // ties: stored rows first when descending, batch first when ascending.
        if (_reverse)
            std::merge(rows_.begin() + static_cast<std::ptrdiff_t>(k), rows_.end(), batch.begin(), batch.end(),
                       std::back_inserter(merged), less);
        else
            std::merge(batch.begin(), batch.end(), rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(n),
                       std::back_inserter(merged), less);
        rows_.swap(merged);
        merged = {};

        follow_rows(before, ids);
        Q_EMIT layoutChanged();
    });
}

std::vector<qint64> MsgTableModel::row_ids(const QModelIndexList &indexes) const
{
    std::vector<qint64> ids;
    ids.reserve(static_cast<size_t>(indexes.size()));
    for (const QModelIndex &i : indexes)
        ids.push_back(rows_[internal(i.row())].id);
    return ids;
}

void MsgTableModel::follow_rows(const QModelIndexList &before, const std::vector<qint64> &ids)
{
    // Persistent indexes (selection, current row) follow their message.
    if (before.isEmpty())
        return;
    // The map lets one pass over the rows serve all indexes, and indexes in several columns of one
    // row share an entry. An id that is not found keeps -1, which yields an invalid index.
    QHash<qint64, int> where;
    for (qint64 id : ids)
        where.insert(id, -1);
    for (size_t i = 0; i < rows_.size(); ++i) {
        auto it = where.find(rows_[i].id);
        if (it != where.end())
            *it = static_cast<int>(_reverse ? rows_.size() - 1 - i : i);
    }
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        after.append(index(where.value(ids[static_cast<size_t>(i)]), before[i].column()));
    changePersistentIndexList(before, after);
}

void MsgTableModel::sort(int column, Qt::SortOrder order)
{
    // Without this check, with_key would treat an unknown column as Length.
    if (column < 0 || column > COL_LENGTH)
        return;
    // Flushing announces insertions of its own, so it has to finish before the layout change
    // begins.
    flush_pending();
    const bool reverse = order != Qt::AscendingOrder;

    Q_EMIT layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    const std::vector<qint64> ids = row_ids(before);

    order_rows(column, reverse);

    follow_rows(before, ids);
    Q_EMIT layoutChanged();
}

// Sends no signals, so callers wrap it in a layout change or a reset. For example, equal rows
// shown as A, B in descending order are stored B, A; the reversal stores A, B, and the stable sort
// keeps them shown that way when ascending.
void MsgTableModel::order_rows(int column, bool reverse)
{
    // Stable in the shown order: when the direction flips, the stored order of
    // equal keys flips with it.
    if (reverse != _reverse)
        std::reverse(rows_.begin(), rows_.end());
    _key = column;
    _reverse = reverse;
    with_key(_key, [&](auto key) {
        std::stable_sort(rows_.begin(), rows_.end(), [&](const MsgRow &a, const MsgRow &b) { return key(a) < key(b); });
    });
}

void MsgTableModel::make_room(size_t extra)
{
    // Reserving just the needed size would reallocate on each single insertion, so capacity at
    // least doubles: a full 1000 grows to 2000 for one row, but to 6000 for 5000 rows.
    if (rows_.size() + extra > rows_.capacity())
        rows_.reserve(std::max(rows_.size() + extra, 2 * rows_.capacity()));
}

MsgTableModel::Taken MsgTableModel::take_rows()
{
    beginResetModel();
    // Key and direction go along with the rows so that put_back() can tell which order they are
    // in. The model keeps its own order for rows added meanwhile.
    Taken taken{std::exchange(rows_, {}), std::exchange(pending_, {}), _key, _reverse};
    time_text_.clear();
    endResetModel();
    return taken;
}

void MsgTableModel::put_back(Taken taken)
{
    beginResetModel();
    // The present order wins over the taken one. The members first take on the old order, since
    // order_rows() compares against _reverse to decide whether the stored rows need reversing.
    const int key = _key;
    const bool reverse = _reverse;
    rows_ = std::move(taken.rows);
    pending_ = std::move(taken.pending);
    _key = taken.key;
    _reverse = taken.reverse;
    if (key != _key || reverse != _reverse)
        order_rows(key, reverse); // sorted in the meantime
    time_text_.clear();
    endResetModel();
}

void MsgTableModel::clear()
{
    beginResetModel();
    rows_ = {};
    pending_ = {};
    time_text_.clear();
    endResetModel();
}
