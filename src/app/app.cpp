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
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QToolBar>
#include <QToolButton>
#include <cstdio>

#include "app/app_constants.h"
#include "app/config_page_widgets.h"
#include "app/connection.h"
#include "app/glyph_icons.h"
#include "kit/prompts.h"
#include "decoder/widgets/parser_page.h"
#include "link/api_monitor.h"
#include "link/ssh_questions.h"
#include "link/ssh_transport.h"
#include "link/app_version.h"
#include "monitor/alert2_mant_decoder.h"
#include "monitor/message_monitor.h"
#include "monitor/widgets/monitor_page.h"

namespace {
// Restores the working folder when it goes out of scope, also when a step throws.
class WorkingDirGuard {
public:
    explicit WorkingDirGuard(QString dir) : dir_(std::move(dir)) {}
    ~WorkingDirGuard() { QDir::setCurrent(dir_); }

private:
    QString dir_;
};
} // namespace

VarnoltApp::VarnoltApp(QApplication &app_, Options options)
    : app(app_),
      about(about_text(QString::fromLatin1(APP_NAME), app_version())),
      resource_base(options.resources.resource_base()),
      resources_(std::move(options.resources)),
      prompts_(options.prompts),
      timings_(options.timings),
      enumerate_ports_(std::move(options.enumerate_ports))
{
    if (!prompts_) {
        own_prompts_ = std::make_unique<MessageBoxPrompts>();
        prompts_ = own_prompts_.get();
    }
}

VarnoltApp::~VarnoltApp()
{
    // Only reached in tests: the program itself ends without tearing anything down.
    port_refresh_thread.quit();
    port_refresh_thread.wait();
    port_refresher.reset();
}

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
    api->start();

    cwd = QDir::currentPath();
    {
        // The layout names its icon relative to the resource folder.
        WorkingDirGuard restore(cwd);
        QDir::setCurrent(resource_base);

        window.reset(resources_.load_main_window(resource_base));
        ui = MainWindowUi::resolve(window.get());
        window->setWindowIcon(app_icon);
        kvs_pixmap = resources_.load_kvs_logo();

        set_glyph_icons();

        ui.actionFileBrowser->setEnabled(false);
        ui.action_apply_firmware_update->setEnabled(false);

        ui.action_device_info = new QAction(QStringLiteral("Device Info..."), window.get());
        ui.action_device_info->setObjectName(QStringLiteral("action_device_info"));
        ui.action_device_info->setEnabled(false);
        ui.menuFile->insertAction(ui.action_apply_firmware_update, ui.action_device_info);

        ui.app = &app;
        // rfsm = RemoteFileSystemManager(ui, api) is created here, while the working
        // folder is the resource folder.
    }

    ui.mainToolBar->addSeparator();
    ui.mainToolBar->addWidget(ui.frm_device_status);

    fontmet = std::make_unique<QFontMetrics>(QApplication::font());
    pad = fontmet->horizontalAdvance(QStringLiteral("XXX"));

    // --- message monitor: msg_model and the message stores; the page puts the
    // model on tbl_msgs, so the column widths below apply to it.
    mant_decoder = std::make_unique<Alert2MantDecoder>();
    monitor = std::make_unique<MessageMonitor>(*mant_decoder);
    monitor_page = std::make_unique<MonitorPage>(
        ui, *monitor, prompts_, current_message_filename,
        MonitorPage::Options{[](const QString &current) {
            return current_or_default_dir(current, {QStringLiteral("Message Logs")});
        },
                              timings_.monitor.live_batch_ms});
    // --- end of message monitor

    size_tables();

    ui.tab_config->setCurrentIndex(0);
    ui.tab_send->setCurrentIndex(0);
    ui.le_ip_addr->hide();
    ui.le_tx_dest_addr->setValidator(new QIntValidator(1, 65534, ui.le_tx_dest_addr));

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
    config_editor = std::make_unique<ConfigEditor>(
        config_page_widgets(ui), *api, *prompts_,
        ConfigTables{cfg_data, var_to_tlv_type, widget_map, device_config, verifications, current_filename,
                     verification_timer},
        ConfigEditor::Options{[](const QString &current) {
                                  return current_or_default_dir(current, {QStringLiteral("Configs")});
                              },
                              timings_.config, green_check, red_x, {}});

    // ekm = EncryptionKeyManager(ui) is created here, before the configuration form.

    install_stand_ins();
    ParserPage::attach(window.get());

    populate_config_fields();
    set_local_copy_status(false, QStringLiteral("Not connected"));
    monitor_page->set_mant_field_visibility(true);
    connect_slots();
}

void VarnoltApp::show()
{
    window->show();
}

void VarnoltApp::set_glyph_icons()
{
    const struct {
        QAbstractButton *button;
        const char *glyph;
    } buttons[] = {
        {ui.btn_addr_0_add_row, "fa.plus"},          {ui.btn_addr_1_add_row, "fa.plus"},
        {ui.btn_key_add, "fa.plus"},                 {ui.btn_addr_0_remove_row, "fa.minus"},
        {ui.btn_addr_1_remove_row, "fa.minus"},      {ui.btn_key_rm, "fa.minus"},
        {ui.btn_addr_0_sort, "fa.sort-numeric-asc"}, {ui.btn_addr_1_sort, "fa.sort-numeric-asc"},
        {ui.btn_addr_0_edit, "fa.pencil"},           {ui.btn_addr_1_edit, "fa.pencil"},
        {ui.btn_key_edit, "fa.pencil"},              {ui.btn_refresh_sensors, "fa.refresh"},
    };
    for (const auto &b : buttons)
        b.button->setIcon(glyph_icon(QLatin1String(b.glyph), ICON_GRAY, 1.25));

    ui.mainToolBar->setIconSize(QSize(32, 32));

    const struct {
        QAction *action;
        const char *glyph;
        double scale;
        bool checkable;
    } actions[] = {
        {ui.actionExit, "fa.sign-out", 1.25, false},   {ui.actionMessages, "fa.feed", 1.25, true},
        {ui.actionConfig, "fa.cog", 1.25, true},       {ui.actionSend, "fa.send", 1.0, true},
        {ui.actionGPS, "fa.globe", 1.25, true},        {ui.actionParser, "fa5s.code", 0.95, true},
        {ui.actionFileBrowser, "fa5s.download", 0.95, true},
    };
    for (const auto &a : actions)
        a.action->setIcon(glyph_icon(QLatin1String(a.glyph), ICON_GRAY, a.scale,
                                     a.checkable ? std::optional<QColor>(ICON_BLUE) : std::nullopt));
}

void VarnoltApp::size_tables()
{
    const auto adv = [this](const char *templ) { return fontmet->horizontalAdvance(QLatin1String(templ)); };

    int sum = 0;
    const char *sensor_templates[] = {"XXXX", "XXXX-XX-XX XX:XX:XX.XXX", "XXXXXX", "XXXXXXXXXXXXXXXX", "-XXXX.XXXX"};
    for (int i = 0; i < 5; ++i) {
        const int width = pad + adv(sensor_templates[i]);
        ui.tbl_sensor_data->setColumnWidth(i, width);
        sum += width;
    }
    ui.tbl_sensor_data->setStyleSheet(QStringLiteral("QTableWidget::item { padding-left: 8px; border: 0px  }"));
    ui.tbl_sensor_data->setMinimumWidth(sum + pad);

    // The message model (column 0 the hidden id) is set on tbl_msgs here; its
    // columns 1 to 4 take these widths.
    sum = 0;
    const char *msg_templates[] = {"X", "XXXXX", "XXXX-XX-XX XX:XX:XX.XXX", "XXXX"};
    for (int i = 0; i < 4; ++i) {
        const int width = pad + adv(msg_templates[i]);
        if (ui.tbl_msgs->model() && ui.tbl_msgs->model()->columnCount() > i + 1)
            ui.tbl_msgs->setColumnWidth(i + 1, width);
        sum += width;
    }
    if (ui.tbl_msgs->model())
        ui.tbl_msgs->setColumnHidden(0, true);
    ui.tbl_msgs->setMinimumWidth(sum + 3 * pad);
    ui.tbl_msgs->setContextMenuPolicy(Qt::CustomContextMenu);

    // Each address table gets its own item delegate here.
    const int addr = adv("XXXXXXXXX");
    for (QTableWidget *t : {ui.tbl_addr_0, ui.tbl_addr_1}) {
        t->setColumnWidth(0, addr);
        t->setColumnWidth(1, addr);
        t->setMinimumWidth(int(2.1 * addr));
    }
}

void VarnoltApp::start_port_poller()
{
    port_refresher = std::make_unique<PortRefresher>(enumerate_ports_);
    port_updater = std::make_unique<PortUpdater>(ui, *port_refresher);
    port_refresher->moveToThread(&port_refresh_thread);
    connect(port_refresher.get(), &PortRefresher::list_refreshed, port_updater.get(), &PortUpdater::update_port_cmb);
    port_refresh_thread.setObjectName(QStringLiteral("port poller"));
    port_refresh_thread.start();

    refresh_timer.setInterval(timings_.shell.port_refresh_ms);
    connect(&refresh_timer, &QTimer::timeout, port_refresher.get(), &PortRefresher::do_refresh);
    refresh_timer.start();

    const int wait_ms = timings_.shell.port_poller_stop_ms;
    connect(&app, &QCoreApplication::aboutToQuit, this,
            [this, wait_ms] { stop_port_refresher(port_refresh_thread, wait_ms); });
}

void VarnoltApp::populate_config_fields()
{
    set_connected(false);

    const std::unique_ptr<QTextStream> stream = resources_.open_config_tlvs();
    config_editor->populate_config_fields(ConfigTable::parse(stream->readAll()));

    set_current_page(0);
}

void VarnoltApp::set_local_copy_status(bool status, const QString &msg)
{
    config_editor->set_local_copy_status(status, msg);
}

int run_varnolt(QApplication &app, VarnoltApp::Options options)
{
    // Owned until the process ends: the link's threads may still use it, so it is
    // never torn down (the caller ends the process without running destructors).
    auto *v = new VarnoltApp(app, std::move(options));
    try {
        v->start();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    v->show();
    app.exec();
    return 0;
}
