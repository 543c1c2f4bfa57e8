// What the SSH transport tests against the test server share: the server with
// the small device behind it, and a configuration made fresh for every test
// function, with a known-hosts file of its own and a short channel time-out.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "ssh_mini_device.h"
#include "ssh_server.h"
#include "ssh_test_support.h"

inline const QByteArray PASSWORD("correct horse 7");

// The test server with the small device behind it.
struct Device {
    std::shared_ptr<MiniDevice::Control> control = std::make_shared<MiniDevice::Control>();
    std::unique_ptr<SshServer> server;

    explicit Device(const QString &host_key_path = {})
    {
        SshServerOptions o;
        o.password = PASSWORD;
        o.host_key_path = host_key_path;
        server = std::make_unique<SshServer>(o, MiniDevice::factory(control));
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server->port()); }
};

inline QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder and configuration a test class keeps; init() calls reset_config().
struct SshTestBed {
    QTemporaryDir tmp;
    SshConfig config;

    QString known_hosts() const { return config.known_hosts_path; }

    void reset_config()
    {
        config = SshConfig();
        config.known_hosts_path = tmp.filePath(QStringLiteral("%1/known_hosts").arg(QTest::currentTestFunction()));
        QFile::remove(config.known_hosts_path);
        config.timings.channel_ms = 2000;
    }
};
