// The files of the file-browser target with a device that answers in order
// (file_order.cpp): the folder the device serves, the download folder and the
// local files to upload, in a folder of the run's own, and what each holds.
#pragma once

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <sys/stat.h>

#include "file_waits.h"

namespace order {

struct DeviceFile {
    const char *path;
    qint64 size;
};
// Several blocks of BLOCK bytes, one exactly, an empty file; no name twice, so
// that an entry listed under another folder shows.
const DeviceFile DEVICE_FILES[] = {{"/a.txt", 10},        {"/big.bin", 300},          {"/data/one.bin", 64},
                                   {"/data/two.bin", 129}, {"/data/sub/deep.txt", 0}, {"/logs/l1", 200},
                                   {"/logs/l2", 65},       {"/logs/old.bin", 150}};
const char *const DEVICE_DIRS[] = {"/data", "/data/sub", "/logs", "/empty"};
constexpr int BLOCK = 64;

// Local files to upload: empty, small, three of the browser's blocks.
const qint64 SOURCE_SIZES[] = {0, 5, 2 * 4096 + 100};
// Where uploads go: new names, a file the device holds, a folder it has not (it refuses).
const char *const DESTS[] = {"/up.bin", "/data/fw.gpg", "/logs/old.bin", "/nowhere/x.bin"};

// Bytes that differ with the name and along the file, so that another file's
// block, or one out of place, shows.
inline QByteArray content(const QByteArray &seed, qint64 size)
{
    QByteArray out(size, Qt::Uninitialized);
    quint32 s = 0;
    for (char c : seed)
        s = s * 31 + quint8(c);
    for (qint64 i = 0; i < size; ++i)
        out[i] = char(s + i * 7 + (i >> 8));
    return out;
}

inline QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A regular file and its inode: a commit puts a new one in place.
struct FileState {
    bool exists = false;
    ino_t ino = 0;
};

inline FileState file_state(const QString &path)
{
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return {true, st.st_ino};
}

// The run's folders: the device's, the download folder, the files to upload.
struct Scratch {
    Scratch()
    {
        FUZZ_CHECK(dir.isValid());
        for (size_t i = 0; i < std::size(SOURCE_SIZES); ++i) {
            QFile f(source(i));
            const QByteArray bytes = content("source" + QByteArray::number(qulonglong(i)), SOURCE_SIZES[i]);
            FUZZ_CHECK(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size());
        }
        for (const char *d : DEVICE_DIRS)
            FUZZ_CHECK(QDir().mkpath(device() + QLatin1String(d)));
        FUZZ_CHECK(QDir().mkpath(local()));
    }
    QString source(size_t i) const { return dir.filePath(QStringLiteral("source-%1").arg(i)); }
    QString device() const { return dir.filePath(QStringLiteral("device")); }
    QString local() const { return dir.filePath(QStringLiteral("local")); }

    // The device's files as they start, and an empty download folder: what a
    // run changed is put back (removing and writing everything would cost
    // most of a run).
    void reset() const
    {
        if (!QDir(local()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
            QDir(local()).removeRecursively();
            FUZZ_CHECK(QDir().mkpath(local()));
        }
        static const QDateTime when(QDate(2024, 5, 7), QTime(9, 3, 0), Qt::UTC);
        for (const DeviceFile &f : DEVICE_FILES) {
            const QString path = device() + QLatin1String(f.path);
            struct stat st {};
            if (::stat(QFile::encodeName(path).constData(), &st) == 0 && st.st_size == f.size &&
                st.st_mtime == when.toSecsSinceEpoch())
                continue;
            QFile file(path);
            const QByteArray bytes = content(f.path, f.size);
            FUZZ_CHECK(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            file.setFileTime(when, QFileDevice::FileModificationTime);
        }
        for (const char *d : DESTS)
            if (std::none_of(std::begin(DEVICE_FILES), std::end(DEVICE_FILES),
                             [d](const DeviceFile &f) { return qstrcmp(f.path, d) == 0; }))
                QFile::remove(device() + QLatin1String(d));
    }

    QTemporaryDir dir{(fuzz::remove_leftovers(PREFIX), fuzz::scratch_parent()) + u'/' + PREFIX +
                      QString::number(::getpid()) + QStringLiteral("-XXXXXX")};
    static inline const QString PREFIX = QStringLiteral("varnolt-fuzz-order-");
};

inline const Scratch &scratch()
{
    static const Scratch s;
    return s;
}

} // namespace order
