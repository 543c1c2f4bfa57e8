// The received-message list: one row per listed message, columns Id, PDU #,
// Addr, Time and Length, always in the order of one sort column. New rows go
// to their place in that order; a full sort happens only on request.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <limits>
#include <optional>
#include <vector>

#include "monitor/large_buffer.h"

// One row, compact: a million rows take 32 MB.
struct MsgRow {
    qint64 id = 0;
    qint64 time_key = 0;  // shown milliseconds since the epoch; INVALID_TIME when unshowable
    quint64 length = 0;
    qint32 addr = -1;     // -1: no address (AirLink record)
    quint16 pdu_num = 0;
    bool has_length = false;

    static constexpr qint64 INVALID_TIME = std::numeric_limits<qint64>::max();
    std::optional<int> address() const { return addr < 0 ? std::nullopt : std::optional<int>(addr); }
    std::optional<quint64> len() const { return has_length ? std::optional<quint64>(length) : std::nullopt; }
};

// The milliseconds the Time text of t shows, so that key order is text order.
qint64 time_key_of(double t);
// The Time text of a key: UTC date and time with milliseconds.
QString time_key_text(qint64 key);

class MsgTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static inline const QStringList headers = {QStringLiteral("Id"), QStringLiteral("PDU #"), QStringLiteral("Addr"),
                                               QStringLiteral("Time"), QStringLiteral("Length")};
    enum Column { COL_ID, COL_PDU, COL_ADDR, COL_TIME, COL_LENGTH };

    explicit MsgTableModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The row shown at view row `row`; row_data(row).id is the message id.
    MsgRow row_data(int row) const;
    // Inserts one row at its place in the current order and returns its row.
    int add_msg(qint64 rid, int pdu_num, std::optional<int> addr, double time, std::optional<quint64> length);
    void clear();

    // Batched insertion for bulk loads: queued rows become visible at
    // flush_pending(), in the positions add_msg would have given them one by
    // one. add_msg, sort and clear flush first.
    void queue_msg(qint64 rid, int pdu_num, std::optional<int> addr, double time, std::optional<quint64> length);
    void flush_pending();
    qsizetype pending_count() const { return static_cast<qsizetype>(pending_.size()); }

    int sort_column() const { return _key; }
    bool sort_descending() const { return _reverse; }

    static MsgRow make_row(qint64 rid, int pdu_num, std::optional<int> addr, double time, std::optional<quint64> length);
    // The view row of a listed row (found by its sort key and id); -1 when it
    // is not shown (still queued, or cleared).
    int row_of(const MsgRow &row) const;

    // Rows are kept ascending by key; a descending order is shown back to front,
    // so live messages in time order are appended.
    using Rows = std::vector<MsgRow, LargeAllocator<MsgRow>>;
    // Every row, shown and queued, taken out of the model.
    struct Taken {
        Rows rows;
        std::vector<MsgRow> pending;
        int key = COL_TIME;
        bool reverse = true;
    };
    // Empties the model and hands over what it held.
    Taken take_rows();
    // Replaces what the model holds with rows taken before, in the current order.
    void put_back(Taken taken);

private:
    std::vector<qint64> row_ids(const QModelIndexList &indexes) const;
    void follow_rows(const QModelIndexList &before, const std::vector<qint64> &ids);
    size_t internal(int row) const { return _reverse ? rows_.size() - 1 - static_cast<size_t>(row) : static_cast<size_t>(row); }
    // Grows rows_ before an insertion is announced, so that running out of
    // memory leaves the model as it was.
    void make_room(size_t extra);
    void order_rows(int column, bool reverse);
    Rows rows_;
    std::vector<MsgRow> pending_;
    int _key = COL_TIME;
    bool _reverse = true;
    mutable QHash<qint64, QString> time_text_; // shown Time texts by key
};
