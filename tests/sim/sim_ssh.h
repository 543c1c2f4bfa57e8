// The simulated device behind the SSH test server's "api" command: the network
// front end of quorl-sim, also used in-process by tests. One device serves every
// channel (the program keeps one link at a time). What the device sends on its own
// when it falls due (SimDevice::push_due) goes out, once a program is attached, on
// the channel whose worker finds it due.
#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <mutex>
#include <set>

#include "sim_device.h"
#include "ssh_server.h"

class SimSshHandler;

class SimSsh {
public:
    // options.password and options.host_key_path as for SshServer; port 0 takes a
    // free one.
    explicit SimSsh(SshServerOptions options);
    ~SimSsh();
    SimSsh(const SimSsh &) = delete;
    SimSsh &operator=(const SimSsh &) = delete;

    SimDevice &device() { return device_; }
    SshServer &server() { return *server_; }
    const SshServer &server() const { return *server_; }

    bool start(QString *error = nullptr);
    void stop();
    // "host:port" as the program takes it.
    QString address() const;

    // Text on the error stream of every open channel; false when none is open.
    bool send_stderr(const QByteArray &bytes);
    // A data envelope with this value pushed on every open channel whose program
    // has been answered its version request; false when there is none.
    bool push_envelope(const QByteArray &envelope_value);
    int open_streams() const;

private:
    friend class SimSshHandler;
    struct Hub {
        mutable std::mutex m;
        std::set<SimSshHandler *> open;
    };

    SimDevice device_;
    std::shared_ptr<Hub> hub_ = std::make_shared<Hub>();
    QString bind_address_;
    std::unique_ptr<SshServer> server_;
};
