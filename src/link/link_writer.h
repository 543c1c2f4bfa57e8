// The link's one writer. Frames from the GUI, connection and heartbeat threads
// go out in the order they were handed over, on a thread of its own, so a
// stalled device holds up this thread and never the caller beyond its wait.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class Transport;

// What a caller is told when its frame did not go out within its wait.
inline constexpr char SEND_TIMED_OUT_TEXT[] = "Timed out sending to the device";

class LinkWriter {
public:
    // after_failure runs on the writer thread after a write that failed, with
    // the transport it failed on (the link takes a cut stream down there).
    explicit LinkWriter(std::function<void(const std::shared_ptr<Transport> &)> after_failure);
    // Stops the thread after the write in progress (closing the transport ends
    // that one); frames not begun fail.
    ~LinkWriter();
    LinkWriter(const LinkWriter &) = delete;
    LinkWriter &operator=(const LinkWriter &) = delete;

    // Hands data over and waits for it to be written: at most wait_ms on the
    // stream, i.e. while a write (its own or an earlier frame's) is under way;
    // time in which the writer thread has not yet run does not count, up to
    // four times wait_ms or 2 s in all. Throws LinkError with the transport's
    // text when the write failed, or with SEND_TIMED_OUT_TEXT when it has not
    // gone out in time; a frame not begun by then is withdrawn and never sent
    // (one already begun is finished, as cutting it would break the framing).
    void write(const std::shared_ptr<Transport> &t, const QByteArray &data, int wait_ms);
    // Hands a heartbeat over without waiting; does nothing while the previous
    // one has not gone out yet, so a stalled link does not pile them up.
    void post_heartbeat(const std::shared_ptr<Transport> &t, const QByteArray &data);

private:
    struct Job {
        std::shared_ptr<Transport> transport;
        QByteArray data;
        enum class State { Queued, Writing, Done } state = State::Queued;
        std::chrono::steady_clock::time_point began; // when its write began
        QString error; // a failed write's text
        bool failed = false;
    };

    void run();

    std::function<void(const std::shared_ptr<Transport> &)> after_failure_;
    std::mutex mu_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> writing_;
    std::shared_ptr<Job> heartbeat_;
    bool stopping_ = false;
    std::thread thread_;
};
