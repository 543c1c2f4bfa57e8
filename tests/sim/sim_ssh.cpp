#include "sim_ssh.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <thread>

// Adapts one "api" channel to the device. The device runs on a worker thread of
// its own: its pauses (gaps, chunked replies, a hang-up after a delay) must not
// hold up the server's session thread, which sends what the device wrote.
class SimSshHandler final : public SshStreamHandler, public SimSink {
public:
    SimSshHandler(SimDevice &device, std::shared_ptr<SimSsh::Hub> hub) : device_(device), hub_(std::move(hub)) {}
    ~SimSshHandler() override { stop_worker(); }

    void on_open(SshStreamSink &sink) override
    {
        sink_ = &sink;
        worker_ = std::thread([this] { run(); });
        std::lock_guard g(hub_->m);
        hub_->open.insert(this);
    }
    void on_bytes(const QByteArray &bytes) override
    {
        {
            std::lock_guard g(m_);
            inbox_ += bytes;
        }
        cv_.notify_all();
    }
    void on_close() override
    {
        {
            std::lock_guard g(hub_->m);
            hub_->open.erase(this);
        }
        stop_worker();
        sink_ = nullptr;
    }

    void send_stderr(const QByteArray &bytes)
    {
        std::lock_guard g(m_);
        if (sink_ && !stop_)
            sink_->send_stderr(bytes);
    }

    // A pushed frame, from any thread.
    void send_out(const QByteArray &bytes)
    {
        std::lock_guard g(m_);
        if (sink_ && !stop_)
            sink_->send(bytes);
    }

    // SimSink, on the worker thread.
    void send(const QByteArray &bytes) override { sink_->send(bytes); }
    void pause(int ms) override
    {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stop_; });
    }
    void hang_up() override { sink_->close(); }

private:
    // Feeds what came, and sends what the device sends on its own when it is due
    // (once a program is attached), in between.
    void run()
    {
        for (;;) {
            const int due = device_.attached() ? device_.due_in_ms() : -1;
            QByteArray bytes;
            {
                std::unique_lock lk(m_);
                cv_.wait_for(lk, std::chrono::milliseconds(due < 0 ? 200 : due),
                             [this] { return stop_ || !inbox_.isEmpty(); });
                if (stop_)
                    return;
                bytes.swap(inbox_);
            }
            try {
                if (!bytes.isEmpty())
                    device_.feed(bytes, 0, *this);
                if (device_.attached() && device_.due_in_ms() == 0)
                    device_.push_due(*this);
            } catch (...) {
                sink_->close();   // nothing leaves the thread
                return;
            }
        }
    }
    void stop_worker()
    {
        {
            std::lock_guard g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        if (worker_.joinable())
            worker_.join();
    }

    SimDevice &device_;
    std::shared_ptr<SimSsh::Hub> hub_;
    SshStreamSink *sink_ = nullptr;
    std::mutex m_;
    std::condition_variable cv_;
    QByteArray inbox_;
    bool stop_ = false;
    std::thread worker_;
};

SimSsh::SimSsh(SshServerOptions options) : bind_address_(options.bind_address)
{
    // A stream without a line rate: the device answers whatever arrives.
    device_.set_baud(0);
    server_ = std::make_unique<SshServer>(std::move(options), [this] {
        return std::make_unique<SimSshHandler>(device_, hub_);
    });
}

SimSsh::~SimSsh()
{
    stop();
}

bool SimSsh::start(QString *error)
{
    return server_->start(error);
}

void SimSsh::stop()
{
    server_->stop();
}

QString SimSsh::address() const
{
    return QStringLiteral("%1:%2").arg(bind_address_).arg(server_->port());
}

bool SimSsh::send_stderr(const QByteArray &bytes)
{
    std::lock_guard g(hub_->m);
    for (SimSshHandler *h : hub_->open)
        h->send_stderr(bytes);
    return !hub_->open.empty();
}

namespace {
// Sends a pushed frame on every open channel.
class HubSink final : public SimSink {
public:
    explicit HubSink(std::function<void(const QByteArray &)> to_all) : to_all_(std::move(to_all)) {}
    void send(const QByteArray &bytes) override { to_all_(bytes); }
    void pause(int) override {}
    void hang_up() override {}

private:
    std::function<void(const QByteArray &)> to_all_;
};
} // namespace

bool SimSsh::push_envelope(const QByteArray &envelope_value)
{
    if (open_streams() == 0 || !device_.attached())
        return false;
    HubSink sink([this](const QByteArray &bytes) {
        std::lock_guard g(hub_->m);
        for (SimSshHandler *h : hub_->open)
            h->send_out(bytes);
    });
    device_.push_envelope(envelope_value, sink);
    return true;
}

int SimSsh::open_streams() const
{
    std::lock_guard g(hub_->m);
    return static_cast<int>(hub_->open.size());
}
