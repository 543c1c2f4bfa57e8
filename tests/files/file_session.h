// The whole program on the File browser page with quorl-sim serving a folder of
// the test as the device's file system (blocks of 1000 bytes), and the steps a
// user takes there: shared by the session tests of the file browser.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QStackedWidget>
#include <QTreeView>
#include <QtTest>
#include <functional>

#include "file_fixture.h"
#include "support/file_device_session.h"

inline const QDateTime DEVICE_TIME(QDate(2023, 3, 4), QTime(5, 6, 8), Qt::UTC);

// The rows of a test run over a pty and over SSH (column "ssh").
inline void pty_and_ssh()
{
    QTest::addColumn<bool>("ssh");
    QTest::newRow("pty") << false;
    QTest::newRow("SSH") << true;
}

// Writes a file of the device's folder, with the device's time.
inline void put_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
    QVERIFY(f.flush());
    QVERIFY(f.setFileTime(DEVICE_TIME, QFileDevice::FileModificationTime));
}

// The window and quorl-sim, the device's files served from a folder of the test.
struct Session : FileDeviceSession {
    explicit Session(const std::function<void(SimDevice &)> &set_up = {}, bool ssh = false, Timings t = timings())
        : FileDeviceSession(
              [&](SimDevice &d) {
                  d.files().set_block_size(1000);
                  if (set_up)
                      set_up(d);
              },
              ssh, t)
    {
    }
    static Timings timings()
    {
        Timings t;
        t.files.tick_ms = 100;
        t.files.retry_silence_ms = 300;
        t.files.silence_timeout_ms = 3000;
        return t;
    }
    LazyDirectoryItemModel &model() const
    {
        return *qobject_cast<LazyDirectoryItemModel *>(ui().tree_directory_browse->model());
    }
    QString folder() const { return ui().lbl_local_path->text(); }

    // Connects, waits for the configuration read, and shows the File browser page.
    bool connect_and_open_page()
    {
        const MainWindowUi &u = ui();
        if (!connect())
            return false;
        u.actionFileBrowser->trigger();
        // A request sent while the line changes rate may be lost on the way.
        return u.sw_main->currentIndex() == 5 &&
               (!pty || QTest::qWaitFor([&] { return pty->line_baud() == 1500000; }, 10000));
    }
    // Expands a row and waits for its listing to arrive.
    bool list(const QString &path, int rows)
    {
        const QModelIndex at = index_at(model(), path);
        if (!at.isValid())
            return false;
        ui().tree_directory_browse->collapse(at);
        ui().tree_directory_browse->expand(at);
        return QTest::qWaitFor([&] { return model().rowCount(index_at(model(), path)) == rows; }, 10000) &&
               QTest::qWaitFor([&] { return !ui().btn_file_cancel->isEnabled(); }, 1000);
    }
    // Selects rows by device path, the first one current.
    void select(const QStringList &paths)
    {
        QItemSelectionModel *sel = ui().tree_directory_browse->selectionModel();
        sel->clearSelection();
        for (int i = 0; i < paths.size(); ++i) {
            const QModelIndex at = index_at(model(), paths[i]);
            sel->setCurrentIndex(at, i == 0 ? QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows
                                            : QItemSelectionModel::NoUpdate);
            sel->select(at, QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
    }
    // Waits until no download or delete is queued or running.
    bool settle(int ms = 20000)
    {
        return QTest::qWaitFor([&] { return !ui().btn_file_cancel->isEnabled(); }, ms);
    }
};
