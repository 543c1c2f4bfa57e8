// The download in progress, kept by RemoteFileSystemManager: the file browser's
// own units share it, nothing else includes it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QSaveFile>
#include <QString>
#include <memory>
#include <optional>

#include "files/remote_filesystem.h"

// Its counters start afresh with every request, and blocks and the end count
// only once this download's header has come, so a late reply of an earlier
// download never lands here.
struct RemoteFileSystemManager::Download {
    QString path;
    std::optional<QString> dest;
    std::unique_ptr<QSaveFile> file; // none for a preview; uncommitted, it removes its temporary file
    QByteArray buffer;               // a preview's bytes, up to the cap
    bool buffer_truncated = false;
    bool header_seen = false;
    qint64 expected = 0;
    qint64 total = 0;
    int last_block = 0;
    int naks = 0; // resend requests since the header or the last accepted block
    // Its request went after a listing of its folder: only a header that fits the
    // file's entry there (none: no header fits) is its own.
    bool marked = false;
    std::optional<EntryFacts> listed;
    // Its request went or it last took a reply: replies it does not take (an
    // abandoned download's) are no sign that the device serves it.
    qint64 heard_ms = 0;
    OwedReplies::Id fetch_id = 0; // its request, until its header came
    qint64 start_ms = 0;
    QDateTime file_datetime;
};
