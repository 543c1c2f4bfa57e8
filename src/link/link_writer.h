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
#include <vector>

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

    // Hands data over and waits for it to be written: at most wait_ms(n) on
    // the stream, where n counts its bytes and those of the batches still
    // ahead of it (they go first), i.e. while a write (its own or an earlier
    // frame's) is under way; time in which the writer thread has not yet run
    // does not count, up to four times that or 2 s in all. Throws LinkError
    // with the transport's text when the write failed, or with
    // SEND_TIMED_OUT_TEXT when it has not gone out in time; a frame not begun
    // by then is withdrawn and never sent (one already begun is finished, as
    // cutting it would break the framing).
    void write(const std::shared_ptr<Transport> &t, const QByteArray &data,
               const std::function<int(qsizetype bytes)> &wait_ms);
    // Hands frames over to be written in order, after everything handed over
    // before, and returns at once: nobody waits for them. A write that fails
    // ends the batch (the frames after it are not sent); on_failure then runs
    // once on the writer thread, after after_failure, with the transport and
    // the write's text. Throws LinkError when the writer is stopping.
    void post_batch(const std::shared_ptr<Transport> &t, std::vector<QByteArray> frames,
                    std::function<void(const std::shared_ptr<Transport> &, const QString &)> on_failure);
    // Hands a heartbeat over without waiting; does nothing while the previous
    // one has not gone out yet, so a stalled link does not pile them up.
    void post_heartbeat(const std::shared_ptr<Transport> &t, const QByteArray &data);

private:
    struct Job {
        std::shared_ptr<Transport> transport;
        std::vector<QByteArray> frames; // one, but for a batch
        enum class State { Queued, Writing, Done } state = State::Queued;
        std::chrono::steady_clock::time_point began; // when its write began
        QString error; // a failed write's text
        bool failed = false;
        // A batch's: its bytes not yet written, and what a failure calls.
        bool batch = false;
        qsizetype unsent_bytes = 0;
        std::function<void(const std::shared_ptr<Transport> &, const QString &)> on_failure;
    };

    void run();
    // Writes the job's frames in order until one fails; under mu_ on entry and exit.
    void write_job(Job &job, std::unique_lock<std::mutex> &lk);

    std::function<void(const std::shared_ptr<Transport> &)> after_failure_;
    std::mutex mu_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Job>> queue_;
    std::shared_ptr<Job> writing_;
    std::shared_ptr<Job> heartbeat_;
    qsizetype batch_bytes_ = 0; // bytes of batches not yet written
    bool stopping_ = false;
    std::thread thread_;
};
