#include "link_writer.h"

#include <algorithm>

#include "link/tlv.h"
#include "link/transport.h"

LinkWriter::LinkWriter(std::function<void(const std::shared_ptr<Transport> &)> after_failure)
    : after_failure_(std::move(after_failure))
{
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

void LinkWriter::write(const std::shared_ptr<Transport> &t, const QByteArray &data, int wait_ms)
{
    auto job = std::make_shared<Job>();
    job->transport = t;
    job->data = data;
    using Clock = std::chrono::steady_clock;
    const auto budget = std::chrono::milliseconds(wait_ms);
    const auto handed_over = Clock::now();
    std::unique_lock lk(mu_);
    if (stopping_)
        throw LinkError(QStringLiteral("The link is not open."));
    queue_.push_back(job);
    work_.notify_one();
    // The budget is for the stream: a writer thread that has simply not run yet
    // (a busy machine) does not use it up, up to a hard limit.
    auto deadline = handed_over + budget;
    const auto limit = handed_over + std::max(budget * 4, std::chrono::milliseconds(2000));
    for (;;) {
        if (done_.wait_until(lk, deadline, [&] { return job->state == Job::State::Done; }))
            break;
        auto next = deadline;
        if (job->state == Job::State::Writing)
            next = job->began + budget;
        else if (!writing_)
            next = Clock::now() + budget;
        if (next <= deadline || next > limit) {
            if (job->state == Job::State::Queued)
                queue_.erase(std::find(queue_.begin(), queue_.end(), job));
            throw LinkError(QString::fromLatin1(SEND_TIMED_OUT_TEXT));
        }
        deadline = next;
    }
    if (job->failed)
        throw LinkError(job->error);
}

void LinkWriter::post_heartbeat(const std::shared_ptr<Transport> &t, const QByteArray &data)
{
    std::lock_guard g(mu_);
    if (stopping_ || (heartbeat_ && heartbeat_->state != Job::State::Done))
        return;
    heartbeat_ = std::make_shared<Job>();
    heartbeat_->transport = t;
    heartbeat_->data = data;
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
        writing_->began = std::chrono::steady_clock::now();
        const std::shared_ptr<Job> job = writing_;
        lk.unlock();
        try {
            job->transport->write(job->data);
        } catch (const LinkError &e) {
            job->failed = true;
            job->error = e.text();
        } catch (...) {
            job->failed = true;
            job->error = QStringLiteral("The write to the device failed");
        }
        if (job->failed && after_failure_)
            after_failure_(job->transport);
        lk.lock();
        job->state = Job::State::Done;
        writing_.reset();
        done_.notify_all();
    }
    // Frames not begun fail at once rather than wait out their callers' time.
    for (const std::shared_ptr<Job> &job : queue_) {
        job->failed = true;
        job->error = QStringLiteral("The link is not open.");
        job->state = Job::State::Done;
    }
    queue_.clear();
    done_.notify_all();
}
