// The main-window layout: every object the program relies on, with its class, texts
// and properties, read back from the built-in .ui through QUiLoader, and the same
// file compiled by uic giving the same object tree.
#include <QAction>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QToolBar>
#include <QtTest>
#include <memory>

#include "app/embedded_resources.h"
#include "ui_mainwindow.h"

namespace {
using Props = QVariantMap;

// A column without a header item yields an empty string, so it shows up as a mismatch in the list
// instead of a null dereference.
QStringList header_labels(QTableWidget *t)
{
    QStringList l;
    for (int i = 0; i < t->columnCount(); ++i)
        l.append(t->horizontalHeaderItem(i) ? t->horizontalHeaderItem(i)->text() : QString());
    return l;
}

// Lists the entries in display order: "-" for a separator, the menu's object name for a submenu,
// and otherwise the action's own name. A menu of separator, action_load, action_save becomes "-",
// "action_load", "action_save".
QStringList action_names(QWidget *w)
{
    QStringList l;
    for (QAction *a : w->actions())
        l.append(a->isSeparator() ? QStringLiteral("-") : a->menu() ? a->menu()->objectName() : a->objectName());
    return l;
}

// Flattens the tree to sorted "name:class" strings such as "btn_connect:QPushButton", so creation
// order does not matter. Unnamed objects and Qt's internal "qt_" children are left out. The root
// is not listed, and who is whose parent is not recorded.
QStringList object_tree(QObject *root)
{
    QStringList l;
    for (QObject *o : root->findChildren<QObject *>()) {
        if (!o->objectName().isEmpty() && !o->objectName().startsWith(QLatin1String("qt_")))
            l.append(o->objectName() + QLatin1Char(':') + QLatin1String(o->metaObject()->className()));
    }
    l.sort();
    return l;
}
} // namespace

// One window is loaded in initTestCase and shared by the tests that only read it; a test that
// changes a window loads its own. For objects and captions, the matching _data function fills a
// table first, and Qt Test then calls the test once per row. Adding a check therefore usually
// means adding a row, not code.
class TstUiLayout : public QObject {
    Q_OBJECT
    std::unique_ptr<QMainWindow> win;

    // The caller takes ownership of the returned window; both callers put it straight into a
    // unique_ptr.
    QMainWindow *load()
    {
        return Resources(true, QDir::tempPath()).load_main_window(QDir::tempPath());
    }

private Q_SLOTS:
    // Runs once before the first test, so the others can use win without checking it.
    void initTestCase() { win.reset(load()); }

    void objects_data();
    void objects();
    void captions_data();
    void captions();

    void stored_indexes()
    {
        // start-up switches these; the description stores page 3 and tab 4
        QCOMPARE(win->findChild<QStackedWidget *>("sw_main")->currentIndex(), 3);
        QCOMPARE(win->findChild<QTabWidget *>("tab_config")->currentIndex(), 4);
        QCOMPARE(win->findChild<QTabWidget *>("tab_send")->currentIndex(), 0);
    }

    void no_device_info_before_startup()
    {
        // Guards the division of work: start-up adds this action itself, so a copy in the layout
        // would give the menu two. The loop below also looks by text, in case such an entry has
        // another object name.
        QVERIFY(!win->findChild<QAction *>("action_device_info"));
        for (QAction *a : win->findChild<QMenu *>("menuFile")->actions())
            QVERIFY(a->text() != QLatin1String("Device Info..."));
    }

    void exit_closes_window()
    {
        // A private window, because closing the shared one could disturb the other tests.
        std::unique_ptr<QMainWindow> w(load());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        // No application object exists here, so the close can only come from the connection stored
        // in the layout.
        w->findChild<QAction *>("actionExit")->trigger();
        QTRY_VERIFY(!w->isVisible());
    }

    void only_connection_is_exit()
    {
        // The description wires nothing but Exit: no other action closes or changes anything.
        QFile f(QStringLiteral(":/varnolt/mainwindow.ui"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray ui = f.readAll();
        // The raw text is searched because a loaded window offers no list of its connections. A
        // count of exactly one, together with the sender and slot checks, leaves room for Exit to
        // close() and nothing else.
        QCOMPARE(ui.count("<connection>"), 1);
        QVERIFY(ui.contains("<sender>actionExit</sender>"));
        QVERIFY(ui.contains("<slot>close()</slot>"));
    }

    void file_form()
    {
        QFile f(QStringLiteral(":/varnolt/mainwindow.ui"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray ui = f.readAll();
        // Pins the exact opening bytes, including the CRLF line ends, so an editor that rewrites
        // the prolog or the line endings is noticed.
        QVERIFY(ui.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ui version=\"4.0\">\r\n"));
        QVERIFY(ui.contains("<class>MainWindow</class>"));
        // Every byte must be plain ASCII. The cast is needed because char may be signed: byte 0xE9
        // would then read as -23 and pass the test.
        for (char c : ui)
            QVERIFY(uchar(c) < 128);
        // Each CRLF contains one line feed, so equal counts mean that no line ends in a bare line
        // feed.
        QCOMPARE(ui.count('\n'), ui.count("\r\n"));
    }

    void uic_builds_same_tree()
    {
        QMainWindow uic_window;
        Ui::MainWindow form;
        // setupUi fills the empty window, which then owns the widgets; form merely holds pointers
        // to them. Both trees are compared as sorted names and classes, so a difference in
        // property values would not show here.
        form.setupUi(&uic_window);
        QCOMPARE(object_tree(&uic_window), object_tree(win.get()));
    }
};

// Each row is an object name, its exact class and a map of expectations. Most keys are Qt property
// names read through property(). The others, such as "items", "columns", "hdr.…", "styleSheet~",
// "parent" or "tabIndex", are handled by branches in objects(), so a new key of that kind needs a
// branch there too.
void TstUiLayout::objects_data()
{
    QTest::addColumn<QString>("cls");
    QTest::addColumn<Props>("props");
    const QString inf = QString::number(QWIDGETSIZE_MAX);
    // The row's tag doubles as the object name that objects() looks up, so it must match the
    // layout exactly. Without a map, only existence, class and uniqueness are checked.
    auto row = [](const char *name, const char *cls, Props p = {}) {
        QTest::newRow(name) << QString::fromLatin1(cls) << p;
    };
    // Fields that share a single expectation, being read-only. They are turned into rows by a loop
    // further down.
    const QStringList ro_lines{"le_msg_time", "le_decoding_ind", "le_decoding_agency", "le_fec_mode",
                               "le_symbol_errors", "le_msg_type_port", "le_msg_src_addr", "le_msg_dest_addr",
                               "le_msg_tsr", "le_msg_apsr", "le_msg_hop_limit", "le_msg_path",
                               "le_msg_payload_len", "le_msg_apdu_id", "le_msg_test_flag", "le_status_gps",
                               "le_status_temperature", "le_status_battery", "le_status_msg_rx",
                               "le_status_msg_tx", "le_status_errors", "le_gps_status", "le_gps_fix_type",
                               "le_gps_n_sv", "le_clock_status", "le_leap_seconds", "le_gps_time_utc",
                               "le_gps_time"};

    row("MainWindow", "QMainWindow", {{"windowTitle", "Varnolt"}, {"width", 1339}, {"height", 780}});
    row("centralWidget", "QWidget");
    row("menuBar", "QMenuBar");
    row("mainToolBar", "QToolBar",
        {{"movable", false}, {"floatable", false}, {"area", int(Qt::TopToolBarArea)},
         {"actions", QStringList{"actionMessages", "actionConfig", "actionSend", "actionGPS", "actionParser",
                                 "actionFileBrowser"}}});
    row("statusBar", "QStatusBar");

    // device-status frame
    row("frm_device_status", "QFrame", {{"frameShape", int(QFrame::NoFrame)}, {"parent", "centralWidget"}});
    // With Qt::PlainText the label shows its text literally, so a value containing markup is not
    // rendered as rich text.
    row("lbl_firmware_version", "QLabel",
        {{"text", "Not Connected"}, {"textFormat", int(Qt::PlainText)}, {"parent", "frm_device_status"}});
    row("lbl_current_ip", "QLabel", {{"text", ""}, {"textFormat", int(Qt::PlainText)}, {"parent", "frm_device_status"}});
    // The layout stores no entries. The port list is filled only after start-up, by the first
    // poll.
    row("cmb_port", "QComboBox", {{"minimumWidth", 160}, {"count", 0}, {"parent", "frm_device_status"}});
    row("le_ip_addr", "QLineEdit", {{"placeholderText", "IP Address"}, {"parent", "frm_device_status"}});
    // Equal minimum and maximum widths fix the button at 120 pixels. Other rows use the same
    // pairing to pin a size.
    row("btn_connect", "QPushButton",
        {{"text", "Connect"}, {"minimumWidth", 120}, {"maximumWidth", 120}, {"parent", "frm_device_status"}});

    // "styleSheet~" asks only that each fragment occurs somewhere in the style sheet, so its other
    // rules and its spacing may change freely.
    row("sw_main", "QStackedWidget",
        {{"count", 6}, {"styleSheet~", QStringList{"QProgressBar::chunk", "rgb(25,225,225)"}}});
    // The array order is the stack order, and it matches the order of the page actions in the tool
    // bar. The names do not reveal the content: "page" is the GPS page, "page_2" the parser and
    // "page_4" the file browser.
    const char *pages[] = {"stackedWidgetPage1", "stackedWidgetPage2", "pgTransmit", "page", "page_2", "page_4"};
    for (int i = 0; i < 6; ++i)
        row(pages[i], "QWidget", {{"stackIndex", i}});

    // Messages page
    row("tbl_msgs", "QTableView",
        {{"editTriggers", int(QAbstractItemView::NoEditTriggers)},
         {"selectionMode", int(QAbstractItemView::SingleSelection)},
         {"selectionBehavior", int(QAbstractItemView::SelectRows)}, {"sortingEnabled", true},
         {"hdr.minimumSectionSize", 70}, {"hdr.stretchLastSection", true}, {"minimumWidth", 360},
         {"parent", "stackedWidgetPage1"}});
    row("cb_show_latest", "QCheckBox", {{"text", "Jump To New Messages"}, {"checked", true}});
    row("btn_clear_msgs", "QPushButton", {{"text", "Clear Messages"}});
    for (const QString &n : ro_lines)
        QTest::newRow(qPrintable(n)) << QStringLiteral("QLineEdit") << Props{{"readOnly", true}};
    // Kept apart from the loop above because this line edit is expected to be editable.
    row("le_airlink_size", "QLineEdit", {{"readOnly", false}});
    // With inverted appearance a horizontal bar fills from the right, so this setting affects how
    // a level reads on screen. The gradient stops are listed as separate fragments so that a
    // failure names the one that is missing.
    row("prg_msg_noise_level", "QProgressBar",
        {{"minimum", 0}, {"maximum", 100}, {"value", 100}, {"textVisible", false}, {"invertedAppearance", true},
         {"orientation", int(Qt::Horizontal)}, {"minimumHeight", 20}, {"maximumHeight", 20}, {"minimumWidth", 160},
         {"styleSheet~", QStringList{"stop:0 rgba(0, 225, 0, 255)", "stop:0.33 rgba(200, 225, 0, 255)",
                                     "stop:0.6 rgba(225, 192, 0, 255)", "stop:1 rgba(225, 0, 0, 255)",
                                     "border-radius: 3px", "rgb(225,225,225)", "width: 5px"}}});
    row("lbl_msg_noise_level", "QLabel", {{"text", "25"}, {"minimumWidth", 30}, {"maximumWidth", 30}});
    const struct {
        const char *label, *text;
    } msg_labels[] = {{"lbl_msg_src_addr", "Source Address"},    {"lbl_msg_encryption", "Encryption"},
                      {"lbl_msg_dest_addr", "Destination Address"}, {"lbl_msg_tsr", "Time Service Request"},
                      {"lbl_msg_apsr", "Add Path"},              {"lbl_msg_hop_limit", "Hop Limit"},
                      {"lbl_msg_path", "Path"},                  {"lbl_msg_payload_len", "Payload Length"},
                      {"lbl_msg_apdu_id", "App PDU ID"},         {"lbl_msg_test_flag", "App Test Flag"},
                      {"lbl_al_error", "AirLink Error"}};
    for (const auto &l : msg_labels)
        row(l.label, "QLabel", {{"text", l.text}});
    row("te_msg_encryption", "QTextEdit",
        {{"readOnly", true}, {"minimumHeight", 20}, {"maximumHeight", 20}, {"undoRedoEnabled", false},
         {"verticalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff)},
         {"horizontalScrollBarPolicy", int(Qt::ScrollBarAlwaysOff)}});
    // The key has no tilde here, so the whole style sheet must equal this string.
    row("le_al_error", "QTextEdit",
        {{"readOnly", true}, {"maximumHeight", 40}, {"styleSheet", "background-color:rgb(255,212,212)"}});
    row("le_msg_payload", "QTextEdit", {{"readOnly", false}, {"maximumHeight", 60}});
    // The columns are compared as one list, so their order counts as well as their texts.
    row("tbl_sensor_data", "QTableWidget",
        {{"columns", QStringList{"Type", "Time", "Sensor ID", "Sensor Description", "Value"}},
         {"editTriggers", int(QAbstractItemView::NoEditTriggers)}, {"alternatingRowColors", true},
         {"sortingEnabled", false}, {"hdr.defaultSectionSize", 120}, {"hdr.stretchLastSection", true},
         {"rowCount", 0}});

    // Configuration page
    row("tab_config", "QTabWidget", {{"count", 6}, {"parent", "stackedWidgetPage2"}});
    const struct {
        const char *name, *title;
    } tabs[] = {{"tab", "IND Settings"},         {"tab_5", "IP Settings"},         {"tab_4", "Address Lists"},
                {"tab_2", "Serial Port Settings"}, {"tab_3", "Encryption Settings"}, {"tab_cn", "Overvane"}};
    // "tabOf" is no property of the page; it tells objects() which tab widget to ask for the index
    // and title. The names do not follow the order: "tab_5" sits at index 1 and "tab_2" at index
    // 3.
    for (int i = 0; i < 6; ++i)
        row(tabs[i].name, "QWidget", {{"tabIndex", i}, {"tabTitle", tabs[i].title}, {"tabOf", "tab_config"}});
    // One entry stands for two objects: "serial_0" yields the group box "grp_serial_0" and the
    // form layout "frm_serial_0" inside it. An empty title is an expectation too, as for
    // "addr_list".
    const struct {
        const char *cat, *title, *tab;
    } groups[] = {{"ind_configuration", "IND Configuration", "tab"},
                  {"network_services", "Network Services", "tab"},
                  {"time_services", "Time Services", "tab"},
                  {"app_layer_services", "App Layer Services", "tab"},
                  {"tdma", "TDMA", "tab"},
                  {"radio", "Radio Configuration", "tab"},
                  {"network", "IP Configuration", "tab_5"},
                  {"addr_list", "", "tab_4"},
                  {"addr_list_0", "Address List 1", "tab_4"},
                  {"addr_list_1", "Address List 2", "tab_4"},
                  {"serial_0", "Serial Port 1", "tab_2"},
                  {"serial_1", "Serial Port 2", "tab_2"},
                  {"serial_2", "Serial Port 3", "tab_2"},
                  {"encryption", "Encryption", "tab_3"}};
    for (const auto &g : groups) {
        const QByteArray grp = QByteArray("grp_") + g.cat, frm = QByteArray("frm_") + g.cat;
        QTest::newRow(grp) << QStringLiteral("QGroupBox") << Props{{"title", g.title}, {"parent", g.tab}};
        // The form must be empty in the layout. A layout set on a widget has that widget as its
        // QObject parent, so the ordinary "parent" check works for it too.
        QTest::newRow(frm) << QStringLiteral("QFormLayout") << Props{{"parent", grp}, {"rowCount", 0}};
    }
    row("btn_reboot", "QPushButton", {{"text", "Force Reboot"}, {"parent", "tab"}});
    // The two address tables and their buttons follow one naming scheme: for n = 0 it gives
    // "tbl_addr_0" and "btn_addr_0_add_row". The tables are meant to differ only in selection,
    // which is whole rows in the first and single cells in the second.
    for (int n : {0, 1}) {
        const QByteArray t = "tbl_addr_" + QByteArray::number(n);
        QTest::newRow(t) << QStringLiteral("QTableWidget")
                         << Props{{"columns", QStringList{"Low", "High"}},
                                  {"maximumWidth", 170},
                                  {"alternatingRowColors", true},
                                  {"hdr.stretchLastSection", true},
                                  {"selectionBehavior", int(n == 0 ? QAbstractItemView::SelectRows
                                                                   : QAbstractItemView::SelectItems)},
                                  {"parent", "grp_addr_list_" + QByteArray::number(n)}};
        const struct {
            const char *suffix, *tip;
        } tools[] = {{"add_row", "Add Row"}, {"remove_row", "Remove Row"}, {"sort", "Sort Entries"}, {"edit", "Edit as Text"}};
        for (const auto &tb : tools)
            QTest::newRow("btn_addr_" + QByteArray::number(n) + "_" + tb.suffix)
                << QStringLiteral("QToolButton") << Props{{"toolTip", tb.tip}, {"parent", "grp_addr_list_" + QByteArray::number(n)}};
    }
    row("btn_manage_emids", "QPushButton", {{"text", "Manage Stored EMIDs..."}, {"parent", "grp_encryption"}});
    // The six column titles are matched by position, so inserting a column in the layout means
    // inserting it at the same place here.
    row("tbl_encryption_keys", "QTableWidget",
        {{"columns", QStringList{"Key Type", "Address", "EMID", "Active Key", "Pending Date/Time (UTC)", "Pending Key"}},
         {"editTriggers", int(QAbstractItemView::NoEditTriggers)},
         {"selectionMode", int(QAbstractItemView::SingleSelection)},
         {"selectionBehavior", int(QAbstractItemView::SelectRows)}, {"alternatingRowColors", true},
         {"hdr.stretchLastSection", true}, {"minimumWidth", 850}, {"sortingEnabled", false},
         {"parent", "grp_encryption"}});
    row("btn_key_add", "QToolButton", {{"text", "Add Key"}, {"parent", "grp_encryption"}});
    row("btn_key_rm", "QToolButton", {{"text", "Remove Key"}, {"parent", "grp_encryption"}});
    row("btn_key_edit", "QToolButton", {{"text", "Edit Key"}, {"parent", "grp_encryption"}});
    row("btn_set_emid", "QPushButton", {{"text", "Set EMID ..."}, {"parent", "grp_encryption"}});
    row("lbl_ov_img", "QLabel", {{"text", "[]"}, {"minimumWidth", 60}, {"minimumHeight", 60}, {"parent", "tab_cn"}});
    row("lbl_ov_status", "QLabel", {{"text", "Unknown"}, {"parent", "tab_cn"}});
    row("btn_ov_provision", "QPushButton", {{"text", "Register Quorl ..."}, {"parent", "tab_cn"}});
    row("btn_ov_unprovision", "QPushButton", {{"text", "Remove Registration ..."}, {"parent", "tab_cn"}});
    row("pte_ov_log", "QPlainTextEdit", {{"readOnly", true}, {"parent", "tab_cn"}});
    row("cfg_btn_bar", "QFrame", {{"parent", "stackedWidgetPage2"}});
    row("btn_restore_defaults", "QPushButton", {{"text", "Reset To Defaults"}, {"parent", "cfg_btn_bar"}});
    row("btn_revert", "QPushButton", {{"text", "Read From File..."}, {"parent", "cfg_btn_bar"}});
    row("btn_read", "QPushButton", {{"text", "Read From Device"}, {"parent", "cfg_btn_bar"}});
    row("lbl_config_status_icon", "QLabel", {{"text", ""}, {"parent", "cfg_btn_bar"}});
    // This is the text stored in the layout. Start-up replaces it, since the first paint is
    // expected to read "Not connected".
    row("lbl_config_status", "QLabel", {{"text", "Local Copy Modified"}, {"parent", "cfg_btn_bar"}});
    row("btn_write", "QPushButton", {{"text", "Write To Device"}, {"parent", "cfg_btn_bar"}});

    // Transmit page
    row("tab_send", "QTabWidget", {{"count", 2}, {"parent", "pgTransmit"}});
    row("tab_6", "QWidget", {{"tabIndex", 0}, {"tabTitle", "Sensor Message"}, {"tabOf", "tab_send"}});
    row("tab_7", "QWidget", {{"tabIndex", 1}, {"tabTitle", "Status Report"}, {"tabOf", "tab_send"}});
    // Entries are compared in order, which also protects code that works with the index of the
    // chosen entry.
    row("cmb_msg_type", "QComboBox", {{"items", QStringList{"General Sensor Report", "SET Message"}}});
    row("chk_set_test_flag", "QCheckBox", {{"text", "Set Test Flag"}, {"checked", true}});
    row("spn_sensor_id", "QSpinBox", {{"minimum", 0}, {"maximum", 255}});
    row("cmb_format", "QComboBox",
        {{"items", QStringList{"Unsigned Integer", "Signed Integer", "Single Precision Float"}}});
    // No decimals and a range of 0 to 255 are what one unsigned byte can hold. That agrees with
    // the first entries of cmb_format and cmb_length, which a combo box selects by default.
    row("spn_value", "QDoubleSpinBox", {{"decimals", 0}, {"minimum", 0.0}, {"maximum", 255.0}});
    row("cmb_length", "QComboBox", {{"items", QStringList{"1 Byte", "2 Bytes", "3 Bytes", "4 Bytes"}}});
    // These fields are shown for reading only and share the same centred alignment, so one loop
    // covers them.
    for (const char *n : {"le_gsr_control", "le_gsr_timestamp", "le_gsr_report_type", "le_gsr_report_length",
                          "le_gsr_sensor_id", "le_gsr_fl", "le_gsr_value"})
        row(n, "QLineEdit", {{"readOnly", true}, {"alignment", int(Qt::AlignCenter)}});
    row("le_tx_dest_addr", "QLineEdit",
        {{"placeholderText", "Optional"}, {"readOnly", false}, {"minimumWidth", 80}, {"maximumWidth", 80}});
    row("btn_send_gsr", "QPushButton", {{"text", "Send Message"}});
    // Despite its prefix this is a group box, and it serves as the named container of the refresh
    // button and of several captions.
    row("btn_status_refresh", "QGroupBox", {{"title", "Status Report Values"}, {"parent", "tab_7"}});
    // The button is pinned to 32 by 32 pixels and has no text, so its icon is all that identifies
    // it. The start-up test checks that the icon is set.
    row("btn_refresh_sensors", "QPushButton",
        {{"text", ""}, {"minimumWidth", 32}, {"maximumWidth", 32}, {"minimumHeight", 32}, {"maximumHeight", 32},
         {"iconSize", QSize(16, 16)}, {"parent", "btn_status_refresh"}});
    row("btn_send_status", "QPushButton", {{"text", "Send Status"}, {"parent", "tab_7"}});

    // GPS page
    for (int i = 0; i < 12; ++i) {
        // Twelve bars, "prg_cn0_0" to "prg_cn0_11", each with a label of the same number. A
        // vertical bar with inverted appearance fills from the top, so the stored value of 60, the
        // maximum, covers the whole bar.
        QTest::newRow(qPrintable(QStringLiteral("prg_cn0_%1").arg(i)))
            << QStringLiteral("QProgressBar")
            << Props{{"minimum", 0}, {"maximum", 60}, {"value", 60}, {"orientation", int(Qt::Vertical)},
                     {"textVisible", false}, {"invertedAppearance", true}, {"minimumWidth", 40},
                     {"maximumWidth", 40}, {"minimumHeight", 240}, {"maximumHeight", 240},
                     {"styleSheet~", QStringList{"margin: 0px;", "border-radius: 3px;", "x2:0, y2:1",
                                                 "stop:0 rgba(0, 225, 0, 255)",
                                                 "stop:0.4 rgba(0, 225, 0, 255)", "stop:0.6 rgba(200, 225, 0, 255)",
                                                 "stop:0.8 rgba(225, 192, 0, 255)", "stop:1 rgba(225, 0, 0, 255)",
                                                 "rgb(220,218,213)"}},
                     {"parent", "page"}};
        QTest::newRow(qPrintable(QStringLiteral("lbl_cn0_%1").arg(i)))
            << QStringLiteral("QLabel") << Props{{"text", "00"}, {"alignment", int(Qt::AlignCenter)}, {"parent", "page"}};
    }
    row("btn_set_time", "QPushButton", {{"text", "Set Time from PC"}, {"parent", "page"}});
    row("btn_wake_gps", "QPushButton", {{"text", "Force GPS Wakeup"}, {"parent", "page"}});
    // Unchecked in the layout, unlike the other check boxes listed here, so the option has to be
    // chosen deliberately.
    row("chk_clear_leap", "QCheckBox", {{"text", "Clear Leap Seconds"}, {"checked", false}, {"parent", "page"}});

    // Parser page
    row("pte_parser_message", "QPlainTextEdit", {{"readOnly", false}, {"parent", "page_2"}});
    row("te_parser_display", "QTextEdit", {{"readOnly", true}, {"parent", "page_2"}});

    // File browser page
    row("tree_directory_browse", "QTreeView",
        {{"editTriggers", int(QAbstractItemView::NoEditTriggers)},
         {"selectionMode", int(QAbstractItemView::ExtendedSelection)}, {"parent", "page_4"}});
    const struct {
        // Name, caption and tool tip differ per button; the icon size and the container are common
        // and are added in the loop.
        const char *name, *text, *tip;
    } file_tools[] = {{"btn_file_sync", "Download All", "Download All Files"},
                      {"btn_file_preview", "View", "View File Contents"},
                      {"btn_file_download", "Download", "Download Selected Files"},
                      {"btn_file_delete", "Delete", "Delete Selected Files"}};
    for (const auto &t : file_tools)
        row(t.name, "QToolButton", {{"text", t.text}, {"toolTip", t.tip}, {"iconSize", QSize(24, 24)}, {"parent", "page_4"}});
    row("pte_file_contents", "QPlainTextEdit", {{"readOnly", true}, {"parent", "page_4"}});
    // An empty format keeps the bar from drawing a percentage over itself.
    row("prg_file_ops", "QProgressBar", {{"value", 0}, {"format", ""}, {"parent", "page_4"}});
    row("prg_file_download", "QProgressBar", {{"value", 0}, {"format", ""}, {"parent", "page_4"}});
    row("btn_file_cancel", "QPushButton", {{"text", "Cancel"}, {"parent", "page_4"}});
    row("lbl_local_path", "QLabel", {{"text", "..."}, {"parent", "page_4"}});
    row("btn_file_update_local", "QToolButton", {{"text", "..."}, {"parent", "page_4"}});
    row("chk_append_site", "QCheckBox", {{"text", "Append Site ID"}, {"checked", true}, {"parent", "page_4"}});

    // Menus and actions
    row("menuFile", "QMenu",
        {{"title", "&File"},
         {"actions", QStringList{"-", "action_load", "action_save", "action_save_as", "-", "action_load_message_log",
                                 "action_save_message_log", "action_save_message_log_as", "-",
                                 "action_apply_firmware_update", "actionExit"}}});
    // The same six actions as in the tool bar, in the same order. They are single shared objects,
    // so a checked state or a disabled entry shows in both places.
    row("menu_View", "QMenu",
        {{"title", "&View"},
         {"actions", QStringList{"actionMessages", "actionConfig", "actionSend", "actionGPS", "actionParser",
                                 "actionFileBrowser"}}});
    row("menu_Help", "QMenu", {{"title", "&Help"}, {"actions", QStringList{"action_about"}}});
    // A null tip means that nothing is asserted about tips. An action without its own tool tip
    // reports one derived from its text, so expecting an empty string there would fail.
    const struct {
        const char *name, *text, *shortcut, *tip;
        bool checkable;
    } actions[] = {
        {"action_load", "&Load Configuration ...", "", nullptr, false},
        {"action_save", "&Save Configuration", "", nullptr, false},
        {"action_save_as", "Save Configuration &As ...", "", nullptr, false},
        {"action_load_message_log", "Load &Message Log ...", "Ctrl+O", nullptr, false},
        {"action_save_message_log", "Sa&ve Message Log", "Ctrl+S", nullptr, false},
        {"action_save_message_log_as", "Sav&e Message Log As ...", "", nullptr, false},
        {"action_apply_firmware_update", "Apply Firmware Update ...", "Ctrl+U", nullptr, false},
        {"actionExit", "E&xit", "Ctrl+Q", "Exit", false},
        {"actionMessages", "&Messages", "Ctrl+E", "View Messages", true},
        {"actionConfig", "&Configuration", "Ctrl+C", "Device Configuration", true},
        {"actionSend", "&Transmit", "", nullptr, true},
        {"actionGPS", "&GPS Information", "", nullptr, true},
        {"actionParser", "Message &Parser", "", nullptr, true},
        {"actionFileBrowser", "File Browser", "", nullptr, true},
        {"action_about", "&About Varnot...", "", nullptr, false},
    };
    for (const auto &a : actions) {
        // An empty shortcut is checked as well, so a key sequence added to such an action in the
        // layout fails the row. No action may be checked in the layout, including the checkable
        // ones.
        Props p{{"text", a.text}, {"shortcut", a.shortcut}, {"checkable", a.checkable}, {"checked", false}};
        if (a.tip) {
            // Where a tip is given, the tool tip and the status bar tip must carry the same words.
            p.insert("toolTip", a.tip);
            p.insert("statusTip", a.tip);
        }
        row(a.name, "QAction", p);
    }
}

// Finds the object named by the row's tag, then walks the expectations. Each branch either obtains
// a value for the shared comparison at the end or does its own check and continues with the next
// key.
void TstUiLayout::objects()
{
    QFETCH(QString, cls);
    QFETCH(Props, props);
    const QString name = QString::fromLatin1(QTest::currentDataTag());
    // findChild searches only below the window, so the window itself has to be picked by name.
    QObject *o = name == QLatin1String("MainWindow") ? win.get() : win->findChild<QObject *>(name);
    QVERIFY2(o, qPrintable(name));
    // The exact class is required, not a base class: a QTableWidget where the row says QTableView
    // fails, although it inherits from it.
    QCOMPARE(QString::fromLatin1(o->metaObject()->className()), cls);
    // Lookups by name would be ambiguous with duplicates, so exactly one match is allowed. For the
    // window the count is 0, as it is not its own child and no child may reuse its name.
    QCOMPARE(win->findChildren<QObject *>(name).size(), name == QLatin1String("MainWindow") ? 0 : 1);

    for (auto it = props.cbegin(); it != props.cend(); ++it) {
        const QString &key = it.key();
        const QVariant &want = it.value();
        QVariant got;
        if (key == QLatin1String("items")) {
            auto *c = qobject_cast<QComboBox *>(o);
            QStringList l;
            for (int i = 0; i < c->count(); ++i)
                l.append(c->itemText(i));
            got = l;
        } else if (key == QLatin1String("columns")) {
            got = header_labels(qobject_cast<QTableWidget *>(o));
        } else if (key.startsWith(QLatin1String("hdr."))) {
            // The part after the four characters of "hdr." is a property of the horizontal header:
            // "hdr.minimumSectionSize" reads minimumSectionSize.
            got = qobject_cast<QTableView *>(o)->horizontalHeader()->property(qPrintable(key.mid(4)));
        } else if (key == QLatin1String("actions")) {
            got = action_names(qobject_cast<QWidget *>(o));
        } else if (key == QLatin1String("shortcut")) {
            // toString() uses the portable format by default, so "Ctrl+O" compares equal on
            // platforms that display shortcuts differently.
            got = qobject_cast<QAction *>(o)->shortcut().toString();
        } else if (key == QLatin1String("styleSheet~")) {
            const QString ss = o->property("styleSheet").toString();
            for (const QString &part : want.toStringList())
                QVERIFY2(ss.contains(part), qPrintable(key + QLatin1Char(' ') + part));
            // Each fragment has been verified by now, and the shared comparison would wrongly
            // demand the complete style sheet.
            continue;
        } else if (key == QLatin1String("parent")) {
            // the named container the object sits in
            QObject *p = o->parent();
            bool found = false;
            // Climbs through all ancestors, because layouts and unnamed or internal widgets may
            // lie in between. Any enclosing container therefore satisfies the row, not just the
            // direct parent.
            for (; p; p = p->parent()) {
                if (p->objectName() == want.toString()) {
                    found = true;
                    break;
                }
            }
            QVERIFY2(found, qPrintable(QStringLiteral("%1 not inside %2").arg(name, want.toString())));
            continue;
        } else if (key == QLatin1String("stackIndex")) {
            // indexOf gives -1 for a widget that is not a page of the stack, which cannot match an
            // expected index.
            got = win->findChild<QStackedWidget *>("sw_main")->indexOf(qobject_cast<QWidget *>(o));
        } else if (key == QLatin1String("tabOf")) {
            // Only a helper for the tab keys; there is nothing to compare.
            continue;
        } else if (key == QLatin1String("tabIndex") || key == QLatin1String("tabTitle")) {
            // The tab widget comes from the same row, so every row with "tabIndex" or "tabTitle"
            // must also carry "tabOf".
            auto *tw = win->findChild<QTabWidget *>(props.value("tabOf").toString());
            const int idx = tw->indexOf(qobject_cast<QWidget *>(o));
            got = key == QLatin1String("tabIndex") ? QVariant(idx) : QVariant(tw->tabText(idx));
        } else if (key == QLatin1String("area")) {
            got = int(win->toolBarArea(qobject_cast<QToolBar *>(o)));
        } else if (key == QLatin1String("rowCount") && qobject_cast<QFormLayout *>(o)) {
            // A form layout offers rowCount() as a plain method, not as a property. Table widgets
            // do have the property, so for them the key falls through to the last branch.
            got = qobject_cast<QFormLayout *>(o)->rowCount();
        } else {
            got = o->property(qPrintable(key));
            // property() returns an invalid variant for an unknown name. Failing here reports a
            // mistyped key as such, not as a wrong value.
            QVERIFY2(got.isValid(), qPrintable(QStringLiteral("%1 has no property %2").arg(name, key)));
        }
        // A value that converts to int but not to a string takes this step through int, so that
        // the conversion below can still turn it into the wanted string.
        if (want.typeId() == QMetaType::QString && got.typeId() != QMetaType::QString && got.canConvert<int>()
            && !got.canConvert<QString>())
            got = got.toInt();
        // Enum properties arrive as their own type while the rows store plain ints. Converting to
        // the wanted type first makes frameShape, for example, comparable with
        // int(QFrame::NoFrame).
        if (got.typeId() != want.typeId() && got.canConvert(want.metaType()))
            got.convert(want.metaType());
        QVERIFY2(got == want, qPrintable(QStringLiteral("%1.%2: got '%3', want '%4'")
                                             .arg(name, key, got.toString(), want.toString())));
    }
}

// Covers fixed captions by their text and the container they appear in, without relying on the
// labels' object names. Texts are compared character for character, so the trailing space in
// "Device: " counts, and a wording change in the layout has to be repeated here.
void TstUiLayout::captions_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("text");
    const struct {
        const char *container, *text;
    } rows[] = {
        {"frm_device_status", "Device: "},
        {"frm_device_status", "IP:"},
        {"stackedWidgetPage1", "Message Time"},
        {"stackedWidgetPage1", "AirLink Size"},
        {"stackedWidgetPage1", "Decoding IND"},
        {"stackedWidgetPage1", "Decoding Agency"},
        {"stackedWidgetPage1", "FEC Mode"},
        {"stackedWidgetPage1", "Corrected Symbols Per Blk"},
        {"stackedWidgetPage1", "Message Type (Port)"},
        {"stackedWidgetPage1", "Noise Level"},
        {"stackedWidgetPage1", "Payload"},
        {"tab", "IND Control"},
        {"grp_encryption", "Stored EMIDs"},
        {"grp_encryption", "Addresses with Encryption Keys:"},
        {"tab_cn", "Overvane Status:"},
        {"tab_6", "The Send Message button will cause the attached device to transmit a single message,  either a "
                  "General Sensor Report or a SET message.  If requested, the application layer test flag will be "
                  "set. The application PDU ID will increment with each message sent. The contents of the "
                  "application layer PDU to be transmitted are displayed below. Optionally, set a desination "
                  "address to be included."},
        {"tab_6", "Message Type"},
        {"tab_6", "Sensor ID"},
        {"tab_6", "Format"},
        {"tab_6", "Value"},
        {"tab_6", "Length"},
        {"tab_6", "APDU"},
        {"tab_6", "Control"},
        {"tab_6", "Time Stamp"},
        {"tab_6", "Report Type"},
        {"tab_6", "Report Length"},
        {"tab_6", "Format/Length"},
        {"tab_6", "MANT Configutation"},
        {"tab_6", "Destination Address"},
        {"tab_7", "The Send Status button will cause the attached device to immediately enqueue a status report "
                  "for transmission. The values of the status fields are displayed below. These fields do not "
                  "automatically update; press the refresh button to see current values."},
        {"btn_status_refresh", "Clock Status"},
        {"btn_status_refresh", "IND Temperature"},
        {"btn_status_refresh", "Battery Voltage"},
        {"btn_status_refresh", "Messages Received"},
        {"btn_status_refresh", "Messages Sent"},
        {"btn_status_refresh", "Warnings and Errors"},
        {"page", "Clock Status"},
        {"page", "GPS Status"},
        {"page", "Fix Type"},
        {"page", "Satellites Used"},
        {"page", "Leap Seconds"},
        {"page", "Time (UTC)"},
        {"page", "Time (local)"},
        {"page", "GPS Signal Strength (dB-Hz)"},
        {"page", "Clock Control"},
        {"page_2", "Enter an API2 Binary Message or P Message"},
        {"page_2", "Parsed Output (API2 Format anad Details)"},
        {"page_4", "Local Directory:"},
    };
    // The tag only identifies the row in the test log, so the text is cut to 40 characters there;
    // the full text travels in the column. The container in front keeps apart captions such as
    // "Clock Status", which occurs in two of them.
    for (const auto &r : rows)
        QTest::newRow(QByteArray(r.container) + ": " + QByteArray(r.text).left(40))
            << QString::fromLatin1(r.container) << QString::fromLatin1(r.text);
}

void TstUiLayout::captions()
{
    QFETCH(QString, container);
    QFETCH(QString, text);
    // A missing container is reported by the next check, separately from a missing caption.
    QWidget *c = win->findChild<QWidget *>(container);
    QVERIFY(c);
    bool found = false;
    // The search is recursive, so a label inside a nested group box counts as part of the outer
    // container too.
    for (QLabel *l : c->findChildren<QLabel *>())
        found = found || l->text() == text;
    // A caption may equally be the title of a group box below the container. The container's own
    // title is not considered, since findChildren leaves out the object it is called on.
    for (QGroupBox *g : c->findChildren<QGroupBox *>())
        found = found || g->title() == text;
    QVERIFY2(found, qPrintable(text));
    // The one caption whose alignment matters as well. The flag is tested with a bit mask because
    // alignment() also holds the vertical part.
    if (text == QLatin1String("IP:")) {
        for (QLabel *l : c->findChildren<QLabel *>()) {
            if (l->text() == text)
                QVERIFY(l->alignment() & Qt::AlignRight);
        }
    }
}

// The test class is declared in a .cpp file, so the moc code for its slots has to be included at
// the end, after the full class definition.
QTEST_MAIN(TstUiLayout)
#include "tst_ui_layout.moc"
