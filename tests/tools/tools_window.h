// The whole window with its link on a scripted transport: a device is
// "connected" by feeding its version reply, frames the program sends are read
// back from the transport, and replies are handed over through the link's rx.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QPointer>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <functional>
#include <memory>

#include "app/app.h"
#include "link/api_monitor.h"
#include "link/fake_transport.h"
#include "sim_device.h"
#include "support/scripted_prompts.h"

// A transport whose writes can be made to fail, as on a link that broke.
class BreakableTransport : public FakeTransport {
public:
    BreakableTransport() : FakeTransport(Kind::Serial) {}
    std::atomic<bool> broken{false};
    void write(const QByteArray &data) override
    {
        if (broken)
            throw LinkError(QStringLiteral("write failed"));
        FakeTransport::write(data);
    }
};

inline QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

struct ToolsWindow {
    ScriptedPrompts prompts;
    QTemporaryDir resource_dir;
    std::unique_ptr<VarnoltApp> v;
    std::shared_ptr<BreakableTransport> transport = std::make_shared<BreakableTransport>();

    explicit ToolsWindow(Timings t = shortened())
    {
        v = std::make_unique<VarnoltApp>(*qApp, VarnoltApp::Options{Resources(true, resource_dir.path()), &prompts, t,
                                                                    [] { return QList<PortRecord>{}; }});
        v->start();
    }
    ~ToolsWindow() { v->link().close_connections(); }

    static Timings shortened()
    {
        Timings t;
        t.tools.device_info_timeout_ms = 300;
        t.tools.reboot_wait_ms = 50;
        t.config.read_timeout_ms = 600000; // the Read nobody answers stays quiet
        return t;
    }

    const MainWindowUi &ui() const { return v->ui(); }

    // A device with this firmware answers its version request.
    bool connect_device(const QByteArray &firmware = "quorl-001-1.5.9 build")
    {
        v->link().attach_transport(transport);
        transport->push_data(
            SimDevice::frame(SimDevice::tlv(150, "2,Kelvane Studio,Quorl," + firmware + ",SN0001")));
        if (!QTest::qWaitFor([&] { return ui().btn_connect->text() == QLatin1String("Disconnect"); }, 5000))
            return false;
        sent_before_ = transport->writes().size();
        return true;
    }
    // Frames sent since the device was connected (or since the last call of clear_sent).
    QList<QByteArray> sent() const { return transport->writes().mid(sent_before_); }
    void clear_sent() { sent_before_ = transport->writes().size(); }

    // A TLV as the link hands it over.
    void receive(int type, const QByteArray &msg)
    {
        Q_EMIT v->link().rx(type, msg, 0);
        QCoreApplication::sendPostedEvents();
    }

private:
    qsizetype sent_before_ = 0;
};

// Runs `inside` on the next modal dialog of class D once it shows, then closes
// the dialog if `inside` left it open (also when a check in it failed). The
// returned watch ends a wait for a dialog that must not show.
template <class D>
QPointer<QTimer> when_modal(std::function<void(D *)> inside)
{
    auto *poll = new QTimer;
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, inside] {
        auto *d = qobject_cast<D *>(QApplication::activeModalWidget());
        if (!d)
            return;
        poll->stop();
        poll->deleteLater();
        inside(d);
        if (d->isVisible())
            d->reject();
    });
    poll->start();
    return poll;
}
