// Reboot: the question, the request, the disconnect that follows; the about box.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

#include "link/app_version.h"
#include "link/tlv.h"
#include "tools_window.h"

namespace {
const QByteArray REBOOT = hex("41 4C 32 32 62 03 9B 6F 00");

// A device that ends the link as soon as it has taken the reboot request.
class RebootingTransport : public BreakableTransport {
public:
    void write(const QByteArray &data) override
    {
        BreakableTransport::write(data);
        if (data == REBOOT)
            push_status(ReadResult::Status::Eof);
    }
};
} // namespace

class TstRebootAbout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void reboot_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("asked"); // title, text
        QTest::addColumn<QList<QByteArray>>("frames");
        const QStringList question{"Reboot", "Reboot the attached device?"};
        QTest::newRow("Ok") << true << true << question << QList<QByteArray>{REBOOT};
        QTest::newRow("Cancel") << true << false << question << QList<QByteArray>{};
        QTest::newRow("not connected") << false << true << QStringList{} << QList<QByteArray>{};
    }
    void reboot()
    {
        QFETCH(bool, connected);
        QFETCH(bool, ok);
        QFETCH(QStringList, asked);
        QFETCH(QList<QByteArray>, frames);
        ToolsWindow w;
        if (connected)
            QVERIFY(w.connect_device());
        w.prompts.answers = {ok};
        QVERIFY(w.ui().btn_reboot->isEnabled());
        w.ui().btn_reboot->click();
        QStringList shown;
        for (const ScriptedPrompts::Shown &s : w.prompts.shown)
            shown << s.title << s.text;
        QCOMPARE(shown, asked);
        if (!asked.isEmpty()) {
            // Ok and Cancel, neither of them the default, over the main window
            QCOMPARE(w.prompts.shown[0].kind, QString("confirm"));
            QCOMPARE(w.prompts.shown[0].default_button, QString("none"));
            QCOMPARE(w.prompts.shown[0].parent, w.ui().window);
        }
        QCOMPARE(w.sent(), frames);
        const bool disconnected = !connected || ok;
        QCOMPARE(w.ui().btn_connect->text(), QString(disconnected ? "Connect" : "Disconnect"));
        QCOMPARE(w.v->link().device_connected(), !disconnected);
        QCOMPARE(w.transport->closed(), connected && ok);
    }

    // A reboot request that cannot be sent is shown; the window stays as it was.
    void reboot_not_sent()
    {
        ToolsWindow w;
        QVERIFY(w.connect_device());
        w.transport->broken = true;
        w.prompts.answers = {true};
        w.ui().btn_reboot->click();
        QCOMPARE(w.prompts.shown.size(), 2);
        QCOMPARE(w.prompts.shown[1].kind, QString("warning"));
        QCOMPARE(w.prompts.shown[1].title, QString("API Error"));
        QCOMPARE(w.ui().btn_connect->text(), QString("Disconnect"));
    }

    // The device ends the link within the pause after the request: that end
    // was asked for, so no link error is shown; the next link's end is one again.
    void device_ends_the_link()
    {
        Timings t = ToolsWindow::shortened();
        t.tools.reboot_wait_ms = 300;
        ToolsWindow w(t);
        w.transport = std::make_shared<RebootingTransport>();
        QVERIFY(w.connect_device());
        w.prompts.answers = {true};
        w.ui().btn_reboot->click();
        QCOMPARE(w.sent(), QList<QByteArray>{REBOOT});
        QCOMPARE(w.ui().btn_connect->text(), QString("Connect"));
        QTest::qWait(200); // a report of the link's end would be delivered by now
        QCOMPARE(w.prompts.shown.size(), 1);
        QCOMPARE(w.prompts.shown[0].title, QString("Reboot"));

        w.transport = std::make_shared<BreakableTransport>();
        QVERIFY(w.connect_device());
        w.transport->push_status(Transport::ReadResult::Status::Eof);
        QTRY_COMPARE(w.prompts.shown.size(), 2);
        QCOMPARE(w.prompts.shown[1].title, QString("API Error"));
        QCOMPARE(w.ui().btn_connect->text(), QString("Connect"));
    }

    // The about box names the program, its version and only its own maker.
    void about()
    {
        ToolsWindow w;
        const VarnoltApp::Objects o = w.v->objects();
        bool checked = false;
        when_modal<QMessageBox>([&](QMessageBox *box) {
            QVERIFY(!box->parentWidget());
            QCOMPARE(box->windowTitle(), QString("About Varnolt"));
            QCOMPARE(box->text(), o.ABOUT_TEXT);
            const QStringList paragraphs = box->text().split("\n\n");
            QCOMPARE(paragraphs.size(), 3);
            QCOMPARE(paragraphs[0],
                     QString("Varnolt - Control and Configuration Software for Kelvane Studio's ALERT2 Devices"));
            const QString version = QString::fromLatin1(APP_VERSION).trimmed();
            QCOMPARE(paragraphs[1], "Version " + (version.isEmpty() ? QString("unknown") : version));
            QCOMPARE(paragraphs[2], QString("Copyright Kelvane Studio. All rights reserved."));
            QCOMPARE(box->iconPixmap().toImage(), o.kvs_pixmap.toImage());
            QCOMPARE(box->buttons().size(), 1);
            QCOMPARE(box->standardButton(box->buttons()[0]), QMessageBox::Ok);
            checked = true;
            box->accept();
        });
        w.ui().action_about->trigger();
        QVERIFY(checked);
        QVERIFY(w.prompts.shown.isEmpty());
    }
};

QTEST_MAIN(TstRebootAbout)
#include "tst_reboot_about.moc"
