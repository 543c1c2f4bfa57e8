// Resource loading: the built-in copies, the fallback files in the resource folder,
// the failures when neither is there, and the document-folder helpers.
#include <QImageReader>
#include <QMainWindow>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "app/embedded_resources.h"

namespace {
const QString SOURCE_DIR = QStringLiteral(VARNOLT_RESOURCE_DIR);
const QStringList ALL{"mainwindow.ui", "kvs-logo-w-name-blue.png", "Varnolt.ico", "config-tlvs.csv"};

void copy_resources(const QString &to, const QStringList &names)
{
    for (const QString &n : names)
        QVERIFY(QFile::copy(SOURCE_DIR + QLatin1Char('/') + n, to + QLatin1Char('/') + n));
}

void write_file(const QString &path, const QByteArray &data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}
} // namespace

class TstResources : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void icon_format()
    {
        QVERIFY(QImageReader::supportedImageFormats().contains("ico"));
        QImageReader r(SOURCE_DIR + QStringLiteral("/Varnolt.ico"), "ico");
        QCOMPARE(r.imageCount(), 1);
        const QImage img = r.read();
        QCOMPARE(img.size(), QSize(128, 128));
        QVERIFY(img.hasAlphaChannel());
        QFile f(SOURCE_DIR + QStringLiteral("/Varnolt.ico"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray b = f.readAll();
        // icon directory: one image, 32 bits per pixel
        QCOMPARE(b.mid(0, 6), QByteArray("\0\0\1\0\1\0", 6));
        QCOMPARE(quint8(b[6]), quint8(128));
        QCOMPARE(quint8(b[12]), quint8(32));
    }

    void logo_format()
    {
        QImageReader r(SOURCE_DIR + QStringLiteral("/kvs-logo-w-name-blue.png"));
        QCOMPARE(r.format(), QByteArray("png"));
        const QImage img = r.read();
        QCOMPARE(img.size(), QSize(122, 181));
        QVERIFY(img.hasAlphaChannel());
        QCOMPARE(img.depth(), 32);
    }

    // The built-in copies are used even when junk files of the same names lie in the
    // resource folder.
    void embedded_ignores_fallback_files()
    {
        QTemporaryDir dir;
        for (const QString &n : ALL)
            write_file(dir.filePath(n), "junk");
        const Resources res = Resources::detect(dir.path());
        QVERIFY(res.embedded());
        std::unique_ptr<QMainWindow> w(res.load_main_window(dir.path()));
        QCOMPARE(w->objectName(), QString("MainWindow"));
        QCOMPARE(res.load_kvs_logo().size(), QSize(122, 181));
        QVERIFY(res.load_app_icon().availableSizes().contains(QSize(128, 128)));
        const QString text = res.open_config_tlvs()->readAll();
        QVERIFY(text.startsWith("description,category,"));
        QCOMPARE(text.count("\r\n"), 70); // line ends as stored
    }

    void fallback_files()
    {
        QTemporaryDir dir;
        copy_resources(dir.path(), ALL);
        const Resources res(false, dir.path());
        std::unique_ptr<QMainWindow> w(res.load_main_window(dir.path()));
        QCOMPARE(w->windowTitle(), QString("Varnolt"));
        // the layout's relative icon name is found in the working folder given
        QVERIFY(!w->windowIcon().isNull());
        QCOMPARE(res.load_kvs_logo().size(), QSize(122, 181));
        QVERIFY(!res.load_app_icon().isNull());
        const QString text = res.open_config_tlvs()->readAll();
        QVERIFY(text.startsWith("description,category,"));
        QCOMPARE(text.count('\r'), 0); // CR LF read as a line end
        QCOMPARE(text.count('\n'), 70);
    }

    void fallback_missing()
    {
        QTemporaryDir dir;
        const Resources res(false, dir.path());
        try {
            delete res.load_main_window(dir.path());
            QFAIL("no error");
        } catch (const ResourceError &e) {
            QCOMPARE(QString(e.what()), QString("Failed to load main window UI."));
        }
        QVERIFY(res.load_kvs_logo().isNull());
        QVERIFY(res.load_app_icon().isNull() || res.load_app_icon().availableSizes().isEmpty());
        try {
            res.open_config_tlvs();
            QFAIL("no error");
        } catch (const ResourceError &e) {
            QVERIFY(QString(e.what()).contains("config-tlvs.csv"));
        }
    }

    void fallback_layout_not_a_window_data()
    {
        QTest::addColumn<QByteArray>("ui");
        QTest::newRow("not xml") << QByteArray("junk");
        QTest::newRow("a widget, not a main window")
            << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ui version=\"4.0\"><class>W</class>"
                          "<widget class=\"QWidget\" name=\"W\"/></ui>\r\n");
    }
    void fallback_layout_not_a_window()
    {
        QFETCH(QByteArray, ui);
        QTemporaryDir dir;
        write_file(dir.filePath("mainwindow.ui"), ui);
        QVERIFY_THROWS_EXCEPTION(ResourceError, delete Resources(false, dir.path()).load_main_window(dir.path()));
    }

    // The program built without its resources, started from a folder holding some of
    // the fallback files.
    void program_without_resources_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList() << QByteArray() << "Failed to load main window UI.";
        QTest::newRow("no table") << QStringList{"mainwindow.ui", "Varnolt.ico", "kvs-logo-w-name-blue.png"}
                                  << QByteArray() << "config-tlvs.csv";
        QTest::newRow("bad table") << QStringList{"mainwindow.ui"}
                                   << QByteArray("description,category,options,var,tlv_type,size,min,max,default,type,no_getter,"
                                                 "no_setter,array size,array index,notes,first_supported_version\r\n"
                                                 "X,radio,,x,abc,1,0,1,0,uint8_t\r\n")
                                   << "Invalid tlv_type for x";
    }
    void program_without_resources()
    {
        QFETCH(QStringList, files);
        QFETCH(QByteArray, csv);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString exe = dir.filePath("varnolt");
        QVERIFY(QFile::copy(QStringLiteral(VARNOLT_BARE_EXE), exe));
        copy_resources(dir.path(), files);
        if (!csv.isEmpty())
            write_file(dir.filePath("config-tlvs.csv"), csv);
        QProcess p;
        p.setProgram(exe);
        p.setWorkingDirectory(QDir::tempPath());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start();
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(error), qPrintable(err));
    }

    void document_dirs()
    {
        QTemporaryDir home;
        const QByteArray old_home = qgetenv("HOME"), old_cfg = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
        const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QVERIFY(docs.startsWith(home.path()));

        const QString base = default_document_dir();
        QCOMPARE(base, QDir(docs).filePath("Varnolt"));
        QVERIFY(QFileInfo(base).isDir());
        // a bare file name has no folder part: the default folder, created
        const QString configs = current_or_default_dir("settings.cfg", {"Configs"});
        QCOMPARE(configs, QDir(docs).filePath("Varnolt/Configs"));
        QVERIFY(QFileInfo(configs).isDir());
        const QString logs = current_or_default_dir(QString(), {"Message Logs"});
        QCOMPARE(logs, QDir(docs).filePath("Varnolt/Message Logs"));
        QVERIFY(QFileInfo(logs).isDir());
        // the folder of a file last used is returned as it is, even when gone
        const QString gone = home.filePath("gone/sub");
        QCOMPARE(current_or_default_dir(gone + "/x.cfg", {"Configs"}), gone);
        QVERIFY(!QFileInfo::exists(gone));
        // a file in the root folder has an empty folder part
        QCOMPARE(current_or_default_dir("/x.cfg", {"Configs"}), configs);

        // a documents folder that cannot be created is an error for the caller
        write_file(QDir(base).filePath("Blocked"), "a file in the way");
        QVERIFY_THROWS_EXCEPTION(ResourceError, default_document_dir({"Blocked", "Configs"}));

        qputenv("HOME", old_home);
        qputenv("XDG_CONFIG_HOME", old_cfg);
    }
};

QTEST_MAIN(TstResources)
#include "tst_resources.moc"
