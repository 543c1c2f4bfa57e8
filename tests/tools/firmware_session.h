// The whole window on the Tools side of a firmware update, with quorl-sim serving
// (and storing into) a folder of the test as the device's file system: the
// boxes the update shows, the frames the device received, and the steps a user
// takes. Shared by the firmware session tests.
#pragma once

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>
#include <functional>

#include "app/app.h"
#include "support/file_device_session.h"
#include "support/scripted_prompts.h"

namespace firmware_test {

// Prompts as "kind: title: text".
inline const QString CHOSEN = "open: Firmware File to Load...: ";
inline const QString DONE = "information: Firmware Update: The firmware file has been uploaded to the Quorl. The "
                            "firmware update should begin within one minute and make take several minutes to complete.";
inline const QString CANCELLED = "information: File System Operation: File operations cancelled";
inline const QString LIST_TIMEOUT = "warning: File System Operation: Timeout while listing files. The list of "
                                    "files may not be correct. Please retry.";
inline const QString FAILED = "warning: File System Operation: An error occured while sending the file to the Quorl.";

// Room for the window's own delays on a busy machine: a box may show this much
// later than the program's timer asked for it.
constexpr int BUSY_MACHINE_MS = 500;

// File timings of a few seconds: a silence limit of 2 s, ticks of 100 ms.
inline FileTimings short_waits()
{
    FileTimings t;
    t.tick_ms = 100;
    t.silence_timeout_ms = 2000;
    t.put_block_timeout_ms = 300;
    return t;
}

// A number in the frame's extensible form: one byte below 128, else two.
inline int read_ext(const QByteArray &b, qsizetype &i)
{
    const int c = quint8(b.at(i++));
    return c < 128 ? c : ((c & 0x7F) << 8) | quint8(b.at(i++));
}

// One frame the device received, read as a single TLV.
struct Received {
    int type = -1;
    QByteArray value;
    int baud = 0;
};

inline Received read_frame(const TrafficEntry &e)
{
    Received r;
    r.baud = e.baud;
    if (e.legacy || !e.frame.startsWith("AL22b"))
        return r;
    qsizetype i = 5;
    read_ext(e.frame, i); // the payload's length
    r.type = read_ext(e.frame, i);
    const int n = read_ext(e.frame, i);
    r.value = e.frame.mid(i, n);
    return r;
}

// A file of the device's folder; with a time, last written then.
inline void put_file(const QString &path, const QByteArray &bytes, const QDateTime &time = {})
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    QVERIFY(f.flush());
    if (time.isValid())
        QVERIFY(f.setFileTime(time, QFileDevice::FileModificationTime));
}

// Start offset of a PUT_DATA value.
inline qint64 start_of(const QByteArray &put_data)
{
    return qint64(qFromBigEndian<quint32>(put_data.constData()));
}

// The window and quorl-sim, the device's files written to a folder of the test.
struct Session : FileDeviceSession {
    explicit Session(const std::function<void(SimDevice &)> &set_up = {}, bool ssh = false,
                     int put_block_timeout_ms = 300)
        : Session(set_up, ssh, block_wait(put_block_timeout_ms))
    {
    }
    Session(const std::function<void(SimDevice &)> &set_up, bool ssh, const FileTimings &files)
        : FileDeviceSession(set_up, ssh, timings(files))
    {
    }
    static FileTimings block_wait(int put_block_timeout_ms)
    {
        FileTimings f;
        f.put_block_timeout_ms = put_block_timeout_ms;
        return f;
    }
    static Timings timings(const FileTimings &files)
    {
        Timings t;
        t.files = files;
        t.firmware.switch_sleep_ms = 50;
        return t;
    }

    // Connects and waits for the configuration read; the log starts afresh.
    bool connect()
    {
        if (!FileDeviceSession::connect())
            return false;
        device().clear_traffic();
        return true;
    }

    // A firmware file of the test, picked in the File menu's update.
    void update(const QByteArray &firmware)
    {
        const QString path = local.filePath("update.gpg");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(firmware), firmware.size());
        f.close();
        prompts.file_names = {path};
        QVERIFY(ui().action_apply_firmware_update->isEnabled());
        ui().action_apply_firmware_update->trigger();
    }

    // The frames of these types the device received, in order.
    QList<Received> received(const QList<int> &types) const
    {
        QList<Received> out;
        for (const TrafficEntry &e : (pty ? pty->device() : sim->device()).traffic()) {
            const Received r = read_frame(e);
            if (types.contains(r.type))
                out << r;
        }
        return out;
    }
    qsizetype blocks_sent() const { return received({SimFiles::PUT_DATA}).size(); }

    QStringList prompts_seen() const
    {
        QStringList out;
        for (const ScriptedPrompts::Shown &s : prompts.shown)
            out << s.kind + ": " + s.title + ": " + s.text;
        return out;
    }
    QProgressDialog *progress() const { return ui().btn_connect->window()->findChild<QProgressDialog *>(); }
    bool progress_visible() const { return progress() && progress()->isVisible(); }
    QString device_path() const { return root.filePath("update.gpg"); }
    // What the device holds when the update closes the link, just before its
    // success box ("<no success box>" until then).
    void watch_success()
    {
        QObject::connect(ui().action_apply_firmware_update, &QAction::enabledChanged, [this](bool on) {
            if (!on && ui().btn_connect->text() == QLatin1String("Connect"))
                on_device_when_done = read_all(device_path());
        });
    }
    QByteArray on_device_when_done = "<no success box>";

    QTemporaryDir local;
};

// The boxes shown, for a failure's message; since_ms: how long ago the step in question was.
inline QString seen(const Session &s, qint64 since_ms = -1)
{
    const QString boxes = QStringLiteral("boxes: ") + s.prompts_seen().join(QStringLiteral(" | "));
    return since_ms < 0 ? boxes : QStringLiteral("%1 ms on, %2").arg(since_ms).arg(boxes);
}

// On the File browser page, at the high rate on a pty.
inline bool open_file_page(Session &s)
{
    s.ui().actionFileBrowser->trigger();
    return !s.pty || QTest::qWaitFor([&] { return s.pty->line_baud() == 1500000; }, 10000);
}

inline void pty_and_ssh()
{
    QTest::addColumn<bool>("ssh");
    QTest::newRow("pty") << false;
    QTest::newRow("ssh") << true;
}

} // namespace firmware_test
