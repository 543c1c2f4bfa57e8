// What the device still owes the file browser, in the order the requests went.
// The device answers in order and its replies name no request, so a reply of
// one kind belongs to the oldest request of that kind still owed. A request the
// program gave up on stays owed: its answer may yet come, and must not pass for
// a later request's. It is written off once its answer can no longer come (a
// later request's final answer came) or, but for a delete, after a whole
// silence of its kind.
//
// A listing written off may still be answered after all, and its late answer
// then passes for the next listing's: such listings stay here, in doubt. While
// any is in doubt, a listing's end may be that of the oldest in doubt, so it
// proves only that what went before that one has been answered.
#pragma once

#include <QList>
#include <QtGlobal>
#include <algorithm>
#include <optional>

class OwedReplies {
public:
    // A download is here until its header came: later blocks are told apart by
    // the download's own checks.
    enum class Kind { Listing, Delete, Upload, Download };
    using Id = quint64;

    // A request went at now; the device may take allowed_ms over it from when
    // it can start on it (and, once given up, a silence of its kind that long
    // writes it off when longer than write_off's limit).
    Id sent(Kind kind, qint64 now, qint64 allowed_ms);
    // The request a reply of this kind answers: the oldest of the kind still owed.
    std::optional<Id> oldest(Kind kind) const;
    // The final answer of a delete, upload or download request id came at now.
    // By the device's order, what went before it and is still owed can no
    // longer come unless someone waits for it: given-up requests, listings in
    // doubt and upload statuses are written off; requests still waited for
    // keep their own time limits.
    void answered(Id id, qint64 now);
    // A listing's end came at now, taken by owner (the oldest listing owed), or
    // by none. With no listing in doubt it is owner's, as answered() tells.
    // Otherwise it may be the oldest in doubt's: that one is settled (its answer
    // came now or never will), only what went before it is written off as
    // answered() would, and owner's own answer may still come, so owner is in
    // doubt now. False: an end that nothing owed or in doubt can take.
    bool listing_end(std::optional<Id> owner, qint64 now);
    // A reply of id's that is not its final answer came at now (a listing
    // entry): the device is busy with it, and its allowed time runs from now.
    void busy(Id id, qint64 now);
    // When id's silence runs from: the later of since_ms (its own last sign)
    // and when the device could start on it. since_ms once the device has
    // answered it.
    qint64 silent_since(Id id, qint64 since_ms) const;
    // The program no longer waits for id; it stays owed.
    void give_up(Id id, qint64 now);
    // ... nor for any request of this kind.
    void give_up_all(Kind kind, qint64 now);
    // id has not been answered, nor written off.
    bool owes(Id id) const;
    // A reply of this kind came (it keeps given-up requests of the kind owed).
    void heard(Kind kind, qint64 now);
    // A given-up request of this kind is owed: a new one now could take its answer.
    bool holds(Kind kind) const;
    // Writes off given-up listings and upload statuses whose kind has been
    // silent for limit_ms (or their own allowed time, when longer) since they
    // were given up or last heard, and since the device could start on them; a
    // listing so written off is in doubt. A delete or a download request is
    // written off only by a later final answer: a delete's late status would
    // take the next delete's place, and only a reply in the device's order can
    // show that it will not come.
    void write_off(qint64 now, qint64 limit_ms);
    // Listings written off that may still be answered.
    int in_doubt() const;
    // The link ended: nothing more can come.
    void clear();

private:
    enum class State { Waited, GivenUp, InDoubt };
    struct Entry {
        Id id = 0;
        Kind kind = Kind::Listing;
        State state = State::Waited;
        qint64 quiet_since = 0; // given up, or last heard since
        qint64 allowed_ms = 0;
        qint64 started_ms = 0;  // once its turn is over: when the device could start on it, or its last sign
    };
    // A request in the device's one queue that it may still be working on.
    struct Turn {
        Id id = 0;
        qint64 sent_ms = 0;
        qint64 allowed_ms = 0;
        qint64 busy_ms = 0; // its last sign of life (0: none)
        // Its own time runs from here, once the one before was over at over_ms.
        qint64 started(qint64 over_ms) const { return std::max({sent_ms, over_ms, busy_ms}); }
    };
    // Given-up requests, listings in doubt and upload statuses sent before id
    // go; and id itself when with_id.
    void settle_before(Id id, bool with_id);
    // The device has answered id at now: every turn up to it is over.
    void turn_over(Id id, qint64 now);
    // Turns whose allowed time ended before now are over: the next ones' waits run from there.
    void expire_turns(qint64 now);
    // A turn leaves: its request keeps when the device could start on it.
    void keep_start(Id id, qint64 started_ms);
    // Calls each(turn, started_ms, deadline_ms) for the turns in order.
    template <typename F>
    void walk_turns(F &&each) const;

    QList<Entry> entries_; // oldest first
    QList<Turn> turns_;    // oldest first; every request before them is over by free_ms_
    qint64 free_ms_ = 0;
    Id next_ = 1;
};
