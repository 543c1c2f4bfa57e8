/*
 * Shows the key table model in a QTableWidget and turns the page's buttons into changes of that
 * model. Data flows one way: a button handler calls the model, the model's signals reach rebuild,
 * update_cells or the row removal, and only these touch the cells. Handlers that open a dialog
 * remember their row by id and address and look it up again afterwards. User changes, and loads
 * that queue something, are reported through modified. ApiKeyLink passes requests to the device
 * link, one by one or gathered into a batch.
 */
#include "keys/widgets/key_manager.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <QToolButton>

#include "keys/key_text.h"
#include "keys/widgets/keys_diag.h"
#include "kit/prompts.h"
#include "link/api_monitor.h"


// While a batch is open the request is only built as a frame and stored, in the order of the
// calls; otherwise it goes to the link at once. tx_get follows the same rule, so sets and gets
// keep their order within a batch.
void ApiKeyLink::tx_set(const std::vector<TypeValue> &pairs)
{
    if (gathered_)
        gathered_->push_back(make_set_frame(pairs));
    else
        api_.tx_set(pairs);
}

void ApiKeyLink::tx_get(const std::vector<int> &types)
{
    if (gathered_)
        gathered_->push_back(make_get_frame(types));
    else
        api_.tx_get(types);
}

void ApiKeyLink::batch(const std::function<void()> &send)
{
    // A batch within a batch joins the outer one: its frames are added to the same list and
    // written when the outermost call ends.
    if (gathered_) {
        send();
        return;
    }
    gathered_.emplace();
    try {
        send();
    } catch (...) {
        // Drops the frames gathered so far, so a send function that fails halfway writes none of
        // them. Without the reset, later requests would go on being stored and not sent.
        gathered_.reset();
        throw;
    }
    // The list is moved out and gathering ended before the write, so a request made during
    // write_batch, or after it throws, goes straight to the link.
    std::vector<QByteArray> frames = std::move(*gathered_);
    gathered_.reset();
    if (!frames.empty())
        api_.write_batch(std::move(frames));
}

EncryptionKeyManager::EncryptionKeyManager(const KeyPageWidgets &widgets, KeyLink &link, Prompts &prompts,
                                           Options options, QObject *parent)
    : QObject(parent), w_(widgets), link_(link), model_(link), prompts_(prompts), options_(std::move(options))
{
    // A caller may supply its own functions for the two dialogs; the real dialogs are filled in
    // only where none was given.
    if (!options_.add_key)
        options_.add_key = [this](QWidget *p) { return EncryptionKeyDialog::add_key(p, prompts_); };
    if (!options_.update_key)
        options_.update_key = [this](QWidget *p, const QString &addr, const QString &ts) {
            return EncryptionKeyDialog::update_key(p, prompts_, addr, ts);
        };

    QTableWidget *tbl = w_.tbl_encryption_keys;
    tbl->setColumnCount(EKM_COLUMN_COUNT);
    QStringList headers;
    for (int c = 0; c < EKM_COLUMN_COUNT; ++c)
        headers << model_.headerData(c, Qt::Horizontal).toString();
    tbl->setHorizontalHeaderLabels(headers);

    const QFontMetrics fm(QApplication::font());
    const int pad = fm.horizontalAdvance(QStringLiteral("X"));
    // Sample texts, one for each column in column order, that set the widths. A new column needs
    // its own entry here, or its width comes from an empty string.
    const QString templates[EKM_COLUMN_COUNT] = {QStringLiteral("General Purpose"), QStringLiteral("XXXXX"),
                                                 QStringLiteral("XXXXX"), QStringLiteral("XX:").repeated(16),
                                                 QStringLiteral("XXXX-XX-XX XX:XX:XX UTC"),
                                                 QStringLiteral("XX:").repeated(16)};
    int total = 0;
    for (int c = 0; c < EKM_COLUMN_COUNT; ++c) {
        const int width = pad + fm.horizontalAdvance(templates[c]);
        tbl->setColumnWidth(c, width);
        total += width;
    }
    // The minimum width is the sum of the column widths, so the columns fit side by side without
    // being squeezed.
    tbl->setMinimumWidth(total);

    connect(&model_, &QAbstractItemModel::modelReset, this, &EncryptionKeyManager::rebuild);
    connect(&model_, &QAbstractItemModel::dataChanged, this, &EncryptionKeyManager::update_cells);
    connect(&model_, &QAbstractItemModel::rowsRemoved, this,
            [tbl](const QModelIndex &, int first, int last) {
                // From the last row up, so that the remaining numbers stay right: for rows 2 to 4
                // it removes 4, 3, 2. Going upward, removing row 2 would first shift row 3 into
                // its place.
                for (int r = last; r >= first; --r)
                    tbl->removeRow(r);
            });

    // Nothing is selected yet, and these three buttons act on the current row; cic enables them
    // once there is one.
    w_.btn_key_rm->setEnabled(false);
    w_.btn_key_edit->setEnabled(false);
    w_.btn_set_emid->setEnabled(false);
    connect(tbl, &QTableWidget::currentCellChanged, this, &EncryptionKeyManager::cic);
    connect(w_.btn_key_add, &QAbstractButton::clicked, this, &EncryptionKeyManager::on_add);
    connect(w_.btn_key_rm, &QAbstractButton::clicked, this, &EncryptionKeyManager::on_rm);
    connect(w_.btn_key_edit, &QAbstractButton::clicked, this, &EncryptionKeyManager::on_edit);
    connect(w_.btn_set_emid, &QAbstractButton::clicked, this, &EncryptionKeyManager::on_set_emid);
}

void EncryptionKeyManager::rebuild()
{
    QTableWidget *tbl = w_.tbl_encryption_keys;
    // The current row follows its address through the rebuild.
    const int current = tbl->currentRow();
    // Read from the table widget and not from the model: the model has already been reset, while
    // the widget still shows the old rows.
    const QString current_addr =
        current >= 0 && tbl->item(current, EKM_ADDR) ? tbl->item(current, EKM_ADDR)->text() : QString();
    tbl->setUpdatesEnabled(false);
    tbl->setRowCount(0);
    const int rows = model_.rowCount();
    tbl->setRowCount(rows);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < EKM_COLUMN_COUNT; ++c)
            if (const QString t = model_.cell(r, c); !t.isEmpty())
                tbl->setItem(r, c, new QTableWidgetItem(t));
    tbl->setUpdatesEnabled(true);
    const std::optional<quint32> addr = address_of_name(current_addr);
    // The address may now be in another row or gone. When it is gone, or there was no current row,
    // no row is selected again.
    const int again = addr ? model_.find_row(*addr) : -1;
    if (again >= 0)
        tbl->setCurrentCell(again, 0);
    // Called directly, so that the buttons match the final state even if selecting the row emitted
    // no signal.
    cic();
}

void EncryptionKeyManager::update_cells(const QModelIndex &top_left, const QModelIndex &bottom_right)
{
    QTableWidget *tbl = w_.tbl_encryption_keys;
    for (int r = top_left.row(); r <= bottom_right.row(); ++r) {
        for (int c = top_left.column(); c <= bottom_right.column(); ++c) {
            const QString t = model_.cell(r, c);
            // takeItem hands the item over to the caller, so it has to be deleted here; for a cell
            // that has no item it returns null, and the delete does nothing.
            if (t.isEmpty())
                delete tbl->takeItem(r, c);
            else if (QTableWidgetItem *item = tbl->item(r, c))
                item->setText(t);
            else
                tbl->setItem(r, c, new QTableWidgetItem(t));
        }
    }
}

void EncryptionKeyManager::cic()
{
    const bool row = w_.tbl_encryption_keys->currentRow() >= 0;
    w_.btn_key_rm->setEnabled(row);
    w_.btn_key_edit->setEnabled(row);
    w_.btn_set_emid->setEnabled(row);
}

void EncryptionKeyManager::modified()
{
    if (options_.set_local_copy_status)
        options_.set_local_copy_status(false);
}

void EncryptionKeyManager::warn(const QString &title, const QString &text)
{
    prompts_.warning(w_.window, title, text);
}

// Taken before a dialog opens. While it is open the event loop keeps running, and device replies
// can add, move or remove rows, so a plain row number may mean another key afterwards.
EncryptionKeyManager::RowRef EncryptionKeyManager::row_ref(int row) const
{
    return RowRef{model_.row_id(row), model_.cell(row, EKM_ADDR)};
}

// Gives the row's present number, or -1 when its id is gone or now stands for another address.
// Addresses are compared as numbers, so a different spelling of the same one still matches.
int EncryptionKeyManager::row_again(const RowRef &ref) const
{
    const int row = model_.row_of_id(ref.id);
    return row >= 0 && address_of_name(model_.cell(row, EKM_ADDR)) == address_of_name(ref.addr) ? row : -1;
}

void EncryptionKeyManager::on_write()
{
    model_.write();
}

void EncryptionKeyManager::on_restore_defaults()
{
    model_.restore_defaults();
}

QString EncryptionKeyManager::get_save_string()
{
    const QString text = model_.save_string();
    // The mask in the text means that at least one key value is unknown. The user is warned, but
    // the text is returned all the same.
    if (text.contains(KEY_MASK))
        warn(QStringLiteral("Encryption Save Data Warning"),
             QStringLiteral("Some encryption key values are not known. They will be stored as unknown in the save "
                            "file and ignored when the file is loaded."));
    return text;
}

void EncryptionKeyManager::from_save_string(const QString &save_str)
{
    const KeyTableModel::LoadResult r = model_.load_save_string(save_str);
    // The two checks are independent: a load that queued some keys before it met an error both
    // reports a change and shows the warning.
    if (r.queued > 0)
        modified();
    if (!r.error.isEmpty())
        warn(QStringLiteral("Load Error"),
             QStringLiteral("Failed to load encryption data properly: %1. Please check and update encryption keys if "
                            "needed.")
                 .arg(r.error));
}

// The model sends through the same link_ object, so the requests it makes inside the function land
// in the open batch.
void EncryptionKeyManager::on_list_addr(const QByteArray &msg)
{
    // Two requests per listed address: handed over as one batch, the window
    // does not wait for each frame's time on the wire.
    send_or_diag("Key address requests", [&] { link_.batch([&] { model_.on_list_addr(msg); }); });
}

void EncryptionKeyManager::refresh()
{
    model_.refresh();
}

void EncryptionKeyManager::on_add()
{
    const KeyDialogResult d = options_.add_key(w_.window);
    if (!d.accepted)
        return;
    // The model refuses an address that already has a key; the table is then left alone and
    // modified is not called.
    if (!model_.add_key(d.addr, d.key)) {
        warn(QStringLiteral("Add Key"), QStringLiteral("Address %1 already has a key defined! Use the edit button to "
                                                       "update the key or remove it before adding a new key.")
                                            .arg(d.addr));
        return;
    }
    modified();
}

void EncryptionKeyManager::on_rm()
{
    const int row = w_.tbl_encryption_keys->currentRow();
    if (row < 0)
        return;
    // A failed removal is shown to the user and does not count as a change. No RowRef is needed,
    // as no dialog opens between reading the row and using it.
    try {
        model_.remove_key(row);
    } catch (const std::exception &e) {
        warn(QStringLiteral("Remove Key"), QStringLiteral("Failed to remove key: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    modified();
}

void EncryptionKeyManager::on_edit()
{
    const int row = w_.tbl_encryption_keys->currentRow();
    if (row < 0)
        return;
    const RowRef ref = row_ref(row);
    KeyDialogResult d;
    try {
        d = options_.update_key(w_.window, ref.addr, model_.cell(row, EKM_TS));
    } catch (const std::exception &e) {
        warn(QStringLiteral("Edit Key"),
             QStringLiteral("Failed to open edit dialog: %1").arg(QString::fromUtf8(e.what())));
        return;
    }
    if (!d.accepted)
        return;
    const int now = row_again(ref);
    // Two conditions must hold: the row still exists, and the dialog's address is the one it was
    // opened for. If row 3 has become row 2 meanwhile, now is 2 and the edit reaches the right
    // key, where the old number would hit its neighbour.
    if (now < 0 || address_of_name(ref.addr) != d.addr) {
        warn(QStringLiteral("Unexpected Error"), QStringLiteral("Address mismatch!"));
        return;
    }
    model_.edit_key(now, d.addr, d.key, d.effective);
    modified();
}

void EncryptionKeyManager::on_set_emid()
{
    const int row = w_.tbl_encryption_keys->currentRow();
    if (row < 0)
        return;
    const RowRef ref = row_ref(row);
    const std::optional<int> emid =
        prompts_.get_int(w_.window, QStringLiteral("New EMID"), QStringLiteral("New EMID"), 0, 0, 16777215, 1);
    if (!emid)
        return;
    const int now = row_again(ref);
    // Same rule as in on_edit: the number read before the question is not used again, and a row
    // that has vanished leads to a warning and no change.
    if (now < 0) {
        warn(QStringLiteral("Unexpected Error"), QStringLiteral("Address mismatch!"));
        return;
    }
    model_.set_emid(now, quint32(*emid));
    modified();
}
