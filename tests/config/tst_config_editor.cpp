// The configuration editor as a whole: the page's widgets it requires, the
// wiring of the page's buttons (once, whatever the number of calls), and
// handlers that keep their failures inside.
#include <QtTest>

#include <QAction>
#include <QPushButton>
#include <QToolButton>

#include "editor_fixture.h"

namespace {

// A key manager whose every operation fails.
class FailingKeyManager : public ConfigKeyManager {
public:
    // All five overrides throw the same std::runtime_error, so a handler fails at its first call
    // into the key manager, whichever operation that is.
    void on_write() override { throw std::runtime_error("key table unavailable"); }
    void on_restore_defaults() override { throw std::runtime_error("key table unavailable"); }
    bool has_gp_key() override { throw std::runtime_error("key table unavailable"); }
    QString get_save_string() override { throw std::runtime_error("key table unavailable"); }
    void from_save_string(const QString &) override { throw std::runtime_error("key table unavailable"); }
};

} // namespace

class TstConfigEditor : public QObject {
    Q_OBJECT
    APIMonitor api; // never connected

private Q_SLOTS:
    void missing_widgets_data();
    void missing_widgets();
    void wired_once();
    void handler_failures_stay_inside();
};

void TstConfigEditor::missing_widgets_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("status label") << "lbl_config_status";
    QTest::newRow("write button") << "btn_write";
    QTest::newRow("second table") << "tbl_addr_1";
    QTest::newRow("its sort button") << "btn_addr_1_sort";
    QTest::newRow("group box") << "grp_radio";
    QTest::newRow("form layout") << "frm_serial_2";
    QTest::newRow("load action") << "action_load";
}

void TstConfigEditor::missing_widgets()
{
    QFETCH(QString, name);
    // The keys must match the names in missing_widgets_data(). For an unknown key value() gives an
    // empty std::function, and calling it throws std::bad_function_call outside the try block
    // below.
    const QHash<QString, std::function<void(ConfigWidgets &)>> drop{
        {"lbl_config_status", [](ConfigWidgets &w) { w.lbl_config_status = nullptr; }},
        {"btn_write", [](ConfigWidgets &w) { w.btn_write = nullptr; }},
        {"tbl_addr_1", [](ConfigWidgets &w) { w.addr[1].table = nullptr; }},
        {"btn_addr_1_sort", [](ConfigWidgets &w) { w.addr[1].sort = nullptr; }},
        {"grp_radio", [](ConfigWidgets &w) { w.groups[QStringLiteral("radio")].box = nullptr; }},
        {"frm_serial_2", [](ConfigWidgets &w) { w.groups[QStringLiteral("serial_2")].form = nullptr; }},
        {"action_load", [](ConfigWidgets &w) { w.action_load = nullptr; }},
    };
    EditorFixture f(api);
    ConfigWidgets w = config_page_widgets(f.ui);
    // The page is complete before one pointer is cleared, so the error that follows can come from
    // that pointer alone.
    QVERIFY(w.missing().isEmpty());
    drop.value(name)(w);
    CfgData cfg_data;
    VarToTlvType var_to_tlv_type;
    WidgetMap widget_map;
    DeviceConfig device_config;
    QSet<QString> verifications;
    QString current_filename;
    QTimer verification_timer;
    const ConfigTables tables{cfg_data,      var_to_tlv_type,  widget_map,        device_config,
                              verifications, current_filename, verification_timer};
    try {
        ConfigEditor e(w, api, f.prompts, tables, {});
        QFAIL("the editor took a page that lacks a widget");
    } catch (const std::runtime_error &e) {
        // Comparing the whole text also shows that just one widget is named: with btn_write
        // cleared it must read "Configuration page lacks: btn_write".
        QCOMPARE(QString::fromUtf8(e.what()), "Configuration page lacks: " + name);
    }
}

void TstConfigEditor::wired_once()
{
    EditorFixture f(api);
    f.editor->connect_config_slots(); // the fixture has wired the page already
    f.find<QToolButton>("btn_addr_0_add_row")->click();
    // A second connection would run the add-row handler twice for this one click and leave more
    // than one row.
    QCOMPARE(f.rows(0), QStringList{"1-1"});
    f.find<QAction>("action_load")->trigger();
    // Each request for a file adds an entry, so a doubly wired action would show up as two.
    QCOMPARE(f.shown("open").size(), 1);
}

void TstConfigEditor::handler_failures_stay_inside()
{
    EditorFixture f(api);
    FailingKeyManager keys;
    f.editor->set_key_manager(&keys);
    // 7 differs from the default 1000, so the text after the click tells whether the defaults
    // reached the form.
    f.w<QLineEdit>("mant_src_addr")->setText("7");
    f.find<QPushButton>("btn_restore_defaults")->click();
    // the form got the defaults before the key manager failed
    QCOMPARE(f.w<QLineEdit>("mant_src_addr")->text(), QString("1000"));
    // With a current file set, the save asks for no name and goes on to collect the content, where
    // the key manager throws.
    f.current_filename = f.dir.filePath("x.cfg");
    f.find<QAction>("action_save")->trigger();
    // The exception has to come before the target is created, or an empty or partial file would be
    // left behind.
    QVERIFY(!QFile::exists(f.current_filename));
    // Neither of the two failed clicks shows the user a box or a dialog.
    QVERIFY(f.shown().isEmpty());
}

QTEST_MAIN(TstConfigEditor)
#include "tst_config_editor.moc"
