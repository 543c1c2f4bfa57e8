/*
 * Shows the device's keys as a table of text cells, one row per address, and turns edits into
 * requests that wait in a queue. An edit changes the row at once, remembers what the device held
 * and appends a request to pending_; write() sends the queue in order and then asks for the
 * address list again. That list rebuilds the rows, undoes what was not sent and asks about each
 * address in turn, and on_set_addr, on_rot_time and on_emid fill in the answers. A save string
 * holds the rows as JSON; loading one checks it whole, then queues its differences like edits.
 */
#include "keys/key_table.h"

#include <QSet>
#include <algorithm>
#include <utility>
#include <stdexcept>

#include "keys/key_text.h"
#include "keys/ordered_json.h"
#include "keys/utc_time.h"

namespace {
const char *const HEADERS[EKM_COLUMN_COUNT] = {"Key Type", "Address", "EMID", "Active Key", "Pending Date/Time (UTC)",
                                               "Pending Key"};

QString key_type_of(qint64 addr)
{
    return addr == 0 ? KEY_TYPE_GP : KEY_TYPE_ADDR;
}

// A fault in a save string: the load stops there.
class LoadError : public std::runtime_error {
public:
    explicit LoadError(const QString &what) : std::runtime_error(what.toStdString()) {}
};

const JsonObject &member_object(const JsonMember &m)
{
    const JsonObject *o = m.second.object();
    if (!o)
        throw LoadError(QStringLiteral("the entry of address %1 is not an object").arg(m.first));
    return *o;
}

// An absent member is an error only when required, and is empty text otherwise. One that is there
// but is not a text is an error either way, so a number under "pending" stops the load.
QString member_text(const JsonMember &m, const QString &name, bool required)
{
    const JsonValue *v = json_member(member_object(m), name);
    if (!v) {
        if (required)
            throw LoadError(QStringLiteral("the entry of address %1 has no %2").arg(m.first, name));
        return QString();
    }
    const QString *s = v->string();
    if (!s)
        throw LoadError(QStringLiteral("the %2 of address %1 is not a text").arg(m.first, name));
    return *s;
}

// The mask stands where the device reported a pending time but the key itself is not known
// (on_rot_time), and save_string writes it out as it is. It cannot be sent, so it counts as no
// pending key.
bool usable_pending(const QString &pending)
{
    return !pending.isEmpty() && pending != KEY_MASK;
}

// Everything the load reads, checked before any of it is applied: a failure
// names the entry and what is wrong with it.
void check_save_object(const JsonObject &file)
{
    // By value: "7" and "007" would give two rows and two requests for one address.
    QSet<quint32> addresses;
    for (const JsonMember &m : file) {
        const std::optional<quint32> addr = address_of_name(m.first);
        if (!addr)
            throw LoadError(QStringLiteral("'%1' is not an address from 0 to 65535").arg(m.first));
        if (addresses.contains(*addr))
            throw LoadError(QStringLiteral("address %1 appears twice").arg(*addr));
        addresses.insert(*addr);
        const QString active = member_text(m, QStringLiteral("active"), true);
        const auto is_key = [](const QString &text) {
            const std::optional<QByteArray> bytes = key_bytes_from_text(text);
            return bytes && bytes->size() == KEY_BYTES;
        };
        if (active != KEY_MASK && !is_key(active))
            throw LoadError(
                QStringLiteral("the active key of address %1 is not 16 bytes of hexadecimal pairs").arg(m.first));
        const QString pending = member_text(m, QStringLiteral("pending"), false);
        if (!usable_pending(pending))
            continue;
        if (!is_key(pending))
            throw LoadError(
                QStringLiteral("the pending key of address %1 is not 16 bytes of hexadecimal pairs").arg(m.first));
        if (!json_member(member_object(m), QStringLiteral("pending_ts")))
            throw LoadError(QStringLiteral("the pending key of address %1 has no pending_ts").arg(m.first));
        const QString ts = member_text(m, QStringLiteral("pending_ts"), true);
        try {
            const qint64 when = utc_timestamp_from_string(ts);
            if (when < ROTATION_TIME_MIN || when > ROTATION_TIME_MAX)
                throw UtcTimeError(QStringLiteral("'%1' is outside %2 to %3")
                                       .arg(ts, format_utc_timestamp(ROTATION_TIME_MIN),
                                            format_utc_timestamp(ROTATION_TIME_MAX))
                                       .toStdString());
        } catch (const UtcTimeError &e) {
            throw LoadError(QStringLiteral("the pending_ts of address %1 is no time the device can hold: %2")
                                .arg(m.first, QString::fromUtf8(e.what())));
        }
    }
}

} // namespace

// Takes plain decimal digits only, so a sign, a space or an empty name gives no address, while
// leading zeros are accepted: "007" is 7.
std::optional<quint32> address_of_name(const QString &name)
{
    if (name.isEmpty())
        return std::nullopt;
    quint32 v = 0;
    for (const QChar c : name) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        // v is at most 65535 before each step, so the result is at most 655359 and cannot overflow
        // however long the text is. "65536" fails at its last digit: 6553 * 10 + 6 is above 65535.
        v = v * 10 + (c.unicode() - '0');
        if (v > 0xFFFF)
            return std::nullopt;
    }
    return v;
}

// The address goes first, as the pairs after it name none themselves. The table treats a key sent
// with time 0 as active at once; edit_key queues the same three types with an effective time of 0.
PendingRequest set_active_request(quint32 addr, const QByteArray &key)
{
    return {{API2_ENC_SET_ADDR, TlvValue(addr)}, {API2_ENC_KEY_ROT_TIME, TlvValue(0)}, {API2_ENC_KEY_SET, key}};
}

PendingRequest set_pending_request(quint32 addr, qint64 when, const QByteArray &key)
{
    return {{API2_ENC_SET_ADDR, TlvValue(addr)}, {API2_ENC_KEY_ROT_TIME, TlvValue(static_cast<long long>(when))},
            {API2_ENC_KEY_SET, key}};
}

PendingRequest remove_request(quint32 addr)
{
    return {{API2_ENC_RM_KEY, TlvValue(addr)}};
}

PendingRequest emid_request(quint32 addr, quint32 emid)
{
    return {{API2_ENC_SET_ADDR, TlvValue(addr)}, {API2_ENC_EMID, TlvValue(emid)}};
}

KeyTableModel::KeyTableModel(KeyLink &link, QObject *parent) : QAbstractTableModel(parent), link_(link) {}

int KeyTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(rows_.size());
}

int KeyTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : EKM_COLUMN_COUNT;
}

QVariant KeyTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || role != Qt::DisplayRole)
        return QVariant();
    const QString &t = rows_[index.row()].cells[index.column()];
    return t.isEmpty() ? QVariant() : QVariant(t);
}

QVariant KeyTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < EKM_COLUMN_COUNT)
        return QString::fromLatin1(HEADERS[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

QString KeyTableModel::cell(int row, int column) const
{
    return rows_.value(row).cells[column];
}

// Built on demand and kept until index_dirty_ is set. Code that adds, removes or reorders rows or
// rewrites an address has to set the flag, or find_row returns row numbers of the old table.
const QHash<quint32, int> &KeyTableModel::rows_by_address() const
{
    if (index_dirty_) {
        index_.clear();
        for (int r = int(rows_.size()) - 1; r >= 0; --r)
            if (const std::optional<quint32> a = address_of_name(rows_[r].cells[EKM_ADDR]))
                index_.insert(*a, r); // the first row of an address wins
        index_dirty_ = false;
    }
    return index_;
}

// The range is tested before narrowing: 4294967296 cut to 32 bits would be 0 and find the row of
// address 0.
int KeyTableModel::find_row(quint64 addr) const
{
    return addr > 0xFFFF ? -1 : rows_by_address().value(quint32(addr), -1);
}

quint64 KeyTableModel::row_id(int row) const
{
    return rows_.value(row).id;
}

int KeyTableModel::row_of_id(quint64 id) const
{
    for (int r = 0; r < rows_.size(); ++r)
        if (rows_[r].id == id)
            return r;
    return -1;
}

bool KeyTableModel::has_gp_key() const
{
    return find_row(0) >= 0;
}

KeyTableModel::Row KeyTableModel::make_row(const QString &addr_text, const QString &active_key)
{
    Row r;
    r.id = next_id_++;
    r.cells[EKM_KT] = key_type_of(addr_text.toLongLong());
    r.cells[EKM_ADDR] = addr_text;
    r.cells[EKM_AK] = active_key;
    return r;
}

void KeyTableModel::set_cell(int row, int column, const QString &text)
{
    if (rows_[row].cells[column] == text)
        return;
    rows_[row].cells[column] = text;
    if (column == EKM_ADDR)
        index_dirty_ = true;
    const QModelIndex i = createIndex(row, column);
    Q_EMIT dataChanged(i, i, {Qt::DisplayRole});
}

// Orders by the address as text, so "10" comes before "9". It emits nothing itself; its callers
// run it between beginResetModel and endResetModel.
void KeyTableModel::sort_rows()
{
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Row &a, const Row &b) { return a.cells[EKM_ADDR] < b.cells[EKM_ADDR]; });
    index_dirty_ = true;
}

// Only the first unsent change is remembered: a cell the device holds as A, edited to B and then
// C, still has A to go back to.
void KeyTableModel::keep_device_cell(Row &row, int column)
{
    if (!row.device_cells[column])
        row.device_cells[column] = row.cells[column];
}

void KeyTableModel::change(Row &row, int column, const QString &text)
{
    keep_device_cell(row, column);
    row.cells[column] = text;
}

void KeyTableModel::change_cell(int row, int column, const QString &text)
{
    keep_device_cell(rows_[row], column);
    set_cell(row, column, text);
}

// Cells go back to the device's and the queue goes with them; one without the other would leave
// the table showing a key that is not sent, or sending one it does not show.
void KeyTableModel::drop_unsent_changes()
{
    for (Row &r : rows_)
        for (int c = 0; c < EKM_COLUMN_COUNT; ++c)
            if (std::optional<QString> was = std::exchange(r.device_cells[c], std::nullopt))
                r.cells[c] = std::move(*was);
    pending_.clear();
}

void KeyTableModel::on_list_addr(const QByteArray &msg)
{

    // A last odd byte forms no address.
    QList<quint32> addrs;
    QSet<quint32> key_set;
    // Each address is two bytes, high byte first: 0x01 0x2C is 300. Repeats are dropped here so
    // that each address is asked about once.
    for (qsizetype i = 0; i + 1 < msg.size(); i += 2) {
        const quint32 k = (quint32(quint8(msg[i])) << 8) | quint8(msg[i + 1]);
        if (!key_set.contains(k)) {
            key_set.insert(k);
            addrs.append(k);
        }
    }

    beginResetModel();
    // Comes before the rows are matched, since the list describes the device as it is. A row
    // add_key made falls back to its masked key if the device names the address, and goes with the
    // rest if not.
    drop_unsent_changes();
    // Rows the list does not name go. The device names each address by its
    // number: a row loaded as "007" is its row 7 from now on, and one address
    // keeps one row (the first), so the per-address replies find it and a save
    // never names an address twice.
    QSet<QString> have;
    bool renamed = false;
    QList<Row> kept;
    kept.reserve(rows_.size());
    for (Row &r : rows_) {
        const std::optional<quint32> a = address_of_name(r.cells[EKM_ADDR]);
        if (!a || !key_set.contains(*a))
            continue;
        const QString name = QString::number(*a);
        if (have.contains(name))
            continue;
        have.insert(name);
        // A renamed row may belong elsewhere in the text order, "007" sorting before "10" but "7"
        // after it, so it calls for a sort even with nothing added.
        renamed = renamed || name != r.cells[EKM_ADDR];
        r.cells[EKM_ADDR] = name;
        kept.append(std::move(r));
    }
    rows_ = std::move(kept);
    index_dirty_ = true;
    // New rows are gathered and sorted in once: one row at a time would cost a
    // pass over the table per listed address.
    QList<Row> added;
    for (const quint32 k : addrs) {
        const QString text = QString::number(k);
        if (!have.contains(text)) {
            have.insert(text);
            added.append(make_row(text, KEY_MASK));
        }
    }
    if (!added.isEmpty())
        rows_ = added + rows_;
    if (!added.isEmpty() || renamed)
        sort_rows();
    endResetModel();

    // Sent after the reset, so the replies meet the finished table. The get asks for the address
    // along with the time and EMID: through on_set_addr its answer tells which row the other two
    // belong to.
    for (const quint32 k : addrs) {
        link_.tx_set({{API2_ENC_SET_ADDR, TlvValue(k)}});
        link_.tx_get({API2_ENC_SET_ADDR, API2_ENC_KEY_ROT_TIME, API2_ENC_EMID});
    }
}

void KeyTableModel::on_set_addr(quint64 int_val)
{
    current_addr_ = int_val;
}

void KeyTableModel::on_rot_time(quint64 int_val)
{
    if (int_val == 0 || !current_addr_)
        return;
    const int r = find_row(*current_addr_);
    if (r < 0)
        return;
    set_cell(r, EKM_TS, format_utc_timestamp(static_cast<qint64>(int_val)));
    // The device has told a time but no key, so the mask shows that one is pending. A pending key
    // already shown is left.
    if (rows_[r].cells[EKM_PK].isEmpty())
        set_cell(r, EKM_PK, KEY_MASK);
}

void KeyTableModel::on_emid(quint64 int_val)
{
    if (!current_addr_)
        return;
    const int r = find_row(*current_addr_);
    if (r >= 0)
        set_cell(r, EKM_EMID, QString::number(int_val));
}

// The answer comes to on_list_addr, which drops unsent changes, so a refresh with a queue waiting
// costs that queue.
void KeyTableModel::refresh()
{
    link_.tx_get({API2_ENC_LIST_ADDR});
}

bool KeyTableModel::add_key(quint32 addr, const QString &key_text)
{
    if (find_row(addr) >= 0)
        return false;
    beginResetModel();
    // The row starts out masked and gets its key as a change, so that undoing it leaves the mask,
    // the most that is known of the device's key. rows_[0] is this row only until the sort.
    rows_.prepend(make_row(QString::number(addr), KEY_MASK));
    change(rows_[0], EKM_AK, key_text);
    sort_rows();
    endResetModel();
    append(set_active_request(addr, key_bytes_from_text(key_text).value_or(QByteArray())));
    return true;
}

void KeyTableModel::remove_key(int row)
{
    bool ok = false;
    const qint64 addr = cell(row, EKM_ADDR).toLongLong(&ok);
    if (!ok || addr < 0 || addr > 0xFFFF)
        throw std::runtime_error(QStringLiteral("'%1' is not an address").arg(cell(row, EKM_ADDR)).toStdString());
    beginRemoveRows(QModelIndex(), row, row);
    rows_.removeAt(row);
    index_dirty_ = true;
    endRemoveRows();
    // Appended behind anything queued for this address before, so a key set and then removed ends
    // up removed.
    append(remove_request(quint32(addr)));
}

void KeyTableModel::edit_key(int row, quint32 addr, const QString &key_text, qint64 effective)
{
    // Effective 0 replaces the active key now and clears the pending columns and the EMID with it.
    // Any other time leaves the active key and EMID alone and fills in only the pending key and
    // its time.
    if (effective == 0) {
        change_cell(row, EKM_TS, QString());
        change_cell(row, EKM_PK, QString());
        change_cell(row, EKM_EMID, QString());
        change_cell(row, EKM_AK, key_text);
    } else {
        change_cell(row, EKM_TS, format_utc_timestamp(effective));
        change_cell(row, EKM_PK, key_text);
    }
    append(set_pending_request(addr, effective, key_bytes_from_text(key_text).value_or(QByteArray())));
}

void KeyTableModel::set_emid(int row, quint32 emid)
{
    change_cell(row, EKM_EMID, QString::number(emid));
    append(emid_request(cell(row, EKM_ADDR).toUInt(), emid));
}

void KeyTableModel::restore_defaults()
{
    // Every key the device may hold: the rows', and those whose rows went with a
    // removal that is still queued. Each address once.
    PendingRequest all;
    QSet<quint64> listed;
    const auto remove = [&](quint64 addr) {
        if (!listed.contains(addr)) {
            listed.insert(addr);
            all.push_back({API2_ENC_RM_KEY, TlvValue(addr)});
        }
    };
    for (const Row &r : std::as_const(rows_))
        remove(r.cells[EKM_ADDR].toUInt());
    // A removed row is no longer in rows_, so its address survives only in the queue. With rows 0
    // and 7 and a queued removal of 5, the request names 0, 7 and 5.
    for (const PendingRequest &request : std::as_const(pending_))
        for (const TypeValue &pair : request)
            if (pair.type == API2_ENC_RM_KEY)
                remove(pair.value.magnitude());
    // Only after the queue was read. The keys and times queued so far are pointless once all goes,
    // and the single request built here takes their place; nothing is sent before write().
    pending_.clear();
    if (!all.empty())
        pending_.append(std::move(all));
    beginResetModel();
    rows_.clear();
    index_dirty_ = true;
    endResetModel();
}

void KeyTableModel::write()
{
    try {
        for (const PendingRequest &request : std::as_const(pending_))
            link_.tx_set(request);
    } catch (...) {
        // The requests before the failing one, and maybe that one, may have
        // reached the device: what it holds for the cells they changed is not
        // known any more.
        for (Row &r : rows_)
            for (int c = 0; c < EKM_COLUMN_COUNT; ++c)
                if (r.device_cells[c])
                    r.device_cells[c] = c == EKM_AK ? KEY_MASK : QString();
        // The queue stays whole after a failure, so the next write sends it again from the start.
        // If a list comes first, the changed cells fall back to the mask or to empty, not to a
        // value that may be outdated.
        throw;
    }
    // Cleared before the refresh: on_list_addr would otherwise take the sent changes for unsent
    // ones and undo them. From here the cells shown count as the device's.
    pending_.clear();
    for (Row &r : rows_)
        r.device_cells.fill(std::nullopt);
    refresh();
}

QString KeyTableModel::save_string() const
{
    JsonObject table;
    for (const Row &r : rows_) {
        JsonObject entry{{QStringLiteral("active"), r.cells[EKM_AK]}};
        // The time decides: without one the row has no pending key to save. A masked pending key
        // is written as the mask, which a load passes over.
        if (!r.cells[EKM_TS].isEmpty()) {
            entry.append({QStringLiteral("pending_ts"), r.cells[EKM_TS]});
            entry.append({QStringLiteral("pending"), r.cells[EKM_PK]});
        }
        table.append({r.cells[EKM_ADDR], entry});
    }
    return write_json(table);
}

KeyTableModel::LoadResult KeyTableModel::load_save_string(const QString &text)
{
    LoadResult result;
    const qsizetype queued_before = pending_.size();
    beginResetModel();
    try {
        JsonValue doc;
        try {
            doc = read_json(text);
        } catch (const JsonError &e) {
            throw LoadError(QString::fromUtf8(e.what()));
        }
        const JsonObject *file = doc.object();
        if (!file)
            throw LoadError(QStringLiteral("the text is not an object"));
        check_save_object(*file);

        // Checked whole above: nothing below fails. Members and rows meet by
        // address, however a name writes it ("007" is the row 7).
        QHash<quint32, const JsonObject *> by_addr;
        // The pointers lead into doc, which lives to the end of the try block. No entry replaces
        // another, as the check refused repeated addresses.
        for (const JsonMember &m : *file)
            by_addr.insert(*address_of_name(m.first), m.second.object());
        const auto text_of = [](const JsonObject &o, const char *name) {
            const JsonValue *v = json_member(o, QLatin1String(name));
            return v && v->string() ? *v->string() : QString();
        };
        // The member's pending key, when it has a usable one, into the row and the queue.
        const auto take_pending = [&](const JsonObject &o, Row &row, quint32 addr) {
            const QString pending = text_of(o, "pending");
            if (!usable_pending(pending))
                return;
            const QString ts = text_of(o, "pending_ts");
            change(row, EKM_TS, ts);
            change(row, EKM_PK, pending);
            append(set_pending_request(addr, utc_timestamp_from_string(ts), *key_bytes_from_text(pending)));
        };

        // Rows the file names take its keys; rows it does not name go, from the bottom up.
        QSet<quint32> found;
        QList<int> missing;
        for (int r = 0; r < rows_.size(); ++r) {
            const std::optional<quint32> a = address_of_name(rows_[r].cells[EKM_ADDR]);
            const JsonObject *o = a ? by_addr.value(*a) : nullptr;
            if (!o) {
                missing.append(r);
                continue;
            }
            found.insert(*a);
            const quint32 addr = *a;
            const QString active = text_of(*o, "active");
            // A masked or unchanged active key queues nothing, so loading a table just saved sends
            // no active key again. The request for an active key goes ahead of the pending one for
            // the same address.
            if (active != KEY_MASK && active != rows_[r].cells[EKM_AK]) {
                change(rows_[r], EKM_AK, active);
                append(set_active_request(addr, *key_bytes_from_text(active)));
            }
            take_pending(*o, rows_[r], addr);
        }
        QSet<int> gone;
        for (auto it = missing.crbegin(); it != missing.crend(); ++it) {
            gone.insert(*it);
            append(remove_request(rows_[*it].cells[EKM_ADDR].toUInt()));
        }
        QList<Row> kept;
        for (int r = 0; r < rows_.size(); ++r)
            if (!gone.contains(r))
                kept.append(std::move(rows_[r]));
        rows_ = std::move(kept);

        // Keys the table does not show yet, in the file's order; a masked key
        // has no value to set.
        QList<Row> added;
        for (const JsonMember &m : *file) {
            const JsonObject &o = *m.second.object();
            const QString active = text_of(o, "active");
            const quint32 addr = *address_of_name(m.first);
            // A masked entry is passed over whole, its pending key included.
            if (found.contains(addr) || active == KEY_MASK)
                continue;
            Row row = make_row(QString::number(addr), KEY_MASK);
            change(row, EKM_AK, active);
            append(set_active_request(addr, *key_bytes_from_text(active)));
            take_pending(o, row, addr);
            added.append(std::move(row));
        }
        if (!added.isEmpty()) {
            rows_ = added + rows_;
            sort_rows();
        }
    } catch (const std::exception &e) {
        // The check fails before any row or queue entry is touched, so on such an error the table
        // and pending_ are as before and queued is 0.
        result.error = QString::fromUtf8(e.what());
    }
    index_dirty_ = true;
    endResetModel();
    result.queued = int(pending_.size() - queued_before);
    return result;
}
