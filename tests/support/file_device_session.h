// The whole window (offscreen) and a simulated device reached over a pty or over
// SSH, the device's file system served from (and written to) a folder of the
// test, downloads going to another. Tests that use it link varnolt_app,
// quorl_sim_pty and quorl_sim_ssh.
#pragma once

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

#include "app/app.h"
#include "link/api_monitor.h"
#include "link/ssh_transport.h"
#include "sim_port.h"
#include "sim_pty.h"
#include "sim_ssh.h"
#include "support/scripted_prompts.h"

// n bytes of a fixed pseudo-random sequence.
inline QByteArray random_bytes(qsizetype n, quint32 seed)
{
    QRandomGenerator g(seed);
    QByteArray b(n, Qt::Uninitialized);
    for (char &c : b)
        c = char(g.bounded(256));
    return b;
}

// A file's bytes, or "<missing>".
inline QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Scripted prompts whose warning and information boxes can be held open: while_open
// runs after the box is recorded (e.g. a nested event loop, as a modal box runs
// one until it is closed).
class HeldPrompts : public ScriptedPrompts {
public:
    std::function<void(const Shown &)> while_open;
    void warning(QWidget *parent, const QString &title, const QString &text) override
    {
        ScriptedPrompts::warning(parent, title, text);
        hold();
    }
    void information(QWidget *parent, const QString &title, const QString &text) override
    {
        ScriptedPrompts::information(parent, title, text);
        hold();
    }

private:
    void hold()
    {
        if (!while_open)
            return;
        const Shown box = shown.last(); // boxes opened meanwhile grow the list
        while_open(box);
    }
};

struct FileDeviceSession {
    // The device gets a full configuration and its file system, then the
    // caller's changes. timings: the test's shortened durations (the port list
    // is polled every 100 ms whatever they say).
    FileDeviceSession(const std::function<void(SimDevice &)> &set_up, bool ssh, Timings timings)
    {
        timings.shell.port_refresh_ms = 100;
        if (ssh)
            sim = std::make_unique<SimSsh>(
                SshServerOptions{QStringLiteral("127.0.0.1"), 0, QByteArray("sim-pw"), QString()});
        else
            pty = std::make_unique<SimPty>();
        device().load_full_config();
        device().files().set_root(root.path());
        if (set_up)
            set_up(device());
        QList<PortRecord> ports;
        if (pty) {
            pty->start();
            ports.append(sim_port_record(pty->slave_path()));
        } else if (QString err; !sim->start(&err)) {
            qFatal("SSH server: %s", qPrintable(err));
        }
        VarnoltApp::Options o{Resources(true, resource_dir.path()), &prompts, timings, [ports] { return ports; }};
        o.documents = docs.path();
        v = std::make_unique<VarnoltApp>(*qApp, std::move(o));
        v->start();
        if (sim)
            v->link().set_ssh_config(SshConfig{home.filePath(QStringLiteral("known_hosts")), {}});
    }

    SimDevice &device() { return pty ? pty->device() : sim->device(); }
    const MainWindowUi &ui() const { return v->ui(); }

    // Connects (the pty's port, or "Network Connection" with the password and
    // the host key accepted), waits for the configuration read, and forgets the
    // boxes shown so far.
    bool connect()
    {
        const MainWindowUi &u = ui();
        if (pty) {
            const QString text = PortUpdater::port_text(sim_port_record(pty->slave_path()));
            if (!QTest::qWaitFor([&] { return u.cmb_port->findText(text) >= 0; }, 10000))
                return false;
            u.cmb_port->setCurrentText(text);
        } else {
            if (!QTest::qWaitFor([&] { return u.cmb_port->findText("Network Connection") >= 0; }, 10000))
                return false;
            u.cmb_port->setCurrentText("Network Connection");
            u.le_ip_addr->setText(sim->address());
            prompts.texts = {QStringLiteral("sim-pw")};
            prompts.answers = {true};
        }
        u.btn_connect->click();
        if (!QTest::qWaitFor([&] { return u.lbl_config_status->text() == "Up-to-date"; }, 30000))
            return false;
        prompts.shown.clear();
        return true;
    }

    QTemporaryDir root, docs, resource_dir, home;
    std::unique_ptr<SimPty> pty;
    std::unique_ptr<SimSsh> sim;
    HeldPrompts prompts;
    std::unique_ptr<VarnoltApp> v;
};
