/*
 * Callers on several threads put jobs on one queue, and a single thread takes them from the front
 * and writes them in order. mu_ guards the queue, the job states and batch_bytes_; it is let go
 * during a transport write and during the failure callbacks, so callers can still queue work
 * meanwhile. work_ wakes the writer thread for a new job or a stop, and done_ tells a waiting
 * write() that a job has ended.
 */
#include "link_writer.h"

#include <algorithm>

#include "link/tlv.h"
#include "link/transport.h"

LinkWriter::LinkWriter(std::function<void(const std::shared_ptr<Transport> &)> after_failure)
    : after_failure_(std::move(after_failure))
{
    // Started in the body, when every member that run() touches has been constructed.
    thread_ = std::thread([this] { run(); });
}

LinkWriter::~LinkWriter()
{
    {
        std::lock_guard g(mu_);
        stopping_ = true;
    }
    work_.notify_all();
    thread_.join();
}

void LinkWriter::write(const std::shared_ptr<Transport> &t, const QByteArray &data,
                       const std::function<int(qsizetype bytes)> &wait_ms)
{
    auto job = std::make_shared<Job>();
    job->transport = t;
    job->frames = {data};
    using Clock = std::chrono::steady_clock;
    const auto handed_over = Clock::now();
    std::unique_lock lk(mu_);
    if (stopping_)
        throw LinkError(QStringLiteral("The link is not open."));
    // Batches ahead go out first: their time on the wire is part of the wait.
    const auto budget = std::chrono::milliseconds(wait_ms(data.size() + batch_bytes_));
    queue_.push_back(job);
    work_.notify_one();
    // The budget is for the stream: a writer thread that has simply not run yet
    // (a busy machine) does not use it up, up to a hard limit.
    auto deadline = handed_over + budget;
    // A budget of 300 ms gives a limit of 2000 ms, as 4 * 300 is less; 800 ms gives 3200 ms.
    const auto limit = handed_over + std::max(budget * 4, std::chrono::milliseconds(2000));
    for (;;) {
        if (done_.wait_until(lk, deadline, [&] { return job->state == Job::State::Done; }))
            break;
        // While an earlier job is being written, next stays equal to the missed deadline, which
        // ends the wait. Once this job is being written, its budget runs from began; a second miss
        // computes the same time again and gives up. With nothing being written, the thread has
        // not taken a job yet and a fresh budget starts now.
        auto next = deadline;
        if (job->state == Job::State::Writing)
            next = job->began + budget;
        else if (!writing_)
            next = Clock::now() + budget;
        if (next <= deadline || next > limit) {
            // A queued job is still in queue_, since run() pops it and changes its state under one
            // hold of mu_, so find() cannot miss it.
            if (job->state == Job::State::Queued)
                queue_.erase(std::find(queue_.begin(), queue_.end(), job));
            throw LinkError(QString::fromLatin1(SEND_TIMED_OUT_TEXT));
        }
        deadline = next;
    }
    if (job->failed)
        throw LinkError(job->error);
}

void LinkWriter::post_batch(const std::shared_ptr<Transport> &t, std::vector<QByteArray> frames,
                            std::function<void(const std::shared_ptr<Transport> &, const QString &)> on_failure)
{
    auto job = std::make_shared<Job>();
    job->transport = t;
    job->batch = true;
    for (const QByteArray &f : frames)
        job->unsent_bytes += f.size();
    job->frames = std::move(frames);
    job->on_failure = std::move(on_failure);
    std::lock_guard g(mu_);
    if (stopping_)
        throw LinkError(QStringLiteral("The link is not open."));
    batch_bytes_ += job->unsent_bytes;
    queue_.push_back(std::move(job));
    work_.notify_one();
}

void LinkWriter::post_heartbeat(const std::shared_ptr<Transport> &t, const QByteArray &data)
{
    std::lock_guard g(mu_);
    if (stopping_ || (heartbeat_ && heartbeat_->state != Job::State::Done))
        return;
    heartbeat_ = std::make_shared<Job>();
    heartbeat_->transport = t;
    heartbeat_->frames = {data};
    queue_.push_back(heartbeat_);
    work_.notify_one();
}

void LinkWriter::run()
{
    std::unique_lock lk(mu_);
    for (;;) {
        work_.wait(lk, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_)
            break;
        writing_ = std::move(queue_.front());
        queue_.pop_front();
        writing_->state = Job::State::Writing;
        const std::shared_ptr<Job> job = writing_;
        write_job(*job, lk);
        // A failed batch still has its untried frames on the count. For frames of 100, 200 and 300
        // bytes with the second failing, write_job() took off the first two and the last 300 go
        // here.
        batch_bytes_ -= job->unsent_bytes;
        job->unsent_bytes = 0;
        if (job->failed) {
            // Without the lock the callbacks may post new work. A write() from them could not
            // succeed, as it would wait for this very thread.
            lk.unlock();
            if (after_failure_)
                after_failure_(job->transport);
            if (job->batch && job->on_failure)
                job->on_failure(job->transport, job->error);
            lk.lock();
        }
        job->state = Job::State::Done;
        writing_.reset();
        done_.notify_all();
    }
    // Frames not begun fail at once rather than wait out their callers' time;
    // batches not begun are dropped with the link.
    for (const std::shared_ptr<Job> &job : queue_) {
        job->failed = true;
        job->error = QStringLiteral("The link is not open.");
        job->state = Job::State::Done;
    }
    queue_.clear();
    batch_bytes_ = 0;
    done_.notify_all();
}

void LinkWriter::write_job(Job &job, std::unique_lock<std::mutex> &lk)
{
    for (const QByteArray &frame : job.frames) {
        // A batch ends between two frames when the link goes away.
        if (stopping_)
            return;
        job.began = std::chrono::steady_clock::now();
        lk.unlock();
        try {
            job.transport->write(frame);
        } catch (const LinkError &e) {
            job.failed = true;
            job.error = e.text();
        } catch (...) {
            job.failed = true;
            job.error = QStringLiteral("The write to the device failed");
        }
        lk.lock();
        if (job.batch) {
            job.unsent_bytes -= frame.size();
            batch_bytes_ -= frame.size();
        }
        if (job.failed)
            return;
    }
}
