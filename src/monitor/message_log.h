// Message-log files (*.a2b): frames of "AL22b", the record size in the
// one-or-two-byte form and one envelope record, back to back, nothing else.
#pragma once

#include <QFile>
#include <QIODevice>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "monitor/diagnostics.h"

class RecordLog;

struct LogReadCallbacks {
    // One data-envelope value (valid during the call only); returns false when
    // it failed to decode. The reading goes on either way.
    std::function<bool(QByteArrayView value)> envelope;
    // About 50 times over a file, with the file position; false cancels.
    std::function<bool(qint64 pos)> progress;
    // Each whole frame, numbered from 0 in file order, before it is looked at.
    std::function<void(qint64 number)> frame;
    // Lines about single frames (a record whose inner size is wrong). How the
    // reading ended is in the result, for the caller to report.
    DiagSink diag = print_to_stdout;
};

struct LogReadResult {
    enum class End {
        Complete,   // read to the end, the last frame whole
        Cancelled,  // progress returned false
        ReadError,  // error holds the text
        Incomplete, // the file ended inside a frame or a frame prefix
    };
    End end = End::Complete;
    QString error;
    qint64 file_size = 0;
    qint64 frames = 0;    // whole frames read, of any kind
    qint64 envelopes = 0; // handed on (each is in the message log now)
    qint64 failed = 0;    // of those, the ones that failed to decode
    qint64 dropped = 0;   // data-envelope frames whose inner size was wrong; not loaded
    qint64 skipped = 0;   // frames of another type or of size 0

    // Everything in the file that a save would write back was loaded.
    bool whole() const { return end == End::Complete && dropped == 0; }
};

// Reads every frame of dev (open for reading) from its current position.
LogReadResult read_message_log(QIODevice &dev, const LogReadCallbacks &cb);

// The line printed for a reading that ended early or inside a frame (the read
// error's text, or "Incomplete message found in message log!"); empty for
// the other ends.
QString log_end_line(const LogReadResult &r);

// Opens a log for reading; nothing when it cannot be read, with the reason in *error.
std::unique_ptr<QFile> open_message_log(const QString &path, QString *error);

// Writes every record of log as one frame each, atomically: on failure the
// old file stays as it was. Returns the failure's text, nothing on success.
std::optional<QString> write_message_log(const QString &path, const RecordLog &log);

// One frame of a record.
QByteArray make_log_frame(QByteArrayView record);

// A sentence for the user about a load that did not go cleanly; empty when
// there is nothing to say.
QString load_report_text(const LogReadResult &r);
