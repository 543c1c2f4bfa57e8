// The firmware update: byte counts as text, the file check, the wait for the
// high serial rate, the progress dialog driven by the upload's events (the end
// only on the device's acceptance of the last block), cancel, and the link
// closed only after the upload has stopped. The lower layer runs against
// fakes; the dialog against the real upload with a fake link.
#include <QApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <climits>

#include "files/file_fixture.h"
#include "support/scripted_prompts.h"
#include "tools/firmware_update.h"
#include "tools/widgets/firmware_dialog.h"

namespace {

// Everything the update does to the program around it, in one log.
struct Log {
    QStringList lines;
    qint64 clock = 0;
};

class FakeTarget : public FirmwareTarget {
public:
    explicit FakeTarget(Log &log) : log(log) {}
    std::optional<qint64> start_put(const QString &, const QString &dest, PutCallback cb) override
    {
        log.lines.append(QStringLiteral("put %1 at %2 ms").arg(dest).arg(log.clock));
        callback = std::move(cb);
        return put_result;
    }
    void cancel_put() override { log.lines.append("cancel"); }
    void stop_put() override { log.lines.append("stop upload"); }
    void set_high_speed(bool s) override
    {
        log.lines.append(QStringLiteral("high %1").arg(int(s)));
        if (s && !asked_at)
            asked_at = log.clock;
    }
    std::optional<bool> port_high_speed() const override
    {
        if (gone_after && asked_at && log.clock >= *asked_at + *gone_after)
            return std::nullopt;
        if (!serial)
            return std::nullopt;
        if (high_at_start)
            return true;
        return switch_after && asked_at && log.clock >= *asked_at + *switch_after;
    }
    bool file_browser_shown() const override { return browser_page; }
    void disconnect() override { log.lines.append("disconnect"); }

    Log &log;
    bool serial = true, high_at_start = false, browser_page = false;
    std::optional<int> switch_after, gone_after; // ms after the request
    std::optional<qint64> asked_at;
    std::optional<qint64> put_result = 5000;
    PutCallback callback;
};

class FakeDialogs : public FirmwareView {
public:
    explicit FakeDialogs(Log &log) : log(log) {}
    QString choose_file() override { return file; }
    void warning(const QString &title, const QString &text) override { log.lines.append("warning " + title + " | " + text); }
    void information(const QString &title, const QString &) override { log.lines.append("information " + title); }
    void open_progress(qint64 maximum, std::function<void()> cb) override
    {
        log.lines.append(QStringLiteral("open 0..%1").arg(maximum));
        on_cancel = std::move(cb);
    }
    void show_progress_dialog(qint64 maximum) override { log.lines.append(QStringLiteral("show 0..%1").arg(maximum)); }
    void set_progress(qint64 value, const QString &text) override
    {
        log.lines.append(QStringLiteral("progress %1 \"%2\"").arg(value).arg(text));
    }
    void close_progress() override { log.lines.append("close"); }

    Log &log;
    QString file;
    std::function<void()> on_cancel;
};

std::unique_ptr<FileTimer> fake_timer(FakeTimer *&out)
{
    auto t = std::make_unique<FakeTimer>();
    out = t.get();
    return t;
}

struct Lower {
    Lower(FirmwareTimings t = {})
        : target(log), view(log), update(target, view, t, fake_timer(timer), [this] { return log.clock; })
    {
        QVERIFY(tmp.isValid());
        view.file = tmp.filePath("fw-1.6.0.gpg");
        write(5000);
    }
    void write(qint64 size)
    {
        QFile f(view.file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(size));
    }
    // "p4096", "c5000", "f", or "cancel" (the dialog's button).
    void play(const QStringList &steps)
    {
        for (const QString &s : steps) {
            if (s == "cancel")
                view.on_cancel();
            else if (s == "f")
                target.callback({PutEvent::Failed, -2});
            else
                target.callback({s[0] == 'p' ? PutEvent::Progress : PutEvent::Completed, s.mid(1).toLongLong()});
        }
    }
    // Lets the wait's timer run out, time after time, while it runs.
    void settle()
    {
        while (timer->running) {
            timer->running = false;
            log.clock += timer->interval;
            timer->on_timeout();
        }
    }
    QTemporaryDir tmp;
    Log log;
    FakeTarget target;
    FakeDialogs view;
    FakeTimer *timer = nullptr;
    FirmwareUpdate update;
};

// A firmware file of n bytes in dir; empty when it cannot be written.
QString write_firmware(const QTemporaryDir &dir, qint64 n)
{
    const QString path = dir.filePath("fw.gpg");
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(QByteArray(n, 'x')) == n ? path : QString();
}

const QStringList STARTED{"open 0..5000", "high 1", "put fw-1.6.0.gpg at 0 ms", "show 0..5000"};
const QString FSO = QStringLiteral("File System Operation");

} // namespace

class TstFirmwareUpdate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void humanbytes_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << 0.0 << "0.0 Bytes";
        QTest::newRow("1") << 1.0 << "1.0 Byte";
        QTest::newRow("2") << 2.0 << "2.0 Bytes";
        QTest::newRow("1023") << 1023.0 << "1023.0 Bytes";
        QTest::newRow("1024") << 1024.0 << "1.0 KB";
        QTest::newRow("1280, a tie") << 1280.0 << "1.2 KB";
        QTest::newRow("1536") << 1536.0 << "1.5 KB";
        QTest::newRow("65536") << 65536.0 << "64.0 KB";
        QTest::newRow("1048575") << 1048575.0 << "1024.0 KB";
        QTest::newRow("1048576") << 1048576.0 << "1.0 MB";
        QTest::newRow("1500000") << 1500000.0 << "1.4 MB";
        QTest::newRow("5000000") << 5000000.0 << "4.8 MB";
        QTest::newRow("1073741824") << 1073741824.0 << "1.0 GB";
        QTest::newRow("1099511627776") << 1099511627776.0 << "1.0 TB";
    }
    void humanbytes()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(::humanbytes(bytes), text);
    }

    // No file, or one whose size is 0 or cannot be read: nothing else happens.
    void invalid_file_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QStringList>("log");
        const QStringList warned{"warning Invalid Firmware File | Failed to open firmware file. \n\nUpdate cannot "
                                 "proceed. Please verify that the file you selected is a valid firmware file."};
        QTest::newRow("dialog cancelled") << "cancelled" << QStringList{};
        QTest::newRow("empty file") << "empty" << warned;
        QTest::newRow("file gone") << "gone" << warned;
        QTest::newRow("a folder") << "folder" << warned;
    }
    void invalid_file()
    {
        QFETCH(QString, what);
        QFETCH(QStringList, log);
        Lower l;
        if (what == "cancelled")
            l.view.file.clear();
        else if (what == "empty")
            l.write(0);
        else if (what == "gone")
            QFile::remove(l.view.file);
        else
            l.view.file = l.tmp.path();
        l.update.on_update_firmware();
        QCOMPARE(l.log.lines, log);
    }

    // The upload starts once the port runs at the high rate, or after a
    // bounded wait; no wait at all where no switch was asked for.
    void rate_switch_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<int>("switch_after");
        QTest::addColumn<qint64>("put_at");
        QTest::newRow("SSH") << "ssh" << -1 << qint64(0);
        QTest::newRow("already high") << "high" << -1 << qint64(0);
        QTest::newRow("switched within the pause") << "serial" << 40 << qint64(250);
        QTest::newRow("switched late") << "serial" << 600 << qint64(600);
        QTest::newRow("switched at the last moment") << "serial" << 1995 << qint64(2000);
        QTest::newRow("never switched") << "serial" << -1 << qint64(2000);
    }
    void rate_switch()
    {
        QFETCH(QString, link);
        QFETCH(int, switch_after);
        QFETCH(qint64, put_at);
        Lower l;
        l.target.serial = link != "ssh";
        l.target.high_at_start = link == "high";
        if (switch_after >= 0)
            l.target.switch_after = switch_after;
        l.update.on_update_firmware();
        l.settle();
        QCOMPARE(l.log.lines, (QStringList{"open 0..5000", "high 1", QStringLiteral("put fw-1.6.0.gpg at %1 ms").arg(put_at),
                                           "show 0..5000"}));
    }

    // The serial port goes during the wait (the link ended, and says so): the
    // update ends without an upload or a message of its own.
    void link_gone_while_waiting_data()
    {
        QTest::addColumn<int>("gone_after");
        QTest::newRow("within the pause") << 100;
        QTest::newRow("after the pause") << 700;
    }
    void link_gone_while_waiting()
    {
        QFETCH(int, gone_after);
        Lower l;
        l.target.gone_after = gone_after;
        l.update.on_update_firmware();
        l.settle();
        QCOMPARE(l.log.lines, (QStringList{"open 0..5000", "high 1", "close"}));
        QVERIFY(!l.update.sending());
    }

    // The dialog's Cancel during the wait: no upload follows.
    void cancelled_while_waiting()
    {
        Lower l;
        l.update.on_update_firmware();
        l.log.clock += 100;
        l.view.on_cancel();
        l.settle();
        QCOMPARE(l.log.lines, (QStringList{"open 0..5000", "high 1", "close", "cancel", "high 0"}));
    }

    // The window's event loop runs while the update waits for the high rate:
    // something posted before the wait is handled before the upload starts.
    void window_answers_during_the_wait()
    {
        QWidget window;
        ScriptedPrompts prompts;
        QTemporaryDir tmp;
        const QString path = write_firmware(tmp, 100);
        QVERIFY(!path.isEmpty());
        prompts.file_names.append(path);
        struct Target : FirmwareTarget {
            QStringList log;
            bool *posted = nullptr;
            std::optional<qint64> start_put(const QString &, const QString &, PutCallback) override
            {
                log.append(*posted ? "put after the posted event" : "put before the posted event");
                return 100;
            }
            void cancel_put() override {}
            void stop_put() override {}
            void set_high_speed(bool s) override { log.append(QStringLiteral("high %1").arg(int(s))); }
            std::optional<bool> port_high_speed() const override { return false; } // never switches
            bool file_browser_shown() const override { return false; }
            void disconnect() override {}
        } target;
        bool posted = false;
        target.posted = &posted;
        FirmwareTimings t;
        t.switch_sleep_ms = 20;
        t.rate_wait_ms = 100;
        FirmwareUpdater fw(&window, prompts, target, t);
        QTimer::singleShot(0, [&] { posted = true; });
        fw.on_update_firmware();
        QTRY_COMPARE(target.log, (QStringList{"high 1", "put after the posted event"}));
    }

    // The dialog: a title, a range that holds any size the upload takes, and
    // gone (not hidden) once closed.
    void progress_dialog_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("5000 bytes") << qint64(5000);
        QTest::newRow("2 GiB") << qint64(0x80000000LL);
        QTest::newRow("just under 4 GiB") << qint64(0xFFFFFFFFLL);
    }
    void progress_dialog()
    {
        QFETCH(qint64, size);
        QWidget window;
        window.show();
        ScriptedPrompts prompts;
        FirmwareDialog d(&window, prompts);
        d.open_progress(size, [] {});
        d.show_progress_dialog(size);
        QPointer<QProgressDialog> dlg = d.firmware_progress();
        QVERIFY(dlg);
        QVERIFY(dlg->maximum() > 0);
        if (size <= INT_MAX)
            QCOMPARE(dlg->maximum(), int(size));
        d.set_progress(size / 2, "half");
        QVERIFY(qAbs(dlg->value() - dlg->maximum() / 2) <= 1);
        d.set_progress(size, "all");
        QCOMPARE(dlg->value(), dlg->maximum());
        QCOMPARE(dlg->windowTitle(), QString("Firmware Update"));
        d.close_progress();
        QTRY_VERIFY(!dlg);
        for (QWidget *w : QApplication::topLevelWidgets())
            QVERIFY(!qobject_cast<QProgressDialog *>(w));
    }

    // The upload's events against the dialog, the rate and the link.
    void events_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("browser_page");
        QTest::addColumn<QStringList>("log");
        const QStringList sent{"progress 4096 \"4.0 KB of 4.9 KB\"", "progress 5000 \"4.9 KB of 4.9 KB\""};
        const QStringList done{"close", "high 0", "stop upload", "disconnect", "information Firmware Update"};
        QTest::newRow("whole file") << QStringList{"p4096", "p5000", "c5000"} << false << sent + done;
        QTest::newRow("a block resent") << QStringList{"p4096", "p4096", "p5000", "c5000"} << false << sent + done;
        QTest::newRow("last block sent only") << QStringList{"p4096", "p5000"} << false << sent;
        QTest::newRow("last block resent") << QStringList{"p4096", "p5000", "p5000", "p5000"} << false << sent;
        QTest::newRow("last block resent, then accepted")
            << QStringList{"p4096", "p5000", "p5000", "c5000"} << false << sent + done;
        QTest::newRow("last block never accepted") << QStringList{"p4096", "p5000", "p5000", "f"} << false
                                                   << sent + QStringList{"close"};
        QTest::newRow("failed") << QStringList{"p4096", "f"} << false << QStringList{sent[0], "close"};
        QTest::newRow("nothing after the end")
            << QStringList{"p4096", "p5000", "c5000", "p5000", "c5000", "f", "cancel"} << false << sent + done;
        QTest::newRow("cancelled") << QStringList{"p4096", "cancel", "p5000", "c5000"} << false
                                   << QStringList{sent[0], "close", "cancel", "high 0"};
        QTest::newRow("cancelled on the File browser page")
            << QStringList{"p4096", "cancel"} << true << QStringList{sent[0], "close", "cancel", "high 1"};
        QTest::newRow("cancelled after a failure") << QStringList{"f", "cancel"} << false << QStringList{"close"};
    }
    void events()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, browser_page);
        QFETCH(QStringList, log);
        Lower l;
        l.target.serial = false;
        l.target.browser_page = browser_page;
        l.update.on_update_firmware();
        QCOMPARE(l.log.lines, STARTED);
        l.log.lines.clear();
        l.play(steps);
        QCOMPARE(l.log.lines, log);
    }

    // An upload that does not start (its warning is its own) closes the dialog
    // and leaves the rate to the page that shows.
    void upload_not_started_data()
    {
        QTest::addColumn<bool>("browser_page");
        QTest::newRow("elsewhere") << false;
        QTest::newRow("File browser page") << true;
    }
    void upload_not_started()
    {
        QFETCH(bool, browser_page);
        Lower l;
        l.target.serial = false;
        l.target.browser_page = browser_page;
        l.target.put_result = std::nullopt;
        l.update.on_update_firmware();
        QCOMPARE(l.log.lines, (QStringList{"open 0..5000", "high 1", "put fw-1.6.0.gpg at 0 ms", "close",
                                           QStringLiteral("high %1").arg(int(browser_page))}));
    }

    // The window's dialog on the real upload, the device's replies played into
    // it: the dialog stays while the last block is only sent, resent or
    // unanswered; the link closes after the device accepted the whole file,
    // with the upload and its timer already stopped.
    void dialog_on_upload_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<QStringList>("link");
        const QString sending = "4.9 KB of 4.9 KB";
        const QStringList high{"high 1"};
        const QStringList done{"high 1", "high 0", "disconnect, upload stopped"};
        const QString err = FSO + " | An error occured while sending the file to the Quorl.";
        QTest::newRow("first block") << "0" << 4096 << "4.0 KB of 4.9 KB" << true << QStringList{} << high;
        QTest::newRow("last block sent") << "0 0" << 5000 << sending << true << QStringList{} << high;
        QTest::newRow("last block resent") << "0 0 2" << 5000 << sending << true << QStringList{} << high;
        QTest::newRow("last block unanswered") << "0 0 t" << 5000 << sending << true << QStringList{} << high;
        QTest::newRow("last block resent twice") << "0 0 2 t" << 5000 << sending << true << QStringList{} << high;
        // A closed dialog reads -1.
        QTest::newRow("accepted") << "0 0 0 l" << -1 << sending << false
                                  << QStringList{"Firmware Update | " + FIRMWARE_DONE_TEXT} << done;
        QTest::newRow("accepted after resends")
            << "0 0 2 t 0 e l" << -1 << sending << false << QStringList{"Firmware Update | " + FIRMWARE_DONE_TEXT}
            << done;
        QTest::newRow("last block never accepted") << "0 0 2 t t e" << -1 << sending << false
                                                   << QStringList{err + " Number of retries exceeded."} << high;
        // Accepted, but the device does not list the file: no success.
        QTest::newRow("accepted, not listed")
            << "0 0 0 e" << -1 << sending << false
            << QStringList{err + " The Quorl does not list /fw.gpg after the upload."} << high;
        QTest::newRow("error status") << "0 9" << -1 << "4.0 KB of 4.9 KB" << false << QStringList{err + " (9)"}
                                      << high;
        QTest::newRow("cancelled") << "0 cancel 0 t" << -1 << "4.0 KB of 4.9 KB" << false
                                   << QStringList{FSO + " | File operations cancelled"} << QStringList{"high 1", "high 0"};
        QTest::newRow("link gone") << "0 gone 0 t" << -1 << "4.0 KB of 4.9 KB" << false << QStringList{} << high;
        QTest::newRow("PUT not sent") << "unsent" << -1 << "Sending firmware..." << false
                                      << QStringList{FSO + " | Unable to send the file to the Quorl: Not connected"}
                                      << QStringList{"high 1", "high 0"};
    }
    void dialog_on_upload()
    {
        QFETCH(QString, steps);
        QFETCH(int, value);
        QFETCH(QString, bar);
        QFETCH(bool, shown);
        QFETCH(QStringList, boxes);
        QFETCH(QStringList, link);

        Rig rig;
        rig.fs->set_connected(true);
        QWidget window;
        window.show();
        ScriptedPrompts prompts;
        QTemporaryDir tmp;
        const QString path = write_firmware(tmp, 5000);
        QVERIFY(!path.isEmpty());
        prompts.file_names.append(path);

        struct Target : FirmwareTarget {
            Rig &rig;
            QStringList log;
            explicit Target(Rig &r) : rig(r) {}
            std::optional<qint64> start_put(const QString &l, const QString &d, PutCallback cb) override
            {
                return rig.fs->start_put(l, d, std::move(cb));
            }
            void cancel_put() override { rig.fs->cancel(); }
            void stop_put() override { rig.fs->stop_put(); }
            void set_high_speed(bool s) override { log.append(QStringLiteral("high %1").arg(int(s))); }
            std::optional<bool> port_high_speed() const override { return std::nullopt; }
            bool file_browser_shown() const override { return false; }
            void disconnect() override
            {
                const bool stopped = !rig.fs->put_active() && !rig.put_timer->running;
                log.append(stopped ? "disconnect, upload stopped" : "disconnect, upload running");
                rig.fs->set_connected(false);
                rig.fail_sends = true;
            }
        } target(rig);

        FirmwareUpdater fw(&window, prompts, target, FirmwareTimings{});
        if (steps == "unsent")
            rig.fail_sends = true;
        fw.on_update_firmware();
        QProgressDialog *dlg = fw.dialog().firmware_progress();
        QVERIFY(dlg);
        if (steps != "unsent") {
            QVERIFY(dlg->isVisible());
            QCOMPARE(dlg->windowModality(), Qt::WindowModal);
            QCOMPARE(dlg->parentWidget(), &window);
            QCOMPARE(dlg->labelText(), QString("Sending Firmware ..."));
            QCOMPARE(dlg->windowTitle(), QString("Firmware Update"));
            QCOMPARE(dlg->maximum(), 5000);
            QCOMPARE(dlg->width(), 500);
            QCOMPARE(fw.dialog().bar()->format(), QString("Sending firmware..."));
            QVERIFY(fw.dialog().bar()->isTextVisible());
            QCOMPARE(fw.dialog().bar()->style()->name(), QString("fusion"));
            QCOMPARE(QApplication::overrideCursor(), nullptr);
            // The device's folder holds no such file yet: the announcement goes.
            rig.reply(API2_LS, reply::list_end());
        }
        rig.take_sent();
        for (const QString &s : steps.split(' ', Qt::SkipEmptyParts)) {
            if (s == "t") {
                if (rig.put_timer->running)
                    rig.fire_put_timer();
            } else if (s == "cancel") {
                QMetaObject::invokeMethod(dlg, "canceled");
            } else if (s == "l") { // the listing in progress ends, showing the file whole
                rig.reply(API2_LS, reply::entry(QFileInfo(path).fileName().toLatin1(), false, 5000));
                rig.reply(API2_LS, reply::list_end());
            } else if (s == "e") { // the listing in progress ends, showing nothing
                rig.reply(API2_LS, reply::list_end());
            } else if (s == "gone") {
                rig.fs->set_connected(false);
                rig.fail_sends = true;
            } else if (s != "unsent") {
                rig.reply(API2_PUT_DATA, reply::status(s.toInt()));
            }
        }
        QCOMPARE(dlg->value(), value);
        QCOMPARE(fw.dialog().bar()->format(), bar);
        QCOMPARE(dlg->isVisible(), shown);
        // The upload's boxes, then the update's.
        QStringList seen = rig.view.warnings + rig.view.infos;
        for (const auto &p : prompts.shown)
            if (p.kind != "open")
                seen.append(p.title + " | " + p.text);
        QCOMPARE(seen, boxes);
        QCOMPARE(target.log, link);
        // A finished dialog goes.
        if (!shown) {
            QPointer<QProgressDialog> gone = dlg;
            QTRY_VERIFY(!gone);
        }
    }
};

QTEST_MAIN(TstFirmwareUpdate)
#include "tst_firmware_update.moc"
