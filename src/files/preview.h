// The text a preview shows of a downloaded file: gzip files inflated (every
// member), bytes read as ISO-8859-1, both capped so that a large file or a
// small file that inflates hugely cannot exhaust memory.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace files {

// Most bytes of a file, and of its inflated content, that a preview shows.
inline constexpr qsizetype PREVIEW_CAP = 4 * 1024 * 1024;

struct Inflated {
    QByteArray data;
    bool complete = false;  // every member ended and nothing but members followed
    bool truncated = false; // stopped at the cap
};

// Inflates the gzip members of data one after the other, up to cap bytes of output.
Inflated gunzip(QByteArrayView data, qsizetype cap = PREVIEW_CAP);

// The pane's text for a preview of device_path's bytes (".gz" names inflated).
// truncated: the bytes were cut at the cap before they got here.
QString preview_text(const QString &device_path, QByteArrayView bytes, bool truncated, qsizetype cap = PREVIEW_CAP);

} // namespace files
