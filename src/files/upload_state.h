// The upload in progress, kept by RemoteFileSystemManager: the file browser's
// own units share it, nothing else includes it.
#pragma once

#include <QFile>
#include <QString>
#include <memory>
#include <optional>

#include "files/remote_filesystem.h"

// A status does not say which request it answers; the device answers in order,
// so a listing's end marks that every status owed before it has come.
struct RemoteFileSystemManager::Upload {
    enum class Phase {
        Settling,  // the PUT waits for a listing's end: what the device holds, and an unfinished upload's statuses
        Announced, // PUT sent, no block yet
        Block,     // the block in hand went once since the last mark: its status decides
        Marked,    // the block went again on silence: statuses are gathered until the mark's end
        Verifying, // the last block was accepted: the listing shows whether the device holds the file
    };

    int run = 0;                  // which upload this is: a listing's end for another is ignored
    std::unique_ptr<QFile> file;  // read unbuffered, block by block
    PutCallback callback;
    QString dest;                 // as the PUT names it (put_path: as a device path)
    qint64 size = 0;              // the size announced in PUT: exactly this much is sent
    Phase phase = Phase::Settling;
    OwedReplies::Id announce_id = 0; // the PUT, while Announced
    OwedReplies::Id block_id = 0;    // the last copy of the block in hand
    int retry_count = 0;
    qint64 last_block_start = 0;
    std::optional<EntryFacts> before; // what the device listed under put_path() before the PUT
    bool starting = false;        // start_put runs: a listing that cannot be sent refuses the upload
    bool start_refused = false;
    bool saw_ok = false;          // statuses gathered while Marked
    int saw_error = -1;
};
