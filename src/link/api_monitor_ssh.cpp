// Connection to a device on the network over SSH. The channel is opened without
// holding `lock`: the host-key question waits for the user on the GUI thread,
// which must stay free to close the link meanwhile. Only the last step,
// confirm_transport, runs under the lock. Each attempt has its own stop source;
// close_connections requests stop on every attempt still running.
#include <algorithm>

#include "link/api_monitor.h"
#include "link/ssh_questions.h"
#include "link/transport.h"

namespace {

// Used until the application installs its questions: a key nobody was asked
// about is not accepted.
class RefuseUnknownKeys final : public SshQuestions {
public:
    bool ask_unknown_host_key(const HostKeyInfo &, std::stop_token) override { return false; }
};

} // namespace

void APIMonitor::set_ssh_questions(std::shared_ptr<SshQuestions> questions)
{
    std::lock_guard g(ssh_mu_);
    ssh_questions_ = std::move(questions);
}

void APIMonitor::set_ssh_config(const SshConfig &config)
{
    std::lock_guard g(ssh_mu_);
    ssh_config_ = config;
}

bool APIMonitor::wait_version_or_stop(int ms, std::stop_token stop)
{
    // Made before ev_mu_ is taken: a callback registered after the stop runs at once.
    std::stop_callback wake(stop, [this] {
        std::lock_guard g(ev_mu_);
        ev_cv_.notify_all();
    });
    std::unique_lock lk(ev_mu_);
    ev_cv_.wait_for(lk, std::chrono::milliseconds(ms),
                    [&] { return device_connected_ || !alive || stop.stop_requested() || !lost_reason_.isEmpty(); });
    return device_connected_ && alive;
}

bool APIMonitor::confirm_transport(std::shared_ptr<Transport> t, std::stop_token stop)
{
    std::lock_guard l(lock);
    if (stop.stop_requested())
        return false;   // a close came while the attempt waited for the lock
    bool answered = false;
    try {
        close_transports();
        install_transport(std::move(t));
        set_transport_connected();
        send_version_requests();
        answered = wait_version_or_stop(timings_.version_wait_ms, stop);
    } catch (...) {
        // A write that failed because the reader had already seen the stream
        // end reports what ended it.
        const QString reason = lost_reason();
        close_transports();
        if (!reason.isEmpty() && !stop.stop_requested())
            throw LinkError(reason);
        throw;
    }
    // Without an answer the link is left closed here, under the lock, so the
    // reader never sees a transport the attempt has given up.
    if (!answered) {
        const QString reason = lost_reason();
        close_transports();
        if (!reason.isEmpty() && !stop.stop_requested())
            throw LinkError(reason);
    }
    return answered;
}

void APIMonitor::_connect_ip_thread(const QString &ip, QString pw, std::stop_source stop)
{
    const SshConnectResult r = _connect_ip(ip, std::move(pw), stop.get_token());
    if (r.status != SshConnectResult::Status::Failed) {
        end_attempt(stop, {});   // connected (the version reached rx), or cancelled by a close
        return;
    }
    try {
        close_transports();
    } catch (...) {
    }
    end_attempt(stop, r.error);
}

SshConnectResult APIMonitor::_connect_ip(const QString &ip, QString pw, std::stop_token stop)
{
    std::shared_ptr<SshQuestions> questions;
    SshConfig config;
    {
        std::lock_guard g(ssh_mu_);
        questions = ssh_questions_;
        config = ssh_config_;
    }
    RefuseUnknownKeys refuse;
    SshQuestions &q = questions ? *questions : refuse;
    const auto confirm = [this, stop](std::shared_ptr<SshTransport> t) { return confirm_transport(std::move(t), stop); };
    return run_connect_ip(ip, std::move(pw), q, config, confirm, stop);
}
