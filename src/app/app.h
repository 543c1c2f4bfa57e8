// The application object: creates, in start-up order, every application-wide object
// of the program, owns them until exit and hands them to the subsystems that use
// them. Nothing here is global; the owner and lifetime of each object are below.
#pragma once

#include <QFontMetrics>
#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QString>
#include <QThread>
#include <QTimer>
#include <memory>

#include "app/embedded_resources.h"
#include "app/line_throttle.h"
#include "app/main_window_ui.h"
#include "app/port_list.h"
#include "app/seams.h"
#include "link/timings.h"
#include "config/config_table.h"
#include "config/widgets/config_editor.h"
#include "keys/widgets/key_manager.h"

class APIMonitor;
class DeviceInfo;
class MantDecoder;
class MessageMonitor;
class MonitorPage;
class OvervaneTab;
class ParserPage;
class FileBrowserPage;
class FirmwareTarget;
class FirmwareUpdater;
class GpsPage;
class TransmitPage;
class Prompts;
class QApplication;
class QMainWindow;

class VarnoltApp : public QObject {
    Q_OBJECT
public:
    struct Options {
        Resources resources;
        Prompts *prompts = nullptr; // not owned; must outlive the application object
        Timings timings;
        PortEnumerator enumerate_ports = list_ports;
        // Destinations in place of the owners' own (key manager, file browser,
        // device tools), for tests. Only those owners' members are read; one left
        // empty keeps the owner's.
        Seams destinations = {};
        // The user's documents folder, under which downloads go; empty: the
        // platform's documents location.
        QString documents = {};
    };

    VarnoltApp(QApplication &app, Options options);
    ~VarnoltApp() override;

    // Start-up up to the wiring of the signals; throws (std::exception) when a step
    // fails, before any window is shown.
    void start();
    // Shows the main window; the caller then runs the event loop.
    void show();

    // --- for tests and benchmarks: what they look at, read-only ---
    // The window's widgets, to be used as the user uses them.
    const MainWindowUi &ui() const { return ui_; }
    // The link, the device's end of the program: its state, and its rx signal,
    // through which a test hands the program what a device sends.
    APIMonitor &link() const;
    const MessageMonitor &monitor() const;
    const ConfigEditor &editor() const;
    // Application-wide objects below, under their own names.
    struct Objects {
        const QString &ABOUT_TEXT;
        const QPixmap &kvs_pixmap;
        const QPixmap &green_check;
        const QPixmap &red_x;
        const QSet<QString> &verifications;
        const QTimer &gps_status_timer;
        const QTimer &cn_status_timer;
        const CfgData &cfg_data;
        const VarToTlvType &var_to_tlv_type;
        const WidgetMap &widget_map;
        const QThread &port_refresh_thread;
        const QTimer &refresh_timer;
        const QTimer &verification_timer;
    };
    Objects objects() const;

private:
    // --- page switching and wiring (wiring.cpp) ---
    // Shows page `pid` (0 to 5) of the page stack, checks only its action and
    // starts or stops the page's polling and serial rate.
    void set_current_page(int pid);
    // Connects the window's actions, buttons, timers and the link's signals.
    void connect_slots();

    // --- connection control (connection.cpp) ---
    // The Connect/Disconnect button.
    void device_connect();
    // Puts the window into the connected or disconnected state; connected gates
    // the features by the firmware version in the label and reads the configuration.
    void set_connected(bool connected);
    void firmware_gating();
    // A link failure: shown in "API Error"; the window drops to the disconnected
    // state unless the device is still connected.
    void handle_api_error(const QString &err_str);
    // The host-key question of a network connection attempt, on the GUI thread.
    bool ask_unknown_host_key(const QString &title, const QString &text);

    // --- receive dispatcher (dispatcher.cpp) ---
    void on_rx(int msg_type, const QByteArray &msg, quint64 int_val);
    // The dispatcher's rows that fill main-window widgets themselves.
    void show_version_reply(const QByteArray &msg);
    // Puts the subsystems' objects behind the seams and handlers (install_seams.cpp).
    void install_seams();

    // --- start-up steps (app.cpp) ---
    void set_glyph_icons();
    void size_tables();
    void start_port_poller();
    void populate_config_fields();
    // Status of the local configuration copy below the configuration tabs.
    void set_local_copy_status(bool status, const QString &msg = QString());

    // --- application-wide objects, in creation order; each lives as long as the
    // application object ---
    QApplication &app;
    const QString ABOUT_TEXT;
    const QString RESOURCE_BASE;
    QIcon app_icon;
    std::unique_ptr<APIMonitor> api;
    QString cwd; // working folder the program was started in
    std::unique_ptr<QMainWindow> window;
    MainWindowUi ui_; // the window's widgets
    QPixmap kvs_pixmap;
    // The File browser page; it owns rfsm, the file-browser manager.
    std::unique_ptr<FileBrowserPage> file_page;
    std::unique_ptr<QFontMetrics> fontmet;
    int pad = 0;
    // --- message monitor ---
    // msg_model is monitor_->model(); msg_log, msg_map and msgs are monitor_->store().
    // monitor_page holds the Messages page's handlers, handle_a2_data_env among them.
    std::unique_ptr<MantDecoder> mant_decoder;
    std::unique_ptr<MessageMonitor> monitor_;
    std::unique_ptr<MonitorPage> monitor_page;
    // --- end of message monitor ---
    QPixmap green_check;
    QPixmap red_x;
    int apdu_id = 0;
    // --- device tools: the Transmit and GPS pages ---
    std::unique_ptr<TransmitPage> transmit_page;
    std::unique_ptr<GpsPage> gps_page;
    QSet<QString> verifications;
    QTimer gps_status_timer;
    QTimer cn_status_timer;
    // The configuration tables; filled from the configuration table at start-up.
    CfgData cfg_data;
    VarToTlvType var_to_tlv_type;
    WidgetMap widget_map;
    DeviceConfig device_config;
    QString current_filename;
    QString current_message_filename;
    std::unique_ptr<PortRefresher> port_refresher;
    std::unique_ptr<PortUpdater> port_updater;
    QThread port_refresh_thread;
    QTimer refresh_timer;
    QTimer verification_timer;
    // The configuration editor: the form, its values, read/write, files.
    std::unique_ptr<ConfigEditor> config_editor;
    // The key manager (ekm) and the link it sends through.
    std::unique_ptr<ApiKeyLink> key_link;
    std::unique_ptr<EncryptionKeyManager> ekm;
    // --- device tools: the Overvane tab and the device-information dialog
    std::unique_ptr<OvervaneTab> overvane_tab;
    std::unique_ptr<DeviceInfo> device_info;
    // --- end of device tools
    // The firmware update (File menu) and what it reaches of the program.
    std::unique_ptr<FirmwareTarget> firmware_target;
    std::unique_ptr<FirmwareUpdater> firmware_updater;
    // The Parser page's handler; owned by the window.
    ParserPage *parser_page = nullptr;

    // Destinations and handlers owned by other subsystems (see seams.h).
    Seams seams;
    Handlers handlers;
    // "UNHANDLED type" lines: a device sending unknown types at speed would
    // otherwise spend the window's time on terminal output.
    LineThrottle unhandled_lines_{20, 1000};

    Resources resources_;
    Prompts *prompts_;
    std::unique_ptr<Prompts> own_prompts_; // when the caller gave none
    Timings timings_;
    PortEnumerator enumerate_ports_;
    Seams destinations_;
    QString documents_;
};

// The whole program after the application object exists: start-up, the event loop,
// the exit status (0 after the loop, 1 when start-up failed, with the reason on the
// error output).
int run_varnolt(QApplication &app, VarnoltApp::Options options);
