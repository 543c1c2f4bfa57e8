// The encryption key table: one row per source address for which the device
// holds a key (key type, address, EMID, active key, pending time and pending
// key), the queue of key changes that wait for the next configuration write,
// and the address that the device's per-address replies refer to.
//
// Cells are texts; an empty text is an empty cell. Rows are sorted by the
// Address text, compared as text ("10" above "9"), whenever rows have been
// added; removing a row or changing a cell does not re-sort.
//
// The reply handlers and the write send through a KeyLink; a send that fails
// throws (LinkError) out of the operation that sent it.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "link/tlv.h"

enum KeyColumn : int { EKM_KT = 0, EKM_ADDR, EKM_EMID, EKM_AK, EKM_TS, EKM_PK, EKM_COLUMN_COUNT };

inline const QString KEY_TYPE_GP = QStringLiteral("General Purpose");
inline const QString KEY_TYPE_ADDR = QStringLiteral("Address");

// Where the key table's requests go (the link, or a test's recorder).
class KeyLink {
public:
    virtual ~KeyLink() = default;
    virtual void tx_set(const std::vector<TypeValue> &pairs) = 0;
    virtual void tx_get(const std::vector<int> &types) = 0;
    // Runs send; the requests it makes may go to the link together, in order,
    // without waiting for each to be written (a failure is then the link's to
    // report). By default each goes out as it is made.
    virtual void batch(const std::function<void()> &send) { send(); }
};

// One SET request waiting for the next write: (type, value) pairs in order.
using PendingRequest = std::vector<TypeValue>;

class KeyTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit KeyTableModel(KeyLink &link, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    QString cell(int row, int column) const;
    // The row of that address (its Address read as a number); -1 when none.
    int find_row(quint64 addr) const;
    // Identity of a row: a row removed and listed again is another row.
    quint64 row_id(int row) const;
    // The row of that identity; -1 when it is gone.
    int row_of_id(quint64 id) const;
    bool has_gp_key() const;
    const QList<PendingRequest> &pending_actions() const { return pending_; }
    std::optional<quint64> current_addr() const { return current_addr_; }

    // --- device replies, in arrival order ---
    void on_list_addr(const QByteArray &msg);
    void on_set_addr(quint64 int_val);
    void on_rot_time(quint64 int_val);
    void on_emid(quint64 int_val);
    // GET of the address list.
    void refresh();

    // --- the user's changes: each changes the table at once and queues one request ---
    // false when the address already has a row (nothing changes).
    bool add_key(quint32 addr, const QString &key_text);
    void remove_key(int row);
    // effective: 0 for at once, else the activation time (epoch seconds, UTC).
    void edit_key(int row, quint32 addr, const QString &key_text, qint64 effective);
    void set_emid(int row, quint32 emid);
    // The whole table becomes one queued removal; the table empties.
    void restore_defaults();
    // Sends every queued request, each as its own SET, then the list GET. A send
    // that fails throws and leaves the whole queue in place.
    void write();

    // --- the save string of a configuration file ---
    QString save_string() const;
    // Applies a save string. The whole text is checked first (keys of 16 bytes
    // or the mask, addresses 0 to 65535, pending times the device can hold): one
    // that fails changes nothing and gives the reason. Requests go to the end of
    // the queue.
    struct LoadResult {
        QString error;        // empty: loaded
        int queued = 0;       // requests appended
    };
    LoadResult load_save_string(const QString &text);

private:
    struct Row {
        quint64 id = 0;
        std::array<QString, EKM_COLUMN_COUNT> cells;
        // For each cell a queued request changed: what the cell showed of the
        // device before that change.
        std::array<std::optional<QString>, EKM_COLUMN_COUNT> device_cells;
    };
    Row make_row(const QString &addr_text, const QString &active_key);
    void set_cell(int row, int column, const QString &text);
    // A cell changed by a queued request (the device does not have it yet).
    static void keep_device_cell(Row &row, int column);
    static void change(Row &row, int column, const QString &text);
    void change_cell(int row, int column, const QString &text);
    void sort_rows(); // by Address text; caller resets the model
    void append(PendingRequest request) { pending_.append(std::move(request)); }
    // The queue is gone: the cells its requests changed show what they showed
    // before; the rest of each row stays.
    void drop_unsent_changes();
    const QHash<quint32, int> &rows_by_address() const;

    KeyLink &link_;
    QList<Row> rows_;
    QList<PendingRequest> pending_;
    std::optional<quint64> current_addr_;
    quint64 next_id_ = 1;
    mutable QHash<quint32, int> index_; // address -> row
    mutable bool index_dirty_ = true;
};

// The address an Address text or a save string's member name gives: decimal
// digits only, leading zeros allowed ("007" is 7), at most 65535; none for any
// other text.
std::optional<quint32> address_of_name(const QString &name);

// The requests' forms.
PendingRequest set_active_request(quint32 addr, const QByteArray &key);
PendingRequest set_pending_request(quint32 addr, qint64 when, const QByteArray &key);
PendingRequest remove_request(quint32 addr);
PendingRequest emid_request(quint32 addr, quint32 emid);
