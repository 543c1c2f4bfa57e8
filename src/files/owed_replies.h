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
#include <optional>

class OwedReplies {
public:
    // Downloads are not kept here: their replies are told apart by the
    // download's own header check.
    enum class Kind { Listing, Delete, Upload };
    using Id = quint64;

    // A request went at now. quiet_ms: how long a silence of its kind writes it
    // off once given up, when longer than write_off's limit (a request the
    // device may take that long over).
    Id sent(Kind kind, qint64 now, qint64 quiet_ms = 0);
    // The request a reply of this kind answers: the oldest of the kind still owed.
    std::optional<Id> oldest(Kind kind) const;
    // The final status of a delete or upload request id came. By the device's
    // order, what went before it and is still owed can no longer come unless
    // someone waits for it: given-up requests and upload statuses are written
    // off; requests still waited for keep their own time limits.
    void answered(Id id);
    // A listing's end came, taken by owner (the oldest listing owed), or by none.
    // With no listing in doubt it is owner's, as answered() tells. Otherwise it
    // may be the oldest in doubt's: that one is settled (its answer came now or
    // never will), only what went before it is written off as answered() would,
    // and owner's own answer may still come, so owner is in doubt now. False: an
    // end that nothing owed or in doubt can take.
    bool listing_end(std::optional<Id> owner);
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
    // silent for limit_ms since they were given up or last heard; a listing so
    // written off is in doubt. A delete is written off only by a later final
    // answer: its late status would take the next delete's place, and only a
    // reply in the device's order can show that it will not come.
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
        qint64 quiet_ms = 0;
    };
    // Given-up requests and upload statuses sent before id go; and id itself when with_id.
    void settle_before(Id id, bool with_id);

    QList<Entry> entries_; // oldest first
    Id next_ = 1;
};
