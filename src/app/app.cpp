/*
 * Builds the program out of its parts and keeps them: the device link, the main window, the pages
 * on it and the port list. start() does this in a fixed order, because the link must exist before
 * the pages that send through it, and the layout before the pages that work on its widgets;
 * signals are connected last. State such as the configuration tables, apdu_id and the timers lives
 * in VarnoltApp and is handed to the pages as they are built. Ports are listed on a thread of
 * their own, whose results return by signal. run_varnolt() calls start(), show() and the event
 * loop in turn.
 */
#include "app.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <cstdio>

#include "app/app_constants.h"
#include "app/page_widgets.h"
#include "app/connection.h"
#include "app/glyph_icons.h"
#include "app/page_widgets.h"
#include "kit/prompts.h"
#include "decoder/widgets/parser_page.h"
#include "files/file_protocol.h"
#include "files/widgets/file_browser_page.h"
#include "link/api_monitor.h"
#include "link/ssh_questions.h"
#include "link/ssh_transport.h"
#include "link/app_version.h"
#include "monitor/alert2_mant_decoder.h"
#include "monitor/message_monitor.h"
#include "monitor/widgets/monitor_page.h"
#include "tools/widgets/gps_page.h"
#include "tools/widgets/transmit_page.h"
#include "tools/about.h"
#include "tools/widgets/device_info_dialog.h"
#include "tools/widgets/firmware_dialog.h"
#include "tools/widgets/overvane_tab.h"
#include "tools/widgets/reboot_about.h"

namespace {
// Restores the working folder when it goes out of scope, also when a step throws.
class WorkingDirGuard {
public:
    // Takes the folder to return to from the caller and does not read the current one itself.
    explicit WorkingDirGuard(QString dir) : dir_(std::move(dir)) {}
    ~WorkingDirGuard() { QDir::setCurrent(dir_); }

private:
    QString dir_;
};
} // namespace

// RESOURCE_BASE reads options.resources, and resources_ then moves from it. Members are
// initialised in the order the class declares them, not in the order of this list, so
// RESOURCE_BASE has to stay declared ahead of resources_.
VarnoltApp::VarnoltApp(QApplication &app_, Options options)
    : app(app_),
      ABOUT_TEXT(about_text(QString::fromLatin1(APP_NAME), app_version())),
      RESOURCE_BASE(options.resources.resource_base()),
      resources_(std::move(options.resources)),
      prompts_(options.prompts),
      timings_(options.timings),
      enumerate_ports_(std::move(options.enumerate_ports)),
      destinations_(std::move(options.destinations)),
      documents_(std::move(options.documents))
{
    // Without prompts from the caller, message boxes are used and owned here. prompts_ is
    // therefore never null afterwards, and start() dereferences it without a test.
    if (!prompts_) {
        own_prompts_ = std::make_unique<MessageBoxPrompts>();
        prompts_ = own_prompts_.get();
    }
}

VarnoltApp::~VarnoltApp()
{
    // Only reached in tests: the program itself ends without tearing anything down.
    port_refresh_thread.quit();
    // The refresher lives on this thread, so it may be deleted from here only once the thread has
    // ended. If start() never ran, both calls return at once.
    port_refresh_thread.wait();
    port_refresher.reset();
}

// To be called once, before show() and before the accessors further down, which use what is
// created here. Exceptions pass through to the caller.
void VarnoltApp::start()
{
    // Linux has no application user model ID; the desktop file name groups the
    // program's windows in the shell instead.
    QGuiApplication::setDesktopFileName(QStringLiteral("varnolt"));

    app_icon = resources_.load_app_icon();
    QApplication::setWindowIcon(app_icon);

    // The link exists before any window; its threads never keep the process alive.
    api = std::make_unique<APIMonitor>(timings_.link);
    SshConfig ssh_config;
    ssh_config.timings = timings_.ssh;
    api->set_ssh_config(ssh_config);
    // Unknown SSH host keys are put to the user on the GUI thread.
    api->set_ssh_questions(std::make_shared<GuiThreadQuestions>(this, [this](const HostKeyInfo &info) {
        return ask_unknown_host_key(host_key_question_title(), host_key_question_text(info));
    }));
    // Started only after the SSH settings and the host key questions are in place, so the link's
    // threads find both from the beginning.
    api->start();

    // Remembered before the folder changes; the guard in the block below goes back to it even when
    // loading the layout throws.
    cwd = QDir::currentPath();
    {
        // The layout names its icon relative to the resource folder.
        WorkingDirGuard restore(cwd);
        QDir::setCurrent(RESOURCE_BASE);

        window.reset(resources_.load_main_window(RESOURCE_BASE));
        // Replaces ui_ as a whole, so members set by hand, such as action_device_info and app
        // below, must be assigned after it.
        ui_ = MainWindowUi::resolve(window.get());
        window->setWindowIcon(app_icon);
        kvs_pixmap = resources_.load_kvs_logo();

        set_glyph_icons();

        ui_.actionFileBrowser->setEnabled(false);
        ui_.action_apply_firmware_update->setEnabled(false);

        // This action is not part of the layout. The window is its parent and deletes it, and
        // insertAction() puts it directly ahead of the firmware update entry.
        ui_.action_device_info = new QAction(QStringLiteral("Device Info..."), window.get());
        ui_.action_device_info->setObjectName(QStringLiteral("action_device_info"));
        ui_.action_device_info->setEnabled(false);
        ui_.menuFile->insertAction(ui_.action_apply_firmware_update, ui_.action_device_info);

        ui_.app = &app;
    }

    ui_.mainToolBar->addSeparator();
    // Moves the status frame out of its place in the layout; the toolbar owns it from here on.
    ui_.mainToolBar->addWidget(ui_.frm_device_status);

    fontmet = std::make_unique<QFontMetrics>(QApplication::font());
    // The width of three X serves as the margin of table columns. size_tables() reads both fontmet
    // and pad, so they must be set before it runs.
    pad = fontmet->horizontalAdvance(QStringLiteral("XXX"));

    // --- message monitor: msg_model and the message stores; the page puts the
    // model on tbl_msgs, so the column widths below apply to it.
    mant_decoder = std::make_unique<Alert2MantDecoder>();
    // The monitor is given the decoder, so the decoder is created first.
    monitor_ = std::make_unique<MessageMonitor>(*mant_decoder);
    monitor_page = std::make_unique<MonitorPage>(
        monitor_widgets(ui_), *monitor_, prompts_, current_message_filename,
        MonitorPage::Options{[](const QString &current) {
            return current_or_default_dir(current, {QStringLiteral("Message Logs")});
        },
                              timings_.monitor.live_batch_ms});
    // --- end of message monitor

    // rfsm, made by the File browser page, which it serves.
    {
        RemoteFileSystemManager::Env env;
        // The functions in env hold a plain pointer to the link, so the link must outlive the file
        // page.
        env.tx_one = [link = api.get()](int type, const TlvValue &value) { link->tx_one(type, value); };
        env.timings = timings_.files;
        // File replies wait while a handler (or a box it opened) runs: no
        // silence of the device's. Other events waiting, however many, are.
        api->watch_rx_types(QList<int>(files::REPLY_TYPES.begin(), files::REPLY_TYPES.end()));
        // Counts only events of the types registered by the call above; without that call no file
        // reply would be seen as waiting.
        env.replies_waiting = [link = api.get()] { return link->rx_queue().watched_waiting() > 0; };
        // A folder given in the options goes before the user's own documents folder.
        const QString documents = !documents_.isEmpty()
                                      ? documents_
                                      : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        file_page = std::make_unique<FileBrowserPage>(
            file_browser_widgets(ui_, [](const QString &glyph) { return glyph_icon(glyph, icon_blue); }), *prompts_,
            documents, std::move(env));
    }

    // Comes after the monitor page has put its model on tbl_msgs; without a model the column
    // widths there would be skipped.
    size_tables();

    // Opens both tab sets at their first tab, whichever one was current when the layout was saved.
    ui_.tab_config->setCurrentIndex(0);
    ui_.tab_send->setCurrentIndex(0);
    ui_.le_ip_addr->hide();
    // Accepts 1 to 65534, which leaves out the two ends of the 16-bit range, 0 and 65535. The line
    // edit owns the validator.
    ui_.le_tx_dest_addr->setValidator(new QIntValidator(1, 65534, ui_.le_tx_dest_addr));

    // Both pixmaps are handed to the configuration editor below, so they are drawn before it is
    // built.
    green_check = glyph_pixmap(QStringLiteral("fa.check"), QColor(39, 174, 60), 24);
    red_x = glyph_pixmap(QStringLiteral("fa.times"), QColor(192, 41, 43), 24);

    apdu_id = 0;
    verifications.clear();

    gps_status_timer.setInterval(timings_.shell.gps_status_ms);
    cn_status_timer.setInterval(timings_.shell.cn_status_ms);

    cfg_data.clear();
    var_to_tlv_type.clear();
    current_filename.clear();
    current_message_filename.clear();

    start_port_poller();

    verification_timer.setSingleShot(true);
    // The tables are passed by position, so their order here must follow the fields of
    // ConfigTables.
    config_editor = std::make_unique<ConfigEditor>(
        config_page_widgets(ui_), *api, *prompts_,
        ConfigTables{cfg_data, var_to_tlv_type, widget_map, device_config, verifications, current_filename,
                     verification_timer},
        ConfigEditor::Options{[](const QString &current) {
                                  return current_or_default_dir(current, {QStringLiteral("Configs")});
                              },
                              timings_.config, green_check, red_x, {}});

    key_link = std::make_unique<ApiKeyLink>(*api);
    // The status callback ends in config_editor, by way of set_local_copy_status(), so the editor
    // has to exist before the key manager.
    ekm = std::make_unique<EncryptionKeyManager>(
        key_page_widgets(ui_), *key_link, *prompts_,
        EncryptionKeyManager::Options{[this](bool status) { set_local_copy_status(status); }, {}, {}});
    // The two need each other. The editor is built first without a key manager and receives it
    // here.
    config_editor->set_key_manager(ekm.get());

    // --- device tools: the Transmit and GPS pages
    transmit_page = std::make_unique<TransmitPage>(transmit_widgets(ui_), *api, *prompts_, apdu_id,
                                                   TransmitPage::Options{});
    gps_page = std::make_unique<GpsPage>(gps_widgets(ui_), *api, *prompts_, GpsPage::Options{});
    // --- end of device tools

    install_seams();
    // --- device tools: device information, the Overvane tab, reboot, about
    overvane_tab = std::make_unique<OvervaneTab>(
        overvane_widgets(ui_), *api, *prompts_, cn_status_timer,
        [](const QString &name, const QColor &color, int size) { return glyph_pixmap(name, color, size); });
    device_info = std::make_unique<DeviceInfo>(device_info_widgets(ui_), *api, *prompts_,
                                               timings_.tools.device_info_timeout_ms);
    // These handlers capture this and look up the page when they are called, not when they are
    // assigned.
    handlers.show_device_info = [this] { device_info->show_device_info(); };
    handlers.on_provision = [this] { overvane_tab->on_provision(); };
    handlers.on_unprovision = [this] { overvane_tab->on_unprovision(); };
    handlers.on_reboot = [this] {
        // The reboot gets a callback that puts the window into its disconnected state.
        on_reboot(window.get(), *api, *prompts_, timings_.tools.reboot_wait_ms, [this] { set_connected(false); });
    };
    handlers.showAbout = [this] { show_about(QString::fromLatin1(APP_NAME), ABOUT_TEXT, kvs_pixmap); };
    // --- end of device tools
    parser_page = new ParserPage(ui_.pte_parser_message, ui_.te_parser_display, window.get());

    // Needs config_editor, to which it passes the parsed field table. It also sets the
    // disconnected state and the first page.
    populate_config_fields();
    set_local_copy_status(false, QStringLiteral("Not connected"));
    monitor_page->set_mant_field_visibility(true);
    // Last, so that the widget changes made during the set-up above do not reach the slots
    // connected here.
    connect_slots();
}

void VarnoltApp::show()
{
    window->show();
}

// Reads the widgets from ui_, so it can run only after resolve().
void VarnoltApp::set_glyph_icons()
{
    const struct {
        QAbstractButton *button;
        const char *glyph;
    } buttons[] = {
        {ui_.btn_addr_0_add_row, "fa.plus"},           {ui_.btn_addr_1_add_row, "fa.plus"},
        {ui_.btn_key_add, "fa.plus"},                  {ui_.btn_addr_0_remove_row, "fa.minus"},
        {ui_.btn_addr_1_remove_row, "fa.minus"},       {ui_.btn_key_rm, "fa.minus"},
        {ui_.btn_addr_0_sort, "fa.sort-numeric-asc"},  {ui_.btn_addr_1_sort, "fa.sort-numeric-asc"},
        {ui_.btn_addr_0_edit, "fa.pencil"},            {ui_.btn_addr_1_edit, "fa.pencil"},
        {ui_.btn_key_edit, "fa.pencil"},               {ui_.btn_refresh_sensors, "fa.refresh"},
    };
    for (const auto &b : buttons)
        b.button->setIcon(glyph_icon(QLatin1String(b.glyph), icon_gray, 1.25));

    ui_.mainToolBar->setIconSize(QSize(32, 32));

    const struct {
        QAction *action;
        const char *glyph;
        double scale;
        bool checkable;
    } actions[] = {
        {ui_.actionExit, "fa.sign-out", 1.25, false},    {ui_.actionMessages, "fa.feed", 1.25, true},
        {ui_.actionConfig, "fa.cog", 1.25, true},        {ui_.actionSend, "fa.send", 1.0, true},
        {ui_.actionGPS, "fa.globe", 1.25, true},         {ui_.actionParser, "fa5s.code", 0.95, true},
        {ui_.actionFileBrowser, "fa5s.download", 0.95, true},
    };
    // The checkable flag only chooses the icon: those actions get blue as a second colour, while
    // the exit action stays gray throughout. It does not make an action checkable.
    for (const auto &a : actions)
        a.action->setIcon(glyph_icon(QLatin1String(a.glyph), icon_gray, a.scale,
                                     a.checkable ? std::optional<QColor>(icon_blue) : std::nullopt));
}

// Sizes each column by a sample text as wide as its longest expected content, plus pad. If an X is
// 10 pixels wide, pad is about 30 and the "XXXX" column gets about 70. Everything is measured in
// the application font, so the widths follow it.
void VarnoltApp::size_tables()
{
    const auto adv = [this](const char *templ) { return fontmet->horizontalAdvance(QLatin1String(templ)); };

    int sum = 0;
    const char *sensor_templates[] = {"XXXX", "XXXX-XX-XX XX:XX:XX.XXX", "XXXXXX", "XXXXXXXXXXXXXXXX", "-XXXX.XXXX"};
    // The bound must match the number of templates above; a column added to the table needs a
    // template too.
    for (int i = 0; i < 5; ++i) {
        const int width = pad + adv(sensor_templates[i]);
        ui_.tbl_sensor_data->setColumnWidth(i, width);
        sum += width;
    }
    ui_.tbl_sensor_data->setStyleSheet(QStringLiteral("QTableWidget::item { padding-left: 8px; border: 0px  }"));
    ui_.tbl_sensor_data->setMinimumWidth(sum + pad);

    // The message model (column 0 the hidden id) is set on tbl_msgs here; its
    // columns 1 to 4 take these widths.
    sum = 0;
    const char *msg_templates[] = {"X", "XXXXX", "XXXX-XX-XX XX:XX:XX.XXX", "XXXX"};
    for (int i = 0; i < 4; ++i) {
        const int width = pad + adv(msg_templates[i]);
        // Shifted by one because column 0 is the hidden id. The width is added to sum even when
        // there is no such column, so the minimum width of the table does not depend on the model.
        if (ui_.tbl_msgs->model() && ui_.tbl_msgs->model()->columnCount() > i + 1)
            ui_.tbl_msgs->setColumnWidth(i + 1, width);
        sum += width;
    }
    if (ui_.tbl_msgs->model())
        ui_.tbl_msgs->setColumnHidden(0, true);
    ui_.tbl_msgs->setMinimumWidth(sum + 3 * pad);
    // The view then emits customContextMenuRequested and shows no menu of its own.
    ui_.tbl_msgs->setContextMenuPolicy(Qt::CustomContextMenu);

    // Each address table gets its own item delegate here.
    const int addr = adv("XXXXXXXXX");
    for (QTableWidget *t : {ui_.tbl_addr_0, ui_.tbl_addr_1}) {
        t->setColumnWidth(0, addr);
        t->setColumnWidth(1, addr);
        // Room for the two columns and a tenth of one more: columns of 100 pixels give a minimum
        // of 210.
        t->setMinimumWidth(int(2.1 * addr));
    }
}

// Lists the ports on a thread of its own, so that a slow listing does not hold up the window.
void VarnoltApp::start_port_poller()
{
    port_refresher = std::make_unique<PortRefresher>(enumerate_ports_);
    port_updater = std::make_unique<PortUpdater>(ui_, *port_refresher);
    // After the move, do_refresh() runs on the poller's thread when the timer's signal calls it.
    // The updater stays on the GUI thread, and its slot is called through the queue, so the port
    // list widget is touched only there.
    port_refresher->moveToThread(&port_refresh_thread);
    connect(port_refresher.get(), &PortRefresher::list_refreshed, port_updater.get(), &PortUpdater::update_port_cmb);
    port_refresh_thread.setObjectName(QStringLiteral("port poller"));
    port_refresh_thread.start();

    refresh_timer.setInterval(timings_.shell.port_refresh_ms);
    // The timer itself belongs to the GUI thread; each timeout is queued to the poller's thread.
    connect(&refresh_timer, &QTimer::timeout, port_refresher.get(), &PortRefresher::do_refresh);
    refresh_timer.start();

    const int wait_ms = timings_.shell.port_poller_stop_ms;
    // The program ends without running the destructor, so the thread is stopped when the
    // application quits. The wait time is copied into the lambda.
    connect(&app, &QCoreApplication::aboutToQuit, this,
            [this, wait_ms] { stop_port_refresher(port_refresh_thread, wait_ms); });
}

// Reads the whole table of configuration TLVs from the resources and has the editor build its
// fields from it. Called by start() once the editor exists.
void VarnoltApp::populate_config_fields()
{
    set_connected(false);

    const std::unique_ptr<QTextStream> stream = resources_.open_config_tlvs();
    config_editor->populate_config_fields(ConfigTable::parse(stream->readAll()));

    set_current_page(0);
}

// Only passes the call on, so it must not be used before start() has created config_editor.
void VarnoltApp::set_local_copy_status(bool status, const QString &msg)
{
    config_editor->set_local_copy_status(status, msg);
}

// This and the two accessors below dereference pointers that start() fills, so they may be called
// only after it.
APIMonitor &VarnoltApp::link() const
{
    return *api;
}

const MessageMonitor &VarnoltApp::monitor() const
{
    return *monitor_;
}

const ConfigEditor &VarnoltApp::editor() const
{
    return *config_editor;
}

// Gives a view of the members, not a snapshot: timers and threads cannot be copied, so those
// fields refer to the originals and the result must not outlive this object. The initialisers have
// to follow the order in which Objects declares its fields.
VarnoltApp::Objects VarnoltApp::objects() const
{
    return Objects{.ABOUT_TEXT = ABOUT_TEXT,
                   .kvs_pixmap = kvs_pixmap,
                   .green_check = green_check,
                   .red_x = red_x,
                   .verifications = verifications,
                   .gps_status_timer = gps_status_timer,
                   .cn_status_timer = cn_status_timer,
                   .cfg_data = cfg_data,
                   .var_to_tlv_type = var_to_tlv_type,
                   .widget_map = widget_map,
                   .port_refresh_thread = port_refresh_thread,
                   .refresh_timer = refresh_timer,
                   .verification_timer = verification_timer};
}

int run_varnolt(QApplication &app, VarnoltApp::Options options)
{
    // Owned until the process ends: the link's threads may still use it, so it is
    // never torn down (the caller ends the process without running destructors).
    auto *v = new VarnoltApp(app, std::move(options));
    // start() may throw after the link's threads have begun to run, so the object is left alone on
    // this path too. The caller gets 1 and no window is shown.
    try {
        v->start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    v->show();
    // The exit code of the event loop is not passed on: once the window has been shown, the result
    // is 0.
    app.exec();
    return 0;
}
