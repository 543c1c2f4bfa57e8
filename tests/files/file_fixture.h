// A file browser under test: a recording page, timers the test fires, a clock
// the test moves, and every request captured as the bytes its TLV carries.
#pragma once

#include <QFile>
#include <QSet>
#include <QStringList>
#include <QtEndian>
#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>

#include "files/file_protocol.h"
#include "files/remote_filesystem.h"
#include "link/tlv.h"

class FakeTimer : public FileTimer {
public:
    void start(int ms) override
    {
        running = true;
        interval = ms;
        due = (clock ? *clock : 0) + ms;
    }
    void stop() override { running = false; }
    bool active() const override { return running; }
    bool running = false;
    int interval = 0;
    const qint64 *clock = nullptr; // the test's clock, when due is wanted
    qint64 due = 0;                // when the next timeout comes, on that clock
};

class FakeView : public FileBrowserView {
public:
    bool link_up() const override { return connected; }
    void warning(const QString &title, const QString &text) override { warnings.append(title + " | " + text); }
    void information(const QString &title, const QString &text) override { infos.append(title + " | " + text); }
    void set_enabled(FileButton b, bool on) override { enabled[b] = on; }
    void set_pane_text(const QString &text) override { pane = text; }
    void append_pane_line(const QString &line) override { pane = pane.isEmpty() ? line : pane + "\n" + line; }
    void show_batch_progress(const QString &format, qint64 maximum, qint64 value) override
    {
        batch = QStringLiteral("%1 [%2/%3]").arg(format).arg(value).arg(maximum);
    }
    void show_file_progress(const QString &format, qint64 maximum, qint64 value) override
    {
        file_format = format;
        file_max = maximum;
        file_value = value;
    }
    void show_local_folder(const QString &folder) override { folder_label = folder; }
    bool append_site_id() const override { return append_site; }
    bool is_expanded(const QModelIndex &index) const override { return expanded.contains(model->path_of(index)); }

    bool connected = true;
    bool append_site = true;
    QStringList warnings, infos;
    std::map<FileButton, bool> enabled;
    QString pane, batch, file_format, folder_label;
    qint64 file_max = 0, file_value = 0;
    QSet<QString> expanded; // device paths of the rows shown expanded
    const LazyDirectoryItemModel *model = nullptr;
};

// An empty plain file at path (e.g. where a folder should be); false when it cannot be made.
inline bool make_plain_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// A local file holding bytes at path, for an upload; the test ends when it cannot be written.
inline QString write_local(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// An upload callback that notes each event in events: "p" and the position,
// "c" and the size, or "f-2".
inline PutCallback put_recorder(QStringList &events)
{
    return [&events](const PutEvent &e) {
        static const char *kinds[] = {"p", "c", "f"};
        events.append(kinds[e.kind] + QString::number(e.position));
    };
}

struct Sent {
    int type;
    QByteArray value;
};

// Builders of the device's replies.
namespace reply {

inline QByteArray be16(quint16 n)
{
    char b[2];
    qToBigEndian(n, b);
    return QByteArray(b, 2);
}
inline QByteArray be32(quint32 n)
{
    char b[4];
    qToBigEndian(n, b);
    return QByteArray(b, 4);
}
inline QByteArray entry(const QByteArray &name, bool dir, quint32 size = 0,
                        QList<quint16> when = {2024, 5, 7, 9, 3, 0})
{
    QByteArray v = "\x01" + be32(size) + be16(dir ? 0x30 : 0x20);
    for (quint16 w : when)
        v += be16(w);
    return v + name;
}
inline QByteArray list_end()
{
    return QByteArray("\x02", 1);
}
inline QByteArray header(quint32 size, quint16 dos_time = 0x6DFD, quint16 dos_date = 0x58B1)
{
    return QByteArray(1, '\0') + be32(size) + be16(dos_time) + be16(dos_date);
}
inline QByteArray block(int n, const QByteArray &data, bool good_crc = true)
{
    const quint32 crc = files::crc32(data) ^ (good_crc ? 0u : 1u);
    return "\x01" + be16(quint16(n)) + data + be32(crc);
}
inline QByteArray fetch_end()
{
    return QByteArray("\x02", 1);
}
inline QByteArray status(int s)
{
    return QByteArray(1, char(s));
}

} // namespace reply

// The value bytes a request of this type and value carries on the wire.
inline QByteArray sent_value(int type, const TlvValue &v)
{
    const QByteArray frame = make_frame({{type, v}});
    const QByteArrayView payload = QByteArrayView(frame).sliced(5);
    return read_tlv(payload.sliced(read_ext(payload).used)).value.toByteArray();
}

class Rig {
public:
    explicit Rig(qsizetype preview_cap = files::PREVIEW_CAP)
    {
        RemoteFileSystemManager::Env env;
        env.tx_one = [this](int type, const TlvValue &v) {
            if (fail_sends)
                throw LinkError("Not connected");
            sent.push_back({type, sent_value(type, v)});
        };
        env.monotonic_ms = [this] { return clock_ms; };
        auto t = std::make_unique<FakeTimer>();
        timer = t.get();
        timer->clock = &clock_ms;
        env.timer = std::move(t);
        auto pt = std::make_unique<FakeTimer>();
        put_timer = pt.get();
        put_timer->clock = &clock_ms;
        env.put_timer = std::move(pt);
        env.diag = [this](const QString &line) { diags.append(line); };
        env.replies_waiting = [this] { return replies_waiting; };
        env.preview_cap = preview_cap;
        fs = std::make_unique<RemoteFileSystemManager>(view, std::move(env));
        view.model = fs->model();
    }

    // A timer tick, after moving the clock on.
    void tick_after(qint64 ms)
    {
        clock_ms += ms;
        if (timer->running)
            fs->_next();
    }
    void reply(int type, const QByteArray &value) { fs->handle(type, value); }
    // The upload timer's time-out, once the clock has come to it.
    void fire_put_timer()
    {
        clock_ms = std::max(clock_ms, put_timer->due);
        put_timer->running = false;
        put_timer->on_timeout();
    }

    // Requests sent so far, as "type:hex" texts; cleared after reading.
    QStringList take_sent()
    {
        QStringList out;
        for (const Sent &s : sent)
            out.append(QString::number(s.type) + ":" + QString::fromLatin1(s.value.toHex(' ')));
        sent.clear();
        return out;
    }
    static QString req(int type, const QByteArray &value) { return QString::number(type) + ":" + QString::fromLatin1(value.toHex(' ')); }
    static QString ack(int n) { return req(API2_FETCH_ACK, reply::be16(quint16(n)).prepend('\x01')); }
    static QString resend(int n) { return req(API2_FETCH_ACK, reply::be16(quint16(n)).prepend('\x02')); }

    FakeView view;
    FakeTimer *timer = nullptr;
    FakeTimer *put_timer = nullptr;
    qint64 clock_ms = 1000;
    bool fail_sends = false;
    bool replies_waiting = false; // replies received but not yet handed over
    std::vector<Sent> sent;
    QStringList diags;
    std::unique_ptr<RemoteFileSystemManager> fs;
};

// The tree as text, one row a line, two blanks of indent per level: a marked
// row's name ends in "/", a file row shows its Date and Size.
inline QStringList tree_lines(const QAbstractItemModel &m, const QModelIndex &parent = {}, int depth = 0)
{
    QStringList out;
    for (int r = 0; r < m.rowCount(parent); ++r) {
        const QModelIndex name = m.index(r, 0, parent);
        QString line = QString(depth * 2, u' ') + name.data().toString();
        if (name.data(LazyDirectoryItemModel::ExpandableRole).toBool()) {
            if (line.trimmed() != "/")
                line += "/";
        } else if (!m.index(r, 1, parent).data().toString().isEmpty()) {
            line += " " + m.index(r, 1, parent).data().toString() + " " + m.index(r, 2, parent).data().toString();
        }
        out.append(line);
        out += tree_lines(m, name, depth + 1);
    }
    return out;
}

// The index of a row by its device path ("/" for the root).
inline QModelIndex index_at(const LazyDirectoryItemModel &m, const QString &path, int column = 0)
{
    QModelIndex at = m.root_index();
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        QModelIndex next;
        for (int r = 0; r < m.rowCount(at); ++r)
            if (m.index(r, 0, at).data().toString() == part)
                next = m.index(r, 0, at);
        if (!next.isValid())
            return {};
        at = next;
    }
    return at.siblingAtColumn(column);
}
