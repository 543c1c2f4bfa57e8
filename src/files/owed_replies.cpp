/*
 * Each request sent gets an entry, which says whether its answer may still come, and a turn, from
 * which the device's likely start on it is worked out. A final answer or a listing's end drops the
 * entries it settles and the turns up to the one known to be over. Turns can also run out by time
 * alone while their entries stay, so a leaving turn copies its start into its entry, where the
 * silence check of write_off finds it.
 */
#include "files/owed_replies.h"

#include <algorithm>
#include <limits>

namespace {

// Below every real time, so that the max in silent_since gives since_ms for an id with no entry.
constexpr qint64 LONG_AGO = std::numeric_limits<qint64>::min();

} // namespace

OwedReplies::Id OwedReplies::sent(Kind kind, qint64 now, qint64 allowed_ms)
{
    expire_turns(now);
    const Id id = next_++;
    entries_.append({id, kind, State::Waited, now, allowed_ms});
    turns_.append({id, now, allowed_ms, 0});
    return id;
}

std::optional<OwedReplies::Id> OwedReplies::oldest(Kind kind) const
{
    for (const Entry &e : entries_)
        if (e.kind == kind && e.state != State::InDoubt)
            return e.id;
    return std::nullopt;
}

// With free_ms_ 0 and two requests sent at 1000 and 1500, each allowed 5000, the turns run 1000 to
// 6000 and 6000 to 11000. With the first answered at 2000, the second runs 2000 to 7000.
template <typename F>
void OwedReplies::walk_turns(F &&each) const
{
    // Each turn starts once the one before is over: answered (then it is no
    // longer here), or its allowed time ended since its start or last sign.
    qint64 over = free_ms_;
    for (const Turn &t : turns_) {
        const qint64 started = t.started(over);
        over = started + t.allowed_ms;
        each(t, started, over);
    }
}

void OwedReplies::keep_start(Id id, qint64 started_ms)
{
    for (Entry &e : entries_)
        if (e.id == id)
            e.started_ms = started_ms;
}

void OwedReplies::expire_turns(qint64 now)
{
    // A silence is judged as longer than its limit: at its very end the turn still runs.
    while (!turns_.isEmpty()) {
        const Turn &t = turns_.first();
        const qint64 started = t.started(free_ms_);
        if (started + t.allowed_ms >= now)
            break;
        // t refers into turns_, so its id and times must be used before removeFirst.
        keep_start(t.id, started);
        free_ms_ = started + t.allowed_ms;
        turns_.removeFirst();
    }
}

void OwedReplies::turn_over(Id id, qint64 now)
{
    if (turns_.isEmpty() || turns_.first().id > id)
        return;
    // Over at its answer, or at the end of its allowed time if that came first.
    qint64 over = now;
    // Walked before the removal, because each start depends on the turns ahead of it.
    walk_turns([&](const Turn &t, qint64 started, qint64 deadline) {
        if (t.id <= id)
            keep_start(t.id, started);
        if (t.id == id)
            over = std::min(now, deadline);
    });
    turns_.removeIf([id](const Turn &t) { return t.id <= id; });
    free_ms_ = std::max(free_ms_, over);
}

// Only a turn still queued is extended; for one already expired or answered this does nothing.
void OwedReplies::busy(Id id, qint64 now)
{
    for (Turn &t : turns_)
        if (t.id == id)
            t.busy_ms = now;
}

qint64 OwedReplies::silent_since(Id id, qint64 since_ms) const
{
    qint64 ready = LONG_AGO;
    for (const Entry &e : entries_)
        if (e.id == id)
            ready = e.started_ms;
    // A turn still queued overrides the stored start, which stays 0 until the turn leaves.
    walk_turns([&](const Turn &t, qint64 started, qint64) {
        if (t.id == id)
            ready = started;
    });
    return std::max(since_ms, ready);
}

void OwedReplies::settle_before(Id id, bool with_id)
{
    entries_.removeIf([id, with_id](const Entry &e) {
        return (with_id && e.id == id) ||
               (e.id < id && (e.state != State::Waited || e.kind == Kind::Upload));
    });
}

void OwedReplies::answered(Id id, qint64 now)
{
    settle_before(id, true);
    turn_over(id, now);
}

bool OwedReplies::listing_end(std::optional<Id> owner, qint64 now)
{
    const auto floor = std::find_if(entries_.cbegin(), entries_.cend(), [](const Entry &e) { return e.state == State::InDoubt; });
    if (floor == entries_.cend()) {
        if (owner)
            answered(*owner, now);
        return owner.has_value();
    }
    const Id settled = floor->id;
    // The smaller id is the bound so that an owner older than the one in doubt survives, to be put
    // in doubt itself below.
    settle_before(owner ? std::min(settled, *owner) : settled, false);
    entries_.removeIf([settled](const Entry &e) { return e.id == settled; });
    // The end may be the settled one's: only that much is known to be over.
    turn_over(settled, now);
    if (owner)
        for (Entry &e : entries_)
            if (e.id == *owner)
                e.state = State::InDoubt;
    return true;
}

void OwedReplies::give_up(Id id, qint64 now)
{
    // Only a waited entry changes, so a second call neither restarts the silence nor brings back a
    // listing in doubt.
    for (Entry &e : entries_)
        if (e.id == id && e.state == State::Waited) {
            e.state = State::GivenUp;
            e.quiet_since = now;
        }
}

void OwedReplies::give_up_all(Kind kind, qint64 now)
{
    for (Entry &e : entries_)
        if (e.kind == kind && e.state == State::Waited) {
            e.state = State::GivenUp;
            e.quiet_since = now;
        }
}

bool OwedReplies::owes(Id id) const
{
    return std::any_of(entries_.cbegin(), entries_.cend(),
                       [id](const Entry &e) { return e.id == id && e.state != State::InDoubt; });
}

void OwedReplies::heard(Kind kind, qint64 now)
{
    for (Entry &e : entries_)
        if (e.kind == kind && e.state == State::GivenUp)
            e.quiet_since = now;
}

bool OwedReplies::holds(Kind kind) const
{
    return std::any_of(entries_.cbegin(), entries_.cend(),
                       [kind](const Entry &e) { return e.kind == kind && e.state == State::GivenUp; });
}

void OwedReplies::write_off(qint64 now, qint64 limit_ms)
{
    expire_turns(now);
    const auto silent = [&](const Entry &e) {
        // With limit_ms 10000 and allowed_ms 30000, a silence of 30000 keeps the entry and one of
        // 30001 writes it off.
        return e.state == State::GivenUp &&
               now - silent_since(e.id, e.quiet_since) > std::max(limit_ms, e.allowed_ms);
    };
    for (Entry &e : entries_)
        if (e.kind == Kind::Listing && silent(e))
            e.state = State::InDoubt;
    entries_.removeIf([&](const Entry &e) { return e.kind == Kind::Upload && silent(e); });
}

int OwedReplies::in_doubt() const
{
    return int(std::count_if(entries_.cbegin(), entries_.cend(), [](const Entry &e) { return e.state == State::InDoubt; }));
}

void OwedReplies::clear()
{
    // next_ is not reset, so an id kept from before the link ended matches no later request.
    entries_.clear();
    turns_.clear();
}
