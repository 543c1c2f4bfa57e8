// A device that answers the requests the file browser sent in the order they
// came, whatever their kind: listings from a small tree, deletes and upload
// requests with the status set for them (0 by default), and download requests
// with the file's header, blocks and end. It answers one when asked (answer),
// or as the test clock runs (run_for): each request then once the device is
// free of the one before, after a delay of its own, with the browser's tick
// and upload timer firing in time order between.
#pragma once

#include <QMap>
#include <QTemporaryDir>
#include <QtTest>
#include <deque>
#include <functional>
#include <limits>

#include "file_fixture.h"

namespace in_order {

inline const QString LIST_TIMEOUT =
    "File System Operation | Timeout while listing files. The list of files may not be correct. Please retry.";
inline const int LIMIT = FileTimings{}.silence_timeout_ms;
inline const int TICK = FileTimings{}.tick_ms;

} // namespace in_order

struct InOrderRig : Rig {
    InOrderRig()
    {
        fs->set_connected(true);
        QVERIFY(tmp.isValid());
        QVERIFY(!fs->set_local_path(tmp.path()).has_value());
        folders["/"] = {reply::entry("logs", true), reply::entry("data", true), reply::entry("a.txt", false, 1),
                        reply::entry("b.txt", false, 1)};
        folders["/logs"] = {reply::entry("day.log", false, 40)};
        folders["/data"] = {reply::entry("d.bin", false, 9)};
    }
    // Takes in what the browser sent since the last look.
    void take_in()
    {
        for (const Sent &s : sent)
            if (s.type != API2_FETCH_ACK) {
                owed.push_back(s);
                owed_since.push_back(clock_ms);
            }
        sent.clear();
    }
    // The device answers its oldest owed request; returns what it was ("LS /x",
    // "DEL /a", "PUT", "DATA", "FETCH /a"), or "nothing owed".
    QString answer()
    {
        take_in();
        if (owed.empty()) {
            // What the browser sends on its next tick.
            tick_after(0);
            take_in();
        }
        if (owed.empty())
            return "nothing owed";
        const Sent s = owed.front();
        owed.pop_front();
        owed_since.pop_front();
        free_ms = clock_ms;
        const QString path = QString::fromLatin1(s.value);
        switch (s.type) {
        case API2_LS:
            for (const QByteArray &e : folders.value(path))
                reply(API2_LS, e);
            reply(API2_LS, reply::list_end());
            return "LS " + path;
        case API2_DEL:
            reply(API2_DEL, reply::status(statuses.value(path, 0)));
            return "DEL " + path;
        case API2_PUT:
            stored.clear();
            reply(API2_PUT_DATA, reply::status(statuses.value("PUT", 0)));
            return "PUT";
        case API2_PUT_DATA: {
            // A device that closes the upload at its last block refuses a copy of it.
            const bool closed = close_at_last && stored.size() == put_size;
            if (!closed)
                stored += s.value.mid(4, s.value.size() - 8);
            if (!closed && stored.size() == put_size)
                folders["/"].append(reply::entry("fw.gpg", false, quint32(put_size), {2024, 6, 1, 8, 0, 0}));
            reply(API2_PUT_DATA, reply::status(closed ? 18 : 0));
            return "DATA";
        }
        case API2_FETCH:
            reply(API2_FETCH, reply::header(1));
            reply(API2_FETCH, reply::block(1, "x"));
            reply(API2_FETCH, reply::fetch_end());
            return "FETCH " + path;
        }
        return "type " + QString::number(s.type);
    }
    QStringList answer(int n)
    {
        QStringList out;
        while (n-- > 0)
            out << answer();
        return out;
    }
    void ticks(qint64 ms)
    {
        for (qint64 t = 0; t < ms; t += in_order::TICK)
            tick_after(in_order::TICK);
    }
    // The clock runs ms on: the device answers each owed request once it is
    // free of the one before and the request's delay has passed, and the
    // browser's timers fire, in time order (the device first at the same time).
    void run_for(qint64 ms)
    {
        const qint64 end = clock_ms + ms;
        constexpr qint64 NEVER = std::numeric_limits<qint64>::max();
        for (;;) {
            take_in();
            const qint64 device = owed.empty() ? NEVER : std::max(owed_since.front(), free_ms) + delay_of(owed.front());
            const qint64 tick = timer->running ? timer->due : NEVER;
            const qint64 put = put_timer->running ? put_timer->due : NEVER;
            const qint64 at = std::min({device, tick, put});
            if (at > end)
                break;
            if (at == device) {
                clock_ms = std::max(clock_ms, at);
                answered << answer();
            } else if (at == tick) {
                clock_ms = std::max(clock_ms, at);
                fs->_next();
            } else {
                fire_put_timer();
            }
        }
        clock_ms = std::max(clock_ms, end);
    }
    int delay_of(const Sent &s) const { return delay ? delay(s.type, QString::fromLatin1(s.value)) : 0; }
    // The tree's listing of "/" is answered; that of /logs is held by the
    // device past its time-out and written off a whole silence later; between
    // runs once it was given up, before it is written off.
    void hold_logs(const std::function<void()> &between = {})
    {
        fs->ls("/");
        answer();
        fs->ls("/logs");
        take_in();
        ticks(in_order::LIMIT + in_order::TICK);
        QCOMPARE(view.warnings, QStringList{in_order::LIST_TIMEOUT});
        if (between)
            between();
        ticks(in_order::LIMIT + in_order::TICK);
        take_in();
    }
    QString write(const QByteArray &bytes)
    {
        put_size = bytes.size();
        return write_local(tmp.filePath("fw.gpg"), bytes);
    }

    QTemporaryDir tmp;
    std::deque<Sent> owed;         // requests the device has not answered yet, oldest first
    std::deque<qint64> owed_since; // ... and when each reached it
    qint64 free_ms = 0;            // the device answered its last request then
    // How long the device takes over a request of this type and path once it can start on it (none: no time).
    std::function<int(int type, const QString &path)> delay;
    QStringList answered; // what run_for answered, in order
    QMap<QString, QList<QByteArray>> folders;
    QMap<QString, int> statuses; // by path; "PUT" for the announcement
    bool close_at_last = false;  // a copy of the last block is refused with 18
    QByteArray stored;           // what the device stored of the upload
    qsizetype put_size = 0;
    QStringList events;
};
