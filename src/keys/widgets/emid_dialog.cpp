/*
 * Lists the EMIDs stored in the device and lets the user change them in the table or through two
 * questions. The constructor connects the receiver and asks for the list; a reply passes through
 * rx_handler and parse_emid_list to populate, which refills the table. A change goes out through
 * send_emid, and a delayed list request then replaces the table's content with what the device
 * reports. The receiver is cut as soon as the dialog finishes, while a pending list request may
 * still go out later.
 */
#include "keys/widgets/emid_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "keys/widgets/keys_diag.h"
#include "kit/prompts.h"
#include "link/api_monitor.h"
#include "link/tlv.h"
#include "monitor/widgets/numeric_qtwi.h"

// Bytes 01 02 00 01 00 give address 1 * 256 + 2 = 258 and EMID 0 * 65536 + 1 * 256 + 0 = 256. An
// empty message gives an empty list.
QList<QPair<int, int>> parse_emid_list(const QByteArray &msg)
{
    QList<QPair<int, int>> rows;
    for (qsizetype off = 0; off + 5 <= msg.size(); off += 5) {
        // Through quint8, because char may be signed: a byte FF has to count as 255, not -1.
        const auto b = [&](qsizetype i) { return int(quint8(msg[off + i])); };
        rows.append({b(0) * 256 + b(1), b(2) * 65536 + b(3) * 256 + b(4)});
    }
    return rows;
}

EmidDelegate::EmidDelegate(std::function<void(int, int)> send, std::function<void()> refresh_cb, int refresh_ms,
                           QObject *parent)
    : QStyledItemDelegate(parent), send_(std::move(send)), _refresh_cb(std::move(refresh_cb)), refresh_ms_(refresh_ms)
{
}

QWidget *EmidDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const
{
    auto *e = new QLineEdit(parent);
    // 16777215 is 2^24 - 1, the largest value that the three EMID bytes of a list record can hold.
    e->setValidator(new QIntValidator(0, 16777215, e));
    return e;
}

void EmidDelegate::setEditorData(QWidget *editor, const QModelIndex &index) const
{
    auto *e = static_cast<QLineEdit *>(editor);
    e->setText(index.data(Qt::DisplayRole).toString());
    e->selectAll();
}

// The value is checked again here, apart from the editor's validator. Text that is not a plain
// decimal number in range, such as an empty field, leaves the cell as it was and sends nothing.
void EmidDelegate::setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const
{
    const QString text = static_cast<QLineEdit *>(editor)->text().trimmed();
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    if (!ok || value < 0 || value > 16777215)
        return;
    // The row may move when sorting is on: its address is read after the change.
    const QPersistentModelIndex at(index);
    // The cell shows the new value at once, before the device has answered; the refresh below
    // brings the device's own value.
    model->setData(index, QString::number(value));
    // Column 0 holds the row's address as text. Without a readable address there is no entry to
    // send the EMID for, so the function stops.
    const int addr = model->index(at.row(), 0).data(Qt::DisplayRole).toString().toInt(&ok);
    if (!ok)
        return;
    send_(addr, int(value));
    QTimer::singleShot(refresh_ms_, _refresh_cb);
}

EmidDialog::EmidDialog(QWidget *parent, APIMonitor &api, Prompts &prompts, Options options)
    : QDialog(parent), api_(api), prompts_(prompts), options_(options)
{
    setWindowTitle(QStringLiteral("Manage Stored EMIDs"));
    resize(400, 550);
    auto *layout = new QVBoxLayout(this);
    table_ = new QTableWidget(this);
    table_->setAccessibleName(QStringLiteral("Stored EMIDs"));
    table_->setColumnCount(2);
    table_->setHorizontalHeaderLabels({QStringLiteral("Source Address"), QStringLiteral("EMID")});
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_);
    table_->setSortingEnabled(true);
    table_->horizontalHeader()->setSortIndicatorShown(true);
    table_->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    table_->sortItems(0, Qt::AscendingOrder);
    // Double-clicking opens an editor only in the EMID column, since populate takes the editable
    // flag from the address items.
    table_->setEditTriggers(QAbstractItemView::DoubleClicked);

    auto *bar = new QHBoxLayout();
    auto *refresh = new QPushButton(options_.refresh_icon, QStringLiteral("Refresh"), this);
    auto *set = new QPushButton(options_.set_icon, QStringLiteral("Set/Update ..."), this);
    bar->addWidget(refresh);
    bar->addWidget(set);
    bar->addStretch(1);
    layout->addLayout(bar);

    auto *box = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(box, 0, Qt::AlignRight);

    // The refresh after a change may come due after the dialog is gone: it needs
    // only the link.
    table_->setItemDelegateForColumn(
        1, new EmidDelegate([this](int addr, int emid) { send_emid(addr, emid); }, refresh_later(), options_.refresh_ms,
                            table_));

    connect(refresh, &QPushButton::clicked, this, &EmidDialog::request_refresh);
    connect(set, &QPushButton::clicked, this, &EmidDialog::on_set_clicked);
    // The connection is kept so that it can be cut by itself when the dialog finishes or is
    // destroyed.
    rx_connection_ = connect(&api_, &APIMonitor::rx, this,
                             [this](int type, const QByteArray &msg, quint64) { rx_handler(type, msg); });
    connect(this, &QDialog::finished, this, &EmidDialog::_disconnect_rx);
    // Comes after the receiver is connected, so that the reply to this first request cannot be
    // missed.
    request_refresh();
}

EmidDialog::~EmidDialog()
{
    // Closing a dialog that is still shown emits finished from the base class's
    // destructor, after this object's members are gone.
    disconnect(this, &QDialog::finished, this, &EmidDialog::_disconnect_rx);
    disconnect(rx_connection_);
}

// Runs when the dialog finishes, by whichever button or key, so a later list reply no longer
// refills a closed table. The destructor may disconnect a second time, which does nothing.
void EmidDialog::_disconnect_rx()
{
    disconnect(rx_connection_);
}

// The returned function holds a pointer to the link and not to the dialog, so a timer can still
// call it after the dialog is deleted. Capturing this here would break that.
std::function<void()> EmidDialog::refresh_later() const
{
    APIMonitor *api = &api_;
    return [api] { send_or_diag("EMID list request", [api] { api->tx_get({API2_LIST_EMIDS}); }); };
}

void EmidDialog::populate(const QList<QPair<int, int>> &rows)
{
    // With sorting on, setting a row's first item could move the row at once, and the second item
    // would then land in another row.
    table_->setSortingEnabled(false);
    table_->setRowCount(0);
    for (const auto &[addr, emid] : rows) {
        const int r = table_->rowCount();
        table_->insertRow(r);
        auto *a = new NumericQTWI(QString::number(addr));
        a->setFlags(a->flags() & ~Qt::ItemIsEditable);
        table_->setItem(r, 0, a);
        table_->setItem(r, 1, new NumericQTWI(QString::number(emid)));
    }
    table_->setSortingEnabled(true);
    // Each refill goes back to ascending address order, whatever column the user had sorted by.
    table_->sortItems(0, Qt::AscendingOrder);
}

void EmidDialog::request_refresh()
{
    refresh_later()();
}

// Shared by the table's editor and the Set/Update button, so both send the address and the EMID as
// one set request, address first.
void EmidDialog::send_emid(int addr, int emid)
{
    send_or_diag("EMID", [&] { api_.tx_set({{API2_ENC_SET_ADDR, TlvValue(addr)}, {API2_ENC_EMID, TlvValue(emid)}}); });
}

// Cancelling either question ends the function before anything is sent. An address that is not in
// the table yet can be given here, which editing a cell does not allow.
void EmidDialog::on_set_clicked()
{
    const std::optional<int> addr =
        prompts_.get_int(this, QStringLiteral("Set EMID"), QStringLiteral("Source Address"), 0, 1, 65534, 1);
    if (!addr)
        return;
    const std::optional<int> emid =
        prompts_.get_int(this, QStringLiteral("Set EMID"), QStringLiteral("EMID (0..16777215)"), 0, 0, 16777215, 1);
    if (!emid)
        return;
    send_emid(*addr, *emid);
    // The link, not the dialog, is the timer's context: the request still goes out if the dialog
    // closes within the delay, and is dropped if the link is destroyed first.
    QTimer::singleShot(options_.refresh_ms, &api_, refresh_later());
}

// The link's signal brings messages of other types too, which are ignored. The records are parsed
// at once and the table is filled from the event loop, after the signal's handlers have returned.
void EmidDialog::rx_handler(int msg_type, const QByteArray &msg)
{
    if (msg_type != API2_LIST_EMIDS)
        return;
    const QList<QPair<int, int>> rows = parse_emid_list(msg);
    // A fill still waiting when the dialog is destroyed is dropped with it.
    QTimer::singleShot(0, this, [this, rows] { populate(rows); });
}

// Builds a new dialog on each call, as one that has finished has dropped its receiver and would
// not show replies any more.
void open_emid_manager(QWidget *parent, APIMonitor &api, Prompts &prompts, EmidDialog::Options options)
{
    auto *d = new EmidDialog(parent, api, prompts, options);
    d->exec();
    delete d;
}
