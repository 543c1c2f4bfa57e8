// The firmware update: a file the user picks goes to the device unchanged
// through the file browser's upload, at the high serial rate, with a progress
// dialog; once the device holds the whole file the link is closed, and the
// device applies the file by itself. The update reaches the upload, the link
// and the window only through FirmwareTarget and FirmwareView, so it runs in
// tests against fakes.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "files/file_timer.h"
#include "files/upload.h"
#include "link/timings.h"

// Display text of a byte count: "700.0 Bytes", "1.0 Byte", "64.0 KB", "1.4 MB".
QString humanbytes(double B);

// The size of the file at path in bytes; 0 when it is not a file whose size can be read.
qint64 firmware_file_size(const QString &path);

inline const QString FIRMWARE_INVALID_TITLE = QStringLiteral("Invalid Firmware File");
inline const QString FIRMWARE_INVALID_TEXT = QStringLiteral(
    "Failed to open firmware file. \n\nUpdate cannot proceed. Please verify that the file you selected is a valid "
    "firmware file.");
inline const QString FIRMWARE_DONE_TITLE = QStringLiteral("Firmware Update");
inline const QString FIRMWARE_DONE_TEXT = QStringLiteral(
    "The firmware file has been uploaded to the Quorl. The firmware update should begin within one minute and make "
    "take several minutes to complete.");

// The program around the update: the file browser's upload, the link's serial
// rate and the window's connection.
class FirmwareTarget {
public:
    virtual ~FirmwareTarget() = default;
    // The upload (RemoteFileSystemManager::start_put): the size, or none after
    // its own warning, when no event will follow.
    virtual std::optional<qint64> start_put(const QString &local, const QString &dest, PutCallback callback) = 0;
    // The user's cancel of the file operations, with its message.
    virtual void cancel_put() = 0;
    // Ends the upload, if one still runs, without a message.
    virtual void stop_put() = 0;
    // Asks a serial device for the high (true) or normal rate.
    virtual void set_high_speed(bool state) = 0;
    // Whether the serial port runs at the high rate now; none when the link has
    // no serial port (SSH, or no link).
    virtual std::optional<bool> port_high_speed() const = 0;
    // The File browser page shows (it keeps the high rate).
    virtual bool file_browser_shown() const = 0;
    // Closes the link and shows the disconnected window.
    virtual void disconnect() = 0;
};

// The update's dialogs.
class FirmwareView {
public:
    virtual ~FirmwareView() = default;
    // The firmware file the user picks; empty when cancelled.
    virtual QString choose_file() = 0;
    virtual void warning(const QString &title, const QString &text) = 0;
    virtual void information(const QString &title, const QString &text) = 0;
    // A new progress dialog (an earlier one goes) for 0..maximum at 0, not yet
    // shown; on_cancel runs when the user cancels it.
    virtual void open_progress(qint64 maximum, std::function<void()> on_cancel) = 0;
    virtual void show_progress_dialog(qint64 maximum) = 0;
    virtual void set_progress(qint64 value, const QString &text) = 0;
    virtual void close_progress() = 0;
};

class FirmwareUpdate {
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    // timer: the single-shot timer of the wait for the high rate; none for a
    // QTimer. clock: none for a monotonic clock.
    FirmwareUpdate(FirmwareTarget &target, FirmwareView &view, FirmwareTimings timings,
                   std::unique_ptr<FileTimer> timer = {}, Clock clock = {});

    // The File menu's "Apply Firmware Update ...".
    void on_update_firmware();
    // The progress dialog's Cancel.
    void on_cancel();
    // What the upload reports.
    void update_progress(const PutEvent &event);

    bool sending() const { return sending_; }

private:
    // The wait for the high rate runs on the timer, so the window goes on
    // meanwhile; the upload starts when it ends. A port that goes meanwhile
    // ends the update quietly: the link's end has its own message.
    void rate_check();
    void start_upload();
    void finish();

    FirmwareTarget &target_;
    FirmwareView &view_;
    FirmwareTimings timings_;
    std::unique_ptr<FileTimer> timer_;
    Clock clock_;
    bool waiting_ = false; // for the high rate, before the upload
    bool sending_ = false;
    int update_ = 0; // which update the callbacks belong to
    QString path_;
    qint64 wait_from_ = 0;
    qint64 maximum_ = 0;
    qint64 shown_ = 0;
};
