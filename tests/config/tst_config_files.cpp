// Configuration files saved from the form and loaded into it: the round trip of
// every kind of value, the refusals of a save, bad files, and the file dialogs
// with Read From File / Revert.
#include <QtTest>

#include <QAction>
#include <QFile>
#include <QPushButton>

#include "config/widgets/crypted_password.h"
#include "editor_fixture.h"

namespace {

const QString CRYPT = QStringLiteral("$5$0123456789abcdef$Zn36wCiXtVKLQsl4EZaBU/Ag5FUHHzFRXevhCLkg7x/");

} // namespace

class TstConfigFiles : public QObject {
    Q_OBJECT
    APIMonitor api; // never connected
    // Replaced by init() before each test function and each data row, so form contents, current
    // file and recorded prompts do not carry over from one row to the next.
    std::unique_ptr<EditorFixture> f;

private Q_SLOTS:
    void init()
    {
        f = std::make_unique<EditorFixture>(api);
        // Gives the status a known text. A later "Modified" then shows that a load touched the
        // form, and the unchanged text shows that it did not.
        f->editor->set_local_copy_status(false, QStringLiteral("Not connected"));
    }
    void cleanup() { f.reset(); }

    void save_load_round_trip_data();
    void save_load_round_trip();
    void save_refusals_data();
    void save_refusals();
    void bad_files_data();
    void bad_files();
    void file_dialogs_and_revert();
};

void TstConfigFiles::save_load_round_trip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("single quote") << "it's";
    QTest::newRow("both quotes") << "say \"it's\"";
    QTest::newRow("backslashes") << "C:\\dir\\n";
    QTest::newRow("tab and line feed") << "a\tb\nc\r";
    QTest::newRow("ends in a semicolon") << "x = y;";
    // The literal is split because a hex escape takes in every hex digit that follows: in one
    // piece, \x07 would swallow the d and e of "del".
    QTest::newRow("control characters") << QString("bell\x07" "del\x7f");
    QTest::newRow("non-ASCII") << QString::fromUtf8("Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x98\x80");
    // Holds U+00A0 and U+2028, the no-break space and the line separator; the latter must not be
    // taken for the end of a line.
    QTest::newRow("non-printable above 7F") << QString::fromUtf8("nb\xc2\xa0sp\xe2\x80\xa8");
    QTest::newRow("empty") << "";
}

void TstConfigFiles::save_load_round_trip()
{
    QFETCH(QString, text);
    f->w<QLineEdit>("agency_id")->setText(text);
    // The added 2 makes the two fields differ, so values swapped between them would be noticed. In
    // the row "empty" this field still holds "2".
    f->w<QLineEdit>("ntp_server")->setText(text + "2");
    f->w<QLineEdit>("mant_src_addr")->setText("");           // saved as None
    f->w<QComboBox>("baud_rate_1")->setCurrentIndex(8);       // 115200
    // Index 1 and data 2 differ here, so mixing up the two on save or load would select the wrong
    // item or none.
    f->w<QComboBox>("serial_api_version_2")->setCurrentIndex(1); // data 2
    f->w<CryptedPassword>("network_password")->setText(CRYPT);
    // The rows are untidy on purpose: 9-7 runs backwards, the order is not ascending, and 2-2 lies
    // within 1-3.
    f->set_rows(0, {{"9", "7"}, {"1", "3"}, {"2", "2"}});
    // The prompts take their answer from this list, so the Save As dialog returns this path
    // without waiting for a user.
    f->prompts.file_names = {f->dir.filePath("round.cfg")};
    f->find<QAction>("action_save_as")->trigger();
    QVERIFY(f->shown().isEmpty());
    QCOMPARE(f->rows(0), (QStringList{"9-7", "1-3", "2-2"})); // the table stays as it was

    QFile file(f->dir.filePath("round.cfg"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // 84 variables, two lists and the keys make 87 lines with 86 line ends. In the row with a line
    // feed, the count also proves that the text was escaped.
    QCOMPARE(bytes.count('\n'), 84 + 2); // one line per variable and list; none after the keys
    // The save turns 9-7 into 7-9, drops 2-2 because 1-3 covers it, and sorts what is left: 1-3
    // and 7-9 become [1, 3, 7, 9].
    QVERIFY(bytes.contains("\naddr_list_0 = [1, 3, 7, 9];\naddr_list_1 = [];\nencryption_keys = '{}';"));
    QVERIFY(bytes.contains("\nmant_src_addr = None;\n"));
    // The file holds the rate itself and not 8, the item's index.
    QVERIFY(bytes.contains("\nbaud_rate_1 = 115200;\n"));
    QVERIFY(file.permissions() & QFileDevice::ReadOwner);
    // The file carries a password and keys, so neither the group nor others may read it.
    QVERIFY(!(file.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup)));

    // load into a fresh form
    EditorFixture g(api);
    g.prompts.file_names = {f->dir.filePath("round.cfg")};
    g.find<QAction>("action_load")->trigger();
    QCOMPARE(g.shown(), QStringList());
    QCOMPARE(g.w<QLineEdit>("agency_id")->text(), text);
    QCOMPARE(g.w<QLineEdit>("ntp_server")->text(), text + "2");
    QCOMPARE(g.w<QLineEdit>("mant_src_addr")->text(), QString());
    QCOMPARE(g.w<QComboBox>("baud_rate_1")->currentText(), QString("115200"));
    QCOMPARE(g.w<QComboBox>("serial_api_version_2")->currentText(), QString("API 2.0"));
    QCOMPARE(g.w<CryptedPassword>("network_password")->text(), CRYPT);
    // The fresh form shows the tidied pairs from the file, not the three rows typed into the first
    // form.
    QCOMPARE(g.rows(0), (QStringList{"1-3", "7-9"}));
    // Goes through all variables, so one that is written or read wrongly fails here even though no
    // line above names it.
    for (const QString &var : g.widget_map.keys())
        QCOMPARE(g.values().get_widget_value(var), f->values().get_widget_value(var));
    QCOMPARE(g.current_filename, f->dir.filePath("round.cfg"));
    QCOMPARE(g.find<QPushButton>("btn_revert")->text(), QString("Revert To 'round.cfg'"));
    // A save makes the file current but leaves the wording at "Read From"; the form that loaded
    // the file says "Revert To".
    QCOMPARE(f->find<QPushButton>("btn_revert")->text(), QString("Read From 'round.cfg'"));
    // Values from a file do not count as values read from a device.
    QVERIFY(g.device_config.isEmpty());
}

void TstConfigFiles::save_refusals_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("box");
    // A plus sign can begin a number, so it can stand in the field, but it does not read as one
    // when the form is saved.
    QTest::newRow("number field that does not read")
        << "plus" << "Save Failed: The configuration was not saved: the field Source Address holds '+', which is not a number.";
    QTest::newRow("address cell that is no number")
        << "cell" << "Save Failed: The configuration was not saved: Invalid range string: 5x-6";
    // The empty box text means that save_refusals() checks the beginning of the message and leaves
    // the system's reason open.
    QTest::newRow("unwritable folder") << "folder" << "";
}

void TstConfigFiles::save_refusals()
{
    QFETCH(QString, setup);
    QFETCH(QString, box);
    const QString path = f->dir.filePath("keep.cfg");
    {
        // The inner block closes the file at its end, which flushes the old content to disk before
        // the save is tried.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("agency_id = 'old';");
    }
    f->current_filename = path;
    if (setup == "plus")
        f->w<QLineEdit>("mant_src_addr")->setText("+");
    else if (setup == "cell")
        f->set_rows(1, {{"5x", "6"}});
    else
        f->current_filename = f->dir.filePath("no/such/folder/x.cfg");
    f->find<QAction>("action_save")->trigger();
    const QStringList shown = f->shown();
    QCOMPARE(shown.size(), 1);
    if (!box.isEmpty())
        QCOMPARE(shown[0], box);
    else
        QVERIFY2(shown[0].startsWith("Save Failed: The configuration was not saved: "), qPrintable(shown[0]));
    QFile old(path);
    QVERIFY(old.open(QIODevice::ReadOnly));
    // The old text must survive a refused save, so the values have to be checked before the target
    // is opened for writing.
    QCOMPARE(old.readAll(), QByteArray("agency_id = 'old';"));
}

void TstConfigFiles::bad_files_data()
{
    QTest::addColumn<QByteArray>("content"); // "<missing>": no such file
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("agency"); // agency_id afterwards
    QTest::addColumn<QStringList>("rows1");
    // "adopted": loaded whole; "partly": an entry could not be applied;
    // "unchanged": the file did not read, so the form, tables and status stay
    QTest::addColumn<QString>("outcome");
    const QStringList none;
    // The numbers are taken in pairs: 1-2 and 5-9. The fifth, 11, has no partner and is dropped
    // without a message.
    QTest::newRow("good, CR LF") << QByteArray("agency_id = 'A';\r\naddr_list_1 = [1, 2, 5, 9, 11];\r\n") << ""
                                 << "A" << QStringList{"1-2", "5-9"} << "adopted";
    QTest::newRow("missing semicolon on line 3")
        << QByteArray("agency_id = 'A';\nmant_src_addr = 5;\nagency_id = 'B'\naddr_list_1 = [1, 2];")
        << "Invalid Config File: Invalid data found in config file on line 3: Expected semicolon at the end of the line."
        << "NONE" << none << "unchanged";
    QTest::newRow("blank line") << QByteArray("agency_id = 'A';\n\nagency_id = 'B';")
                                << "Invalid Config File: Invalid data found in config file on line 2: Expected "
                                   "semicolon at the end of the line."
                                << "NONE" << none << "unchanged";
    QTest::newRow("undecodable line") << QByteArray("agency_id = 'A';\naddr_list_1 = [1, 2];\nagency_id = '\xff';")
                                      << "Invalid Config File: Invalid data found in config file on line 3: The line "
                                         "is not text in the system's encoding."
                                      << "NONE" << none << "unchanged";
    // The text ends after the line number because the rest depends on the path and the system;
    // bad_files() compares this row by its beginning.
    QTest::newRow("missing file") << QByteArray("<missing>") << "Invalid Config File: Invalid data found in config file on line 0: "
                                  << "NONE" << none << "unchanged";
    // A name the form does not know is passed over silently, and the file still counts as loaded
    // whole.
    QTest::newRow("misspelt name skipped") << QByteArray("agency_ident = 'X';\nagency_id = 'A';") << "" << "A" << none
                                           << "adopted";
    // The later entry wins. The second list replaces the first instead of adding to it, which
    // leaves 4-4 alone.
    QTest::newRow("name given twice") << QByteArray("agency_id = 'A';\naddr_list_1 = [1, 2];\nagency_id = 'B';\n"
                                                    "addr_list_1 = [4, 4];")
                                      << "" << "B" << QStringList{"4-4"} << "adopted";
    QTest::newRow("value none of the forms") << QByteArray("agency_id = 'A';\nmant_src_addr = 0x10;")
                                             << "Invalid Config File: Invalid data found in config file on line 2: "
                                                "Invalid value: 0x10"
                                             << "NONE" << none << "unchanged";
    // The file reads, but fec_mode has items for 0 to 2 and none for 7. Applying stops there: 'A'
    // is already in the form and stays, while 'B' and the list are not applied.
    QTest::newRow("value the widget cannot take")
        << QByteArray("agency_id = 'A';\nfec_mode = 7;\nagency_id = 'B';\naddr_list_1 = [1, 2];")
        << "Invalid Config File: Unable to apply fec_mode = 7 from the config file: Invalid value for widget fec_mode: "
           "7\nThe entries after it were not applied."
        << "A" << none << "partly";
    // The selection goes by the number behind an item, so a text is refused. As this is the first
    // entry, agency_id keeps its default.
    QTest::newRow("text for a selection list")
        << QByteArray("fec_mode = 'High';\nagency_id = 'B';")
        << "Invalid Config File: Unable to apply fec_mode = 'High' from the config file: Invalid value for widget "
           "fec_mode: 'High'\nThe entries after it were not applied."
        << "NONE" << none << "partly";
    QTest::newRow("list for a text") << QByteArray("agency_id = [1];")
                                     << "Invalid Config File: Unable to apply agency_id = [1] from the config file: "
                                        "Invalid value for a text field: [1]\nThe entries after it were not applied."
                                     << "NONE" << none << "partly";
}

void TstConfigFiles::bad_files()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, box);
    QFETCH(QString, agency);
    QFETCH(QStringList, rows1);
    QFETCH(QString, outcome);
    const QString path = f->dir.filePath("in.cfg");
    if (content != "<missing>") {
        // The file object lives in this block alone, so it is closed and flushed before the load
        // reads the path.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // The name is a marker and no such file is created. It shows afterwards whether the loaded
    // file became the current one.
    f->current_filename = f->dir.filePath("earlier.cfg");
    // This row tells the outcomes apart: it stays if the file did not read and is gone if loading
    // began.
    f->set_rows(0, {{"3", "3"}});
    f->editor->files()._load_file(path);
    const QStringList shown = f->shown();
    if (box.isEmpty())
        QCOMPARE(shown, QStringList());
    else if (content == "<missing>")
        QVERIFY2(shown.size() == 1 && shown[0].startsWith(box), qPrintable(shown.join('\n')));
    else
        QCOMPARE(shown, QStringList{box});
    const bool unchanged = outcome == "unchanged";
    const bool adopted = outcome == "adopted";
    QCOMPARE(f->w<QLineEdit>("agency_id")->text(), agency);
    // a file that reads is loaded into emptied tables
    QCOMPARE(f->rows(0), unchanged ? QStringList{"3-3"} : QStringList());
    QCOMPARE(f->rows(1), rows1);
    // A partly applied file also counts as a modification, since some of its entries may be in the
    // form by now.
    QCOMPARE(f->status(), unchanged ? QString("Not connected") : QString("Modified"));
    // Only a file loaded whole becomes current. After a partial load the form does not match the
    // file, so a later save must not go to it by default.
    QCOMPARE(f->current_filename, adopted ? path : f->dir.filePath("earlier.cfg"));
    QCOMPARE(f->find<QPushButton>("btn_revert")->text(),
             adopted ? QString("Revert To 'in.cfg'") : QString("Read From File..."));
}

void TstConfigFiles::file_dialogs_and_revert()
{
    // Revert without a current file asks for one; cancelling changes nothing.
    f->find<QPushButton>("btn_revert")->click();
    QCOMPARE(f->shown("open"), QStringList{"Config File to Load...: "});
    QCOMPARE(f->status(), QString("Not connected"));

    // Save without a current file goes through Save As.
    f->prompts.file_names = {f->dir.filePath("a.cfg")};
    f->find<QAction>("action_save")->trigger();
    QCOMPARE(f->shown("save"), QStringList{"Config File to Save...: "});
    // The chosen name is kept, so the next save or revert need not ask.
    QCOMPARE(f->current_filename, f->dir.filePath("a.cfg"));
    QVERIFY(QFile::exists(f->dir.filePath("a.cfg")));
    QCOMPARE(f->status(), QString("Not connected")); // a save leaves the status

    // Revert reloads the current file without asking.
    f->w<QLineEdit>("agency_id")->setText("changed");
    f->find<QPushButton>("btn_revert")->click();
    // The one entry is the cancelled dialog from the start; a second would mean that the revert
    // had asked.
    QCOMPARE(f->shown("open").size(), 1);
    QCOMPARE(f->w<QLineEdit>("agency_id")->text(), QString("NONE"));
    QCOMPARE(f->find<QPushButton>("btn_revert")->text(), QString("Revert To 'a.cfg'"));
}

QTEST_MAIN(TstConfigFiles)
#include "tst_config_files.moc"
