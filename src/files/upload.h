// What an upload reports to the one who started it.
#pragma once

#include <QtGlobal>
#include <functional>

struct PutEvent {
    enum Kind {
        Progress,  // position: file bytes handed to the link so far (again after a resend)
        Completed, // position: the file size; the device accepted the whole file
        Failed,    // the upload has ended without the device holding the file
    };
    Kind kind = Progress;
    qint64 position = 0;
    bool operator==(const PutEvent &) const = default;
};

using PutCallback = std::function<void(const PutEvent &)>;
