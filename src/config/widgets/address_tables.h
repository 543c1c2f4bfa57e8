// The two address-range tables of the Address Lists tab: rows added and removed,
// a table sorted and merged, a list edited as text, and the device's reply shown.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "config/addr_ranges.h"
#include "config/widgets/config_state.h"

class QObject;
class QTableWidget;

// The rows of a table as they stand; an absent cell is nullopt.
QList<RangeRow> table_rows(const QTableWidget *tbl);
// Replaces every row with the ranges, as numbers.
void fill_table(QTableWidget *tbl, const RangeList &ranges);

class AddressTables {
public:
    // The list's text editor: (parent, title, label, text) to (text, accepted).
    using TextDialog = std::function<std::pair<QString, bool>(QWidget *parent, const QString &title,
                                                              const QString &lbl_text, const QString &text)>;

    // Installs each table's cell delegate (an opened cell marks the status
    // "Modified"), connected with context as receiver. dialog: AddrListDialog's
    // when empty.
    AddressTables(ConfigState &state, TextDialog dialog, QObject *context);

    // tbl_addr_0 or tbl_addr_1; nullptr for any other id.
    QTableWidget *addr_table(int idx) const;

    void addr_list_tbl_add_row(int idx);
    void addr_list_tbl_remove_row(int idx);
    // Canonical flat list of the table's rows, or of range_str when given; with
    // update_table the table is rewritten with the canonical ranges. Throws
    // RangeError before touching the table.
    QList<qint64> canonicalize_range_table(QTableWidget *tbl, const std::optional<QString> &range_str = std::nullopt,
                                           bool update_table = true, AddressLimits limits = WIRE_ADDRESS_LIMITS);
    // "Sort Entries": rewrites the table; a refusal is a diagnostic only.
    void sort_range_table(QTableWidget *tbl);
    void sort_range_table(int idx) { sort_range_table(addr_table(idx)); }
    void edit_addr_list(int addr_list_id);

    // An address-list reply, for the list the addr_list selector last named.
    void on_list_addresses(const QByteArray &msg);
    // Whether both tables show, row for row, the lists the device last reported.
    bool match_device() const;

private:
    ConfigState &s_;
    TextDialog dialog_;
};
