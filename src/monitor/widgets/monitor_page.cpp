#include "monitor/widgets/monitor_page.h"

#include <QAction>
#include <QCheckBox>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QWidget>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTextEdit>
#include <climits>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <utility>

#include "kit/prompts.h"
#include "decoder/widgets/parser_page.h"
#include "monitor/message_detail.h"
#include "monitor/widgets/numeric_qtwi.h"

namespace {
const QString LOAD_TITLE = QStringLiteral("Load Message Log");
const QString SAVE_TITLE = QStringLiteral("Save Message Log");
const QString LOG_FILTER = QStringLiteral("*.a2b");
} // namespace

MonitorPage::MonitorPage(const MonitorWidgets &ui, MessageMonitor &monitor, Prompts *prompts,
                         QString &current_message_filename, Options options)
    : ui_(ui), monitor_(monitor), prompts_(prompts), current_message_filename_(current_message_filename),
      options_(std::move(options))
{
    ui_.tbl_msgs->setModel(monitor_.model());
    // The header shows the order the model starts in: Time, newest first.
    ui_.tbl_msgs->horizontalHeader()->setSortIndicator(monitor_.model()->sort_column(),
                                                       monitor_.model()->sort_descending() ? Qt::DescendingOrder
                                                                                           : Qt::AscendingOrder);
    monitor_.set_view(this);
    monitor_.set_live_batch_ms(options_.live_batch_ms);
}

MonitorPage::~MonitorPage()
{
    monitor_.set_view(nullptr);
}

bool MonitorPage::handle_a2_data_env(int msg_type, QByteArrayView msg, bool skip_select)
{
    return monitor_.handle_a2_data_env(msg_type, msg, skip_select);
}

bool MonitorPage::jump_to_new_messages() const
{
    return ui_.cb_show_latest->isChecked();
}

void MonitorPage::select_row(int row)
{
    ui_.tbl_msgs->selectRow(row);
}

// Around each insertion the intake switches off the repainting of the list,
// the widget its rows and selection change. Switching the whole window back
// on repaints all of it, which costs more than the rest of the intake; the
// list alone is repainted anyway. The state noted and put back is the list's
// own switch: while a load has the whole window switched off, the list
// follows the window and must not be left switched off on its own after it.
bool MonitorPage::updates_enabled() const
{
    return !ui_.tbl_msgs->testAttribute(Qt::WA_ForceUpdatesDisabled);
}

void MonitorPage::set_updates_enabled(bool on)
{
    ui_.tbl_msgs->setUpdatesEnabled(on);
}

void MonitorPage::set_mant_field_visibility(bool v)
{
    QWidget *const mant_fields[] = {
        ui_.lbl_msg_src_addr,  ui_.le_msg_src_addr,    ui_.lbl_msg_encryption, ui_.te_msg_encryption,
        ui_.lbl_msg_dest_addr, ui_.le_msg_dest_addr,   ui_.lbl_msg_tsr,        ui_.le_msg_tsr,
        ui_.lbl_msg_apsr,      ui_.le_msg_apsr,        ui_.lbl_msg_hop_limit,  ui_.le_msg_hop_limit,
        ui_.lbl_msg_path,      ui_.le_msg_path,        ui_.lbl_msg_payload_len, ui_.le_msg_payload_len,
        ui_.lbl_msg_apdu_id,   ui_.le_msg_apdu_id,     ui_.lbl_msg_test_flag,  ui_.le_msg_test_flag,
    };
    for (QWidget *w : mant_fields)
        w->setVisible(v);
    ui_.lbl_al_error->setVisible(!v);
    ui_.le_al_error->setVisible(!v);
}

void MonitorPage::display_msg(const Message *msg)
{
    const DetailTexts d = detail_texts(msg);
    QTableWidget *table = ui_.tbl_sensor_data;
    table->clearContents();
    table->setRowCount(0);

    ui_.prg_msg_noise_level->setValue(d.noise_bar);
    ui_.lbl_msg_noise_level->setText(d.noise_label);
    // Texts from the device and the air are plain text, never markup.
    ui_.le_msg_time->setText(d.le_msg_time);
    ui_.le_msg_src_addr->setText(d.le_msg_src_addr);
    ui_.le_msg_dest_addr->setText(d.le_msg_dest_addr);
    ui_.le_msg_payload_len->setText(d.le_msg_payload_len);
    ui_.le_msg_payload->setPlainText(d.le_msg_payload);
    ui_.le_msg_hop_limit->setText(d.le_msg_hop_limit);
    ui_.le_msg_tsr->setText(d.le_msg_tsr);
    ui_.le_msg_apsr->setText(d.le_msg_apsr);
    ui_.le_msg_path->setText(d.le_msg_path);
    ui_.le_fec_mode->setText(d.le_fec_mode);
    ui_.le_airlink_size->setText(d.le_airlink_size);
    ui_.le_symbol_errors->setText(d.le_symbol_errors);
    ui_.le_msg_apdu_id->setText(d.le_msg_apdu_id);
    ui_.le_msg_test_flag->setText(d.le_msg_test_flag);
    ui_.le_msg_type_port->setText(d.le_msg_type_port);
    ui_.te_msg_encryption->setPlainText(d.te_msg_encryption);
    ui_.le_decoding_ind->setText(d.le_decoding_ind);
    ui_.le_decoding_agency->setText(d.le_decoding_agency);

    set_mant_field_visibility(d.mant_fields_visible);
    if (d.le_al_error)
        ui_.le_al_error->setPlainText(*d.le_al_error);
    if (d.encryption_appearance) {
        ui_.te_msg_encryption->setStyleSheet(d.encryption_appearance->style_sheet);
        ui_.te_msg_encryption->setMinimumHeight(d.encryption_appearance->height);
        ui_.te_msg_encryption->setMaximumHeight(d.encryption_appearance->height);
    }

    if (d.sensor_rows.isEmpty())
        return;
    // A time series can bring tens of thousands of rows: one row count, one repaint.
    const bool switched_off = table->testAttribute(Qt::WA_ForceUpdatesDisabled);
    table->setUpdatesEnabled(false);
    table->setRowCount(static_cast<int>(d.sensor_rows.size()));
    for (int r = 0; r < d.sensor_rows.size(); ++r) {
        const SensorCells &c = d.sensor_rows[r];
        table->setItem(r, 0, new QTableWidgetItem(c.type));
        table->setItem(r, 1, new QTableWidgetItem(c.time));
        table->setItem(r, 2, new NumericQTWI(c.sensor_id));
        table->setItem(r, 3, new QTableWidgetItem(c.description));
        table->setItem(r, 4, new NumericQTWI(c.value));
    }
    if (!switched_off)
        table->setUpdatesEnabled(true);
}

void MonitorPage::on_msg_changed(const QModelIndex &cur, const QModelIndex &)
{
    std::optional<Message> msg;
    if (cur.isValid())
        msg = monitor_.message_at_row(cur.row());
    display_msg(msg ? &*msg : nullptr);
}

void MonitorPage::on_clear_msgs()
{
    // A load starts its own empty list; a clear in the middle of one would
    // mix two lists.
    if (loading())
        return;
    clear_messages();
}

void MonitorPage::clear_messages()
{
    monitor_.clear_messages();
    display_msg(nullptr);
}

QString MonitorPage::dialog_dir() const
{
    if (!options_.start_dir)
        return QString();
    try {
        return options_.start_dir(current_message_filename_);
    } catch (const std::exception &) {
        return QString();
    }
}

void MonitorPage::set_message_actions_enabled(bool on)
{
    ui_.action_load_message_log->setEnabled(on);
    ui_.action_save_message_log->setEnabled(on);
    ui_.action_save_message_log_as->setEnabled(on);
    ui_.btn_clear_msgs->setEnabled(on);
}

void MonitorPage::on_load_messages()
{
    if (loading() || !prompts_)
        return;
    const QString path =
        prompts_->open_file_name(ui_.window, QStringLiteral("Message File to Load..."), dialog_dir(), LOG_FILTER);
    if (path.isEmpty())
        return;
    // The file is checked before the list is touched: one that cannot be read
    // changes nothing.
    QString error;
    const std::unique_ptr<QFile> file = open_message_log(path, &error);
    if (!file) {
        prompts_->warning(ui_.window, LOAD_TITLE, QStringLiteral("Unable to open %1:\n%2").arg(path, error));
        return;
    }
    const QString previous_file = std::exchange(current_message_filename_, path);

    // No load, clear or save may start from the events run during this one.
    load_in_progress_ = true;
    set_message_actions_enabled(false);
    // The list goes only once the load has not run out of memory.
    monitor_.set_list_aside();
    display_msg(nullptr);

    // The dialog counts in int; a file beyond that is counted in larger units.
    const qint64 file_size = file->size();
    int shift = 0;
    while ((file_size >> shift) > INT_MAX)
        ++shift;
    QProgressDialog prg(QStringLiteral("Loading Messages ..."), QStringLiteral("Cancel"), 0,
                        static_cast<int>(file_size >> shift), ui_.window);
    prg.setMinimumDuration(1000);
    prg.setWindowModality(Qt::WindowModal);
    prg.setValue(0);
    QCoreApplication::processEvents();

    ui_.window->setUpdatesEnabled(false);
    QItemSelectionModel *sel = ui_.tbl_msgs->selectionModel();
    const bool was_connected = disconnect(sel, &QItemSelectionModel::currentChanged, this, &MonitorPage::on_msg_changed);

    std::optional<LogReadResult> r;
    try {
        r = monitor_.load_log(*file, [&](qint64 pos, qint64) {
            prg.setValue(static_cast<int>(pos >> shift));
            QCoreApplication::processEvents();
            return !prg.wasCanceled();
        });
    } catch (const std::bad_alloc &) {
        // The monitor has put the earlier list back.
    }

    if (was_connected)
        connect(sel, &QItemSelectionModel::currentChanged, this, &MonitorPage::on_msg_changed, Qt::UniqueConnection);
    ui_.window->setUpdatesEnabled(true);
    set_message_actions_enabled(true);
    load_in_progress_ = false;
    if (monitor_.model()->rowCount() > 0) {
        // A row that live messages made current while the view was not
        // following is shown now as well.
        const QModelIndex before = sel->currentIndex();
        ui_.tbl_msgs->selectRow(0);
        if (was_connected && sel->currentIndex() == before)
            on_msg_changed(before, before);
    }
    prg.setValue(prg.maximum());
    file->close();

    if (!r) {
        // Save goes on writing the earlier list where it wrote it before.
        current_message_filename_ = previous_file;
        prompts_->warning(ui_.window, LOAD_TITLE,
                          QStringLiteral("Not enough memory to load %1. The messages listed before the load are kept.")
                              .arg(path));
        return;
    }
    // Saving back what was loaded must not silently cut the file short.
    save_needs_name_ = !r->whole();
    QString report = load_report_text(*r);
    if (report.isEmpty())
        return;
    if (save_needs_name_)
        report += QStringLiteral("\n\nSave Message Log will ask for a file name, so that %1 is not replaced by the "
                                 "messages that were loaded.")
                      .arg(path);
    const bool damaged = r->end != LogReadResult::End::Cancelled || r->dropped > 0 || r->failed > 0;
    if (damaged)
        prompts_->warning(ui_.window, LOAD_TITLE, report);
    else
        prompts_->information(ui_.window, LOAD_TITLE, report);
}

void MonitorPage::on_save_messages()
{
    if (loading())
        return;
    if (!save_target_known()) {
        on_save_messages_as();
        return;
    }
    save_to(current_message_filename_);
}

void MonitorPage::on_save_messages_as()
{
    if (loading() || !prompts_)
        return;
    const QString path =
        prompts_->save_file_name(ui_.window, QStringLiteral("Message File to Save..."), dialog_dir(), LOG_FILTER);
    if (path.isEmpty())
        return;
    current_message_filename_ = path;
    save_needs_name_ = false;
    save_to(path);
}

void MonitorPage::save_to(const QString &path)
{
    // The old file stays as it was unless the whole log was written.
    if (const std::optional<QString> error = monitor_.save_log(path); error && prompts_)
        prompts_->warning(ui_.window, SAVE_TITLE, QStringLiteral("Unable to save %1:\n%2").arg(path, *error));
}

void connect_monitor_slots(MonitorPage &page)
{
    const MonitorWidgets &ui = page.ui_;
    QObject::connect(ui.action_load_message_log, &QAction::triggered, &page, &MonitorPage::on_load_messages,
                     Qt::UniqueConnection);
    QObject::connect(ui.action_save_message_log, &QAction::triggered, &page, &MonitorPage::on_save_messages,
                     Qt::UniqueConnection);
    QObject::connect(ui.action_save_message_log_as, &QAction::triggered, &page, &MonitorPage::on_save_messages_as,
                     Qt::UniqueConnection);
    QObject::connect(ui.btn_clear_msgs, &QPushButton::clicked, &page, &MonitorPage::on_clear_msgs,
                     Qt::UniqueConnection);
    QObject::connect(ui.tbl_msgs->selectionModel(), &QItemSelectionModel::currentChanged, &page,
                     &MonitorPage::on_msg_changed, Qt::UniqueConnection);
    QObject::connect(ui.tbl_msgs, &QWidget::customContextMenuRequested, &page, &MonitorPage::on_msg_context_menu,
                     Qt::UniqueConnection);
}

QMenu *MonitorPage::make_msg_context_menu()
{
    auto *menu = new QMenu;
    QAction *view = menu->addAction(QStringLiteral("View in Parser"));
    connect(view, &QAction::triggered, this, &MonitorPage::on_view_in_parser);
    return menu;
}

void MonitorPage::on_msg_context_menu(const QPoint &pos)
{
    // Shown whether or not a row is selected; the entry acts on the selection.
    std::unique_ptr<QMenu> menu(make_msg_context_menu());
    menu->exec(ui_.tbl_msgs->viewport()->mapToGlobal(pos));
}

void MonitorPage::on_view_in_parser()
{
    const QModelIndexList rows = ui_.tbl_msgs->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    const qint64 id = monitor_.id_at_row(rows.first().row());
    const std::optional<qsizetype> i = monitor_.store().msg_map(id);
    if (!i)
        return;
    view_in_parser(monitor_.store().msg_log().record(*i), ui_.pte_parser_message, ui_.actionParser);
}
