#include "tools/firmware_update.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace {

// One decimal, a tie to the even digit, as the texts have always been made.
QString one_decimal(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return QString::fromLatin1(buf);
}

} // namespace

QString humanbytes(double B)
{
    constexpr double KB = 1024.0, MB = KB * KB, GB = MB * KB, TB = GB * KB;
    if (B < KB)
        return one_decimal(B) + (B == 1 ? QStringLiteral(" Byte") : QStringLiteral(" Bytes"));
    if (B < MB)
        return one_decimal(B / KB) + QStringLiteral(" KB");
    if (B < GB)
        return one_decimal(B / MB) + QStringLiteral(" MB");
    if (B < TB)
        return one_decimal(B / GB) + QStringLiteral(" GB");
    return one_decimal(B / TB) + QStringLiteral(" TB");
}

qint64 firmware_file_size(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

FirmwareUpdate::FirmwareUpdate(FirmwareTarget &target, FirmwareView &view, FirmwareTimings timings,
                               std::unique_ptr<FileTimer> timer, Clock clock)
    : target_(target), view_(view), timings_(timings), timer_(std::move(timer)), clock_(std::move(clock))
{
    if (!timer_)
        timer_ = std::make_unique<QtFileTimer>(true);
    if (!clock_) {
        auto since = std::make_shared<QElapsedTimer>();
        since->start();
        clock_ = [since] { return since->elapsed(); };
    }
    timer_->on_timeout = [this] { rate_check(); };
}

void FirmwareUpdate::on_update_firmware()
{
    const QString path = view_.choose_file();
    if (path.isEmpty())
        return;
    const qint64 size = firmware_file_size(path);
    if (size == 0) {
        view_.warning(FIRMWARE_INVALID_TITLE, FIRMWARE_INVALID_TEXT);
        return;
    }
    // A new update: whatever the previous one still hears is not for this one.
    sending_ = false;
    waiting_ = false;
    timer_->stop();
    const int update = ++update_;
    view_.open_progress(size, [this, update] {
        if (update == update_)
            on_cancel();
    });
    const bool switching = target_.port_high_speed() == false;
    target_.set_high_speed(true);
    path_ = path;
    maximum_ = size;
    shown_ = 0;
    if (!switching) {
        start_upload();
        return;
    }
    // A block written while the port changes its rate is lost, so the upload
    // waits for the port (the device's reply switches it), but not without end.
    waiting_ = true;
    wait_from_ = clock_();
    timer_->start(timings_.switch_sleep_ms);
}

void FirmwareUpdate::rate_check()
{
    if (!waiting_)
        return;
    const std::optional<bool> high = target_.port_high_speed();
    if (!high) {
        // The serial port went while the update waited: the link has ended,
        // and its end is the user's one message.
        waiting_ = false;
        view_.close_progress();
        return;
    }
    if (!*high) {
        const qint64 left = timings_.rate_wait_ms - (clock_() - wait_from_);
        if (left > 0) {
            timer_->start(static_cast<int>(std::min<qint64>(left, timings_.rate_poll_ms)));
            return;
        }
    }
    start_upload();
}

void FirmwareUpdate::start_upload()
{
    waiting_ = false;
    sending_ = true;
    const int update = update_;
    const auto put_size = target_.start_put(path_, QFileInfo(path_).fileName(), [this, update](const PutEvent &e) {
        if (update == update_)
            update_progress(e);
    });
    if (!put_size) {
        // Nothing was sent and nothing will be reported.
        sending_ = false;
        view_.close_progress();
        target_.set_high_speed(target_.file_browser_shown());
        return;
    }
    maximum_ = *put_size;
    view_.show_progress_dialog(maximum_);
}

void FirmwareUpdate::update_progress(const PutEvent &event)
{
    if (!sending_)
        return;
    switch (event.kind) {
    case PutEvent::Failed:
        // The upload has warned; the rate stays until the page or the link changes it.
        sending_ = false;
        view_.close_progress();
        return;
    case PutEvent::Progress:
        if (event.position == shown_)
            return; // a resent block
        shown_ = event.position;
        view_.set_progress(event.position, humanbytes(double(event.position)) + QStringLiteral(" of ") +
                                               humanbytes(double(maximum_)));
        return;
    case PutEvent::Completed:
        finish();
        return;
    }
}

void FirmwareUpdate::finish()
{
    sending_ = false;
    view_.close_progress();
    target_.set_high_speed(false);
    // Nothing of the upload may run on once the link is gone.
    target_.stop_put();
    target_.disconnect();
    view_.information(FIRMWARE_DONE_TITLE, FIRMWARE_DONE_TEXT);
}

void FirmwareUpdate::on_cancel()
{
    if (!sending_ && !waiting_)
        return;
    sending_ = false;
    waiting_ = false;
    timer_->stop();
    view_.close_progress();
    target_.cancel_put();
    target_.set_high_speed(target_.file_browser_shown());
}
