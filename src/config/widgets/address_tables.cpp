/*
 * Moves address ranges between table cells, a list of low/high ranges and the flat list kept in
 * device_config under addr_list_0 or addr_list_1. User input, from the cells or from the text
 * dialog, passes through canonicalize_range_table, while a device reply goes from the wire
 * straight into device_config and the table. Adding or removing a row, or opening a cell, marks
 * the shared status "Modified". match_device then compares the cells with device_config, so both
 * must have been filled from the same reply for it to succeed on an untouched table.
 */
#include "config/widgets/address_tables.h"

#include <QTableWidget>

#include "config/widgets/addr_list_dialog.h"
#include "config/widgets/delegate.h"
#include "monitor/widgets/numeric_qtwi.h"

namespace {

const QString ADDR_LIST_SELECTOR = QStringLiteral("addr_list");

QString addr_list_key(int id)
{
    return QStringLiteral("addr_list_%1").arg(id);
}

} // namespace

// A cell without an item leaves its side of the row unset, which stays distinct from a cell that
// holds empty text.
QList<RangeRow> table_rows(const QTableWidget *tbl)
{
    QList<RangeRow> rows;
    for (int r = 0; r < tbl->rowCount(); ++r) {
        RangeRow row;
        if (const QTableWidgetItem *i = tbl->item(r, 0))
            row.low = i->text();
        if (const QTableWidgetItem *i = tbl->item(r, 1))
            row.high = i->text();
        rows.append(row);
    }
    return rows;
}

void fill_table(QTableWidget *tbl, const RangeList &ranges)
{
    tbl->clearContents();
    // The row count is set to the number of ranges, so an empty list leaves no rows at all. The
    // table takes ownership of the items put into it.
    tbl->setRowCount(int(ranges.size()));
    for (int i = 0; i < int(ranges.size()); ++i) {
        tbl->setItem(i, 0, new NumericQTWI(QString::number(ranges.at(i).low)));
        tbl->setItem(i, 1, new NumericQTWI(QString::number(ranges.at(i).high)));
    }
}

AddressTables::AddressTables(ConfigState &state, TextDialog dialog, QObject *context)
    : s_(state), dialog_(dialog ? std::move(dialog) : TextDialog(&AddrListDialog::getText))
{
    for (const AddressTableWidgets &a : s_.ui.addr) {
        auto *d = new Delegate(a.table);
        a.table->setItemDelegate(d);
        QObject::connect(d, &Delegate::editing_started, context, [this] { s_.set_local_copy_status(false); });
    }
}

QTableWidget *AddressTables::addr_table(int idx) const
{
    return idx == 0 || idx == 1 ? s_.ui.addr[idx].table : nullptr;
}

void AddressTables::addr_list_tbl_add_row(int idx)
{
    QTableWidget *tbl = addr_table(idx);
    if (!tbl)
        return;
    // With no current cell currentRow() is -1, so the new row goes in at 0, on top; with row 2
    // current it becomes row 3.
    const int r = tbl->currentRow() + 1;
    tbl->insertRow(r);
    tbl->setItem(r, 0, new NumericQTWI(QStringLiteral("1")));
    tbl->setItem(r, 1, new NumericQTWI(QStringLiteral("1")));
    s_.set_local_copy_status(false);
}

void AddressTables::addr_list_tbl_remove_row(int idx)
{
    QTableWidget *tbl = addr_table(idx);
    if (!tbl || tbl->currentRow() < 0)
        return;
    tbl->removeRow(tbl->currentRow());
    s_.set_local_copy_status(false);
}

QList<qint64> AddressTables::canonicalize_range_table(QTableWidget *tbl, const std::optional<QString> &range_str,
                                                      bool update_table, AddressLimits limits)
{
    const RangeList ranges =
        range_str ? canonicalize_ranges(*range_str, limits) : canonicalize_range_rows(table_rows(tbl), limits);
    if (update_table)
        fill_table(tbl, ranges);
    // The flat form puts low and high in turn: the ranges 1-5 and 7-7 give 1, 5, 7, 7.
    return flatten_ranges(ranges);
}

void AddressTables::sort_range_table(QTableWidget *tbl)
{
    try {
        canonicalize_range_table(tbl);
    } catch (const RangeError &e) {
        config_diag(e.text());
    }
}

void AddressTables::edit_addr_list(int addr_list_id)
{
    QTableWidget *tbl = addr_table(addr_list_id);
    if (!tbl)
        return;
    // The dialog gets the rows as they stand, not the canonical ranges, so the user edits what the
    // table shows.
    const QString text = range_rows_text(table_rows(tbl), QStringLiteral(",\n"));
    const auto [edited, accepted] =
        dialog_(s_.ui.window, QStringLiteral("Address List %1").arg(addr_list_id + 1),
                QStringLiteral("Enter address ranges, separated by commas or newlines."), text);
    if (!accepted)
        return;
    QList<qint64> flat;
    try {
        flat = canonicalize_range_table(tbl, edited, true, AddrListDialog::ADDRESS_LIMITS);
    } catch (const RangeError &e) {
        // Ok starts enabled, so a text the dialog never checked can come back.
        s_.warn(QStringLiteral("Invalid Address List"), e.text());
        return;
    }
    // Compared in canonical form, so an edit that only changes order or spacing does not count as
    // a change. A list the device never reported counts as different. When the lists agree the
    // status is left as it was, not set to "Up-to-date".
    const ConfigValue device = s_.tables.device_config.value(addr_list_key(addr_list_id));
    const QList<qint64> *list = std::get_if<QList<qint64>>(&device);
    if (!list || *list != flat)
        s_.set_local_copy_status(false);
}

void AddressTables::on_list_addresses(const QByteArray &msg)
{
    // The list is chosen by the selector stored earlier, so the selector's value has to be handled
    // before this reply. Without a stored number, list 0 is used.
    const ConfigValue sel = s_.tables.device_config.value(ADDR_LIST_SELECTOR);
    const qint64 *n = std::get_if<qint64>(&sel);
    const qint64 id = n ? *n : 0;
    // The range is tested on the 64-bit value before it is narrowed: 4294967296 cast to int would
    // otherwise pass for 0.
    QTableWidget *tbl = (id == 0 || id == 1) ? addr_table(int(id)) : nullptr;
    if (!tbl) {
        config_diag(QStringLiteral("Unable to find table: tbl_addr_%1").arg(value_repr(n ? ConfigValue(id) : sel)));
        return;
    }
    // A reply that does not decode leaves both the stored list and the table untouched.
    const std::optional<QList<qint64>> flat = flat_list_from_wire(msg);
    if (!flat)
        return;
    s_.tables.device_config.insert(addr_list_key(int(id)), *flat);
    fill_table(tbl, pair_flat_list(*flat));
}

bool AddressTables::match_device() const
{
    for (int id = 0; id < 2; ++id) {
        // The rows as they stand, as the address-list reply filled them.
        QList<qint64> shown;
        for (const RangeRow &row : table_rows(addr_table(id))) {
            bool ok_low = false, ok_high = false;
            // An absent or empty cell fails the conversion, and one such cell is enough for a
            // mismatch.
            shown << row.low.value_or(QString()).toLongLong(&ok_low) << row.high.value_or(QString()).toLongLong(&ok_high);
            if (!ok_low || !ok_high)
                return false;
        }
        const ConfigValue device = s_.tables.device_config.value(addr_list_key(id));
        const QList<qint64> *list = std::get_if<QList<qint64>>(&device);
        // Order and grouping count: rows 1-5 and 6-9 do not match a reported 1-9. A list never
        // reported is taken as empty, so it matches a table without rows.
        if (shown != (list ? *list : QList<qint64>{}))
            return false;
    }
    return true;
}
