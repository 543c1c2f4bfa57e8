// The whole window (offscreen) and a simulated device on a pty, the device's port
// the only one listed. The device gets a full configuration and then the
// caller's changes before the pty starts. Tests that use it link varnolt_app and
// quorl_sim_pty.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/app.h"
#include "sim_port.h"
#include "sim_pty.h"
#include "support/scripted_prompts.h"

struct PtySession {
    // timings: the shortened durations the test wants; the port list is polled
    // every 100 ms whatever they say.
    explicit PtySession(const std::function<void(SimDevice &)> &set_up = {}, Timings timings = {})
    {
        pty.device().load_full_config();
        if (set_up)
            set_up(pty.device());
        pty.start();
        port = sim_port_record(pty.slave_path());
        timings.shell.port_refresh_ms = 100;
        v = std::make_unique<VarnoltApp>(*qApp, VarnoltApp::Options{Resources(true, resource_dir.path()), &prompts,
                                                                    timings, [p = port] { return QList<PortRecord>{p}; }});
        v->start();
    }

    // Picks the device's port, clicks Connect and waits until the configuration
    // read at connect has settled.
    bool connect()
    {
        const QString text = PortUpdater::port_text(port);
        if (!QTest::qWaitFor([&] { return ui().cmb_port->findText(text) >= 0; }, 10000))
            return false;
        ui().cmb_port->setCurrentText(text);
        ui().btn_connect->click();
        return QTest::qWaitFor([&] { return ui().lbl_config_status->text() == QLatin1String("Up-to-date"); }, 30000);
    }

    const MainWindowUi &ui() const { return v->ui(); }
    SimDevice &device() { return pty.device(); }

    SimPty pty;
    PortRecord port;
    ScriptedPrompts prompts;
    QTemporaryDir resource_dir;
    std::unique_ptr<VarnoltApp> v;
};
