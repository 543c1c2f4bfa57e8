// The Messages page of a main window built from the embedded layout, wired as
// the application wires it: what the Messages page tests start from.
#pragma once

#include <QItemSelectionModel>
#include <QMainWindow>
#include <QTableView>
#include <QTemporaryDir>
#include <memory>

#include "app/embedded_resources.h"
#include "app/main_window_ui.h"
#include "app/page_widgets.h"
#include "fixtures.h"
#include "monitor/widgets/monitor_page.h"
#include "support/scripted_prompts.h"

// Builds a real main window from the embedded resources, resolves its widgets and joins a message
// monitor to a page on top of them. Envelopes given to add() go through the page to the monitor,
// whose printed lines gather in lines. The members are declared in dependency order: page comes
// last, so it is destroyed before the monitor, prompts and window it uses. Callbacks capture this,
// so the fixture must stay where it was built.
struct PageFixture {
    QTemporaryDir dir;
    std::unique_ptr<QMainWindow> window;
    MainWindowUi ui;
    Alert2MantDecoder decoder;
    MessageMonitor monitor{decoder};
    ScriptedPrompts prompts;
    QString current_file;
    QStringList lines;
    std::unique_ptr<MonitorPage> page;

    explicit PageFixture(int live_batch_ms = 0)
    {
        window.reset(Resources(true, dir.path()).load_main_window(dir.path()));
        ui = MainWindowUi::resolve(window.get());
        monitor.set_diag_sink([this](const QString &l) { lines << l; });
        // A fixed clock, 2023-11-14 22:15:00.5 UTC, keeps arrival times the same in each run.
        monitor.set_clock([] { return 1700000100.5; });
        page = std::make_unique<MonitorPage>(monitor_widgets(ui), monitor, &prompts, current_file,
                                             MonitorPage::Options{[this](const QString &) { return dir.path(); }, live_batch_ms});
        page->set_mant_field_visibility(true);
        connect_monitor_slots(*page);
    }

    void add(const QByteArray &value) { page->handle_a2_data_env(API2_ALERT2_DATA_ENV, value); }

    qint64 current_id() const
    {
        const QModelIndex cur = ui.tbl_msgs->selectionModel()->currentIndex();
        // -1 stands for no current row; ids start at 0, so it cannot match a message.
        return cur.isValid() ? monitor.id_at_row(cur.row()) : -1;
    }
    QList<qint64> ids() const
    {
        // Ids come in row order, so the result also shows how the list is sorted.
        QList<qint64> out;
        for (int r = 0; r < monitor.model()->rowCount(); ++r)
            out << monitor.id_at_row(r);
        return out;
    }
    QString file(const QString &name) const { return dir.filePath(name); }
};
