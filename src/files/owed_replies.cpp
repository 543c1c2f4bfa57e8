#include "files/owed_replies.h"

#include <algorithm>

OwedReplies::Id OwedReplies::sent(Kind kind, qint64 now, qint64 quiet_ms)
{
    const Id id = next_++;
    entries_.append({id, kind, State::Waited, now, quiet_ms});
    return id;
}

std::optional<OwedReplies::Id> OwedReplies::oldest(Kind kind) const
{
    for (const Entry &e : entries_)
        if (e.kind == kind && e.state != State::InDoubt)
            return e.id;
    return std::nullopt;
}

void OwedReplies::settle_before(Id id, bool with_id)
{
    entries_.removeIf([id, with_id](const Entry &e) {
        return (with_id && e.id == id) || (e.id < id && (e.state == State::GivenUp || e.kind == Kind::Upload));
    });
}

void OwedReplies::answered(Id id)
{
    settle_before(id, true);
}

bool OwedReplies::listing_end(std::optional<Id> owner)
{
    const auto floor = std::find_if(entries_.cbegin(), entries_.cend(), [](const Entry &e) { return e.state == State::InDoubt; });
    if (floor == entries_.cend()) {
        if (owner)
            answered(*owner);
        return owner.has_value();
    }
    const Id settled = floor->id;
    settle_before(owner ? std::min(settled, *owner) : settled, false);
    entries_.removeIf([settled](const Entry &e) { return e.id == settled; });
    if (owner)
        for (Entry &e : entries_)
            if (e.id == *owner)
                e.state = State::InDoubt;
    return true;
}

void OwedReplies::give_up(Id id, qint64 now)
{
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
    const auto silent = [&](const Entry &e) {
        return e.state == State::GivenUp && now - e.quiet_since > std::max(limit_ms, e.quiet_ms);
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
    entries_.clear();
}
