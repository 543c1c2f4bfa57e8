#include "files/owed_replies.h"

#include <algorithm>

OwedReplies::Id OwedReplies::sent(Kind kind, qint64 now)
{
    const Id id = next_++;
    entries_.append({id, kind, false, now});
    return id;
}

std::optional<OwedReplies::Id> OwedReplies::oldest(Kind kind) const
{
    for (const Entry &e : entries_)
        if (e.kind == kind)
            return e.id;
    return std::nullopt;
}

void OwedReplies::answered(Id id)
{
    entries_.removeIf([id](const Entry &e) {
        return e.id == id || (e.id < id && (e.given_up || e.kind == Kind::Upload));
    });
}

void OwedReplies::give_up(Id id, qint64 now)
{
    for (Entry &e : entries_)
        if (e.id == id) {
            e.given_up = true;
            e.quiet_since = now;
        }
}

void OwedReplies::give_up_all(Kind kind, qint64 now)
{
    for (Entry &e : entries_)
        if (e.kind == kind && !e.given_up) {
            e.given_up = true;
            e.quiet_since = now;
        }
}

bool OwedReplies::owes(Id id) const
{
    return std::any_of(entries_.cbegin(), entries_.cend(), [id](const Entry &e) { return e.id == id; });
}

void OwedReplies::heard(Kind kind, qint64 now)
{
    for (Entry &e : entries_)
        if (e.kind == kind && e.given_up)
            e.quiet_since = now;
}

bool OwedReplies::holds(Kind kind) const
{
    return std::any_of(entries_.cbegin(), entries_.cend(),
                       [kind](const Entry &e) { return e.kind == kind && e.given_up; });
}

int OwedReplies::write_off(qint64 now, qint64 limit_ms)
{
    int listings = 0;
    entries_.removeIf([&](const Entry &e) {
        const bool gone = e.given_up && now - e.quiet_since > limit_ms;
        if (gone && e.kind == Kind::Listing)
            ++listings;
        return gone;
    });
    return listings;
}

void OwedReplies::clear()
{
    entries_.clear();
}
