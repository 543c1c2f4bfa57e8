// Loading a key table save string (a configuration file's encryption_keys text)
// into a table that already shows some keys. The input: a count byte n, n
// two-byte addresses the device lists, a byte whose bit 0 adds a key of our
// own at the address in the next two bytes and whose bit 1 gives the first
// listed address a pending key the device reports, then the text (UTF-8).
//
// The text's JSON is read with the program's reader (checked on its own by the
// json target); everything the load takes from it is read here apart from the
// program: addresses from member names, key bytes from key texts, seconds from
// pending times. From that and the table before the load, the harness decides
// whether the text loads, and what the table then shows and which requests the
// load queues, in order (set the active keys, set the pending keys, remove the
// rows the text does not name, bottom up, then the text's new keys). Checked
// besides: the text with a zero before every name loads just the same; the
// table's own save string loads back into it changing no row, queueing only
// its known pending keys again.
#include <QList>
#include <QStringList>
#include <algorithm>
#include <optional>
#include <variant>

#include "fuzz_check.h"
#include "keys/key_table.h"
#include "keys/ordered_json.h"
#include "utc_reference.h"

namespace {
class NullLink : public KeyLink {
public:
    void tx_set(const std::vector<TypeValue> &) override {}
    void tx_get(const std::vector<int> &) override {}
};

const QString OWN_KEY = QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");
const QString MASK = QStringLiteral("******");

using Row = QStringList; // the six cells, left to right

QList<Row> rows_of(const KeyTableModel &m)
{
    QList<Row> out;
    for (int r = 0; r < m.rowCount(); ++r) {
        Row cells;
        for (int c = 0; c < EKM_COLUMN_COUNT; ++c)
            cells << m.cell(r, c);
        out << cells;
    }
    return out;
}

// The address a name gives as a person reads it: decimal digits, any leading
// zeros, at most 65535.
std::optional<quint32> address_value(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    quint64 v = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        v = std::min<quint64>(v * 10 + (c.unicode() - '0'), 1 << 20);
    }
    return v <= 0xFFFF ? std::optional<quint32>(quint32(v)) : std::nullopt;
}

// The 16 bytes of a key text: 32 hexadecimal digits of either case, with any
// number of ":" anywhere.
std::optional<QByteArray> key_value(const QString &text)
{
    QByteArray out;
    int high = -1;
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        int d;
        if (c == ':')
            continue;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out.append(char(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0 || out.size() != 16)
        return std::nullopt;
    return out;
}

bool usable_pending(const std::optional<QString> &p)
{
    return p && !p->isEmpty() && *p != MASK;
}

// One member of the text, as the load must take it.
struct Entry {
    QString name;
    quint32 addr = 0;
    QString active;
    std::optional<QString> pending, pending_ts;
    qint64 when = 0; // the pending time's seconds, for a usable pending key
};

// A request as the device will get it: (type, integer or bytes) pairs.
using Pair = std::pair<int, std::variant<quint64, QByteArray>>;
using Request = QList<Pair>;

Request set_key(quint32 addr, qint64 when, const QString &key)
{
    return {{API2_ENC_SET_ADDR, quint64(addr)}, {API2_ENC_KEY_ROT_TIME, quint64(when)},
            {API2_ENC_KEY_SET, *key_value(key)}};
}

Request removal(quint32 addr)
{
    return {{API2_ENC_RM_KEY, quint64(addr)}};
}

// The first member of that name, as a JSON reader hands members over.
const JsonValue *member(const JsonObject &o, const char *name)
{
    for (const JsonMember &m : o)
        if (m.first == QLatin1String(name))
            return &m.second;
    return nullptr;
}

// The text's entries when the whole text is one the load takes; none otherwise.
std::optional<QList<Entry>> entries_of(const QString &text)
{
    JsonValue doc;
    try {
        doc = read_json(text);
    } catch (const JsonError &) {
        return std::nullopt;
    }
    const JsonObject *file = doc.object();
    if (!file)
        return std::nullopt;
    QList<Entry> out;
    QList<quint32> seen;
    for (const JsonMember &m : *file) {
        Entry e;
        e.name = m.first;
        const std::optional<quint32> addr = address_value(m.first);
        const JsonObject *o = m.second.object();
        if (!addr || seen.contains(*addr) || !o)
            return std::nullopt;
        seen << *addr;
        e.addr = *addr;
        const JsonValue *active = member(*o, "active");
        if (!active || !active->string())
            return std::nullopt;
        e.active = *active->string();
        if (e.active != MASK && !key_value(e.active))
            return std::nullopt;
        if (const JsonValue *p = member(*o, "pending")) {
            if (!p->string())
                return std::nullopt;
            e.pending = *p->string();
        }
        if (usable_pending(e.pending)) {
            const JsonValue *ts = member(*o, "pending_ts");
            if (!key_value(*e.pending) || !ts || !ts->string())
                return std::nullopt;
            e.pending_ts = *ts->string();
            const std::optional<qint64> when = fuzz::reference_seconds(*e.pending_ts);
            if (!when || *when < 0 || *when > 4294967295LL)
                return std::nullopt;
            e.when = *when;
        }
        out << e;
    }
    return out;
}

struct Expected {
    QList<Row> rows;
    QList<Request> queued;
};

Expected expected_load(const QList<Row> &before, const QList<Entry> &entries)
{
    Expected x;
    QList<quint32> found;
    QList<int> missing;
    const auto take_pending = [&](const Entry &e, Row &row) {
        if (!usable_pending(e.pending))
            return;
        row[EKM_TS] = *e.pending_ts;
        row[EKM_PK] = *e.pending;
        x.queued << set_key(e.addr, e.when, *e.pending);
    };
    for (int r = 0; r < before.size(); ++r) {
        Row row = before[r];
        const quint32 addr = *address_value(row[EKM_ADDR]);
        const auto e = std::find_if(entries.begin(), entries.end(), [&](const Entry &e) { return e.addr == addr; });
        if (e == entries.end()) {
            missing << r;
            continue;
        }
        found << addr;
        if (e->active != MASK && e->active != row[EKM_AK]) {
            row[EKM_AK] = e->active;
            x.queued << set_key(addr, 0, e->active);
        }
        take_pending(*e, row);
        x.rows << row;
    }
    for (auto r = missing.crbegin(); r != missing.crend(); ++r)
        x.queued << removal(*address_value(before[*r][EKM_ADDR]));
    bool added = false;
    for (const Entry &e : entries) {
        if (found.contains(e.addr) || e.active == MASK)
            continue;
        Row row{e.addr == 0 ? QStringLiteral("General Purpose") : QStringLiteral("Address"), QString::number(e.addr),
                QString(), e.active, QString(), QString()};
        x.queued << set_key(e.addr, 0, e.active);
        take_pending(e, row);
        x.rows << row;
        added = true;
    }
    // Addresses compare as text ("10" above "9"); each address has one row.
    if (added)
        std::sort(x.rows.begin(), x.rows.end(), [](const Row &a, const Row &b) { return a[EKM_ADDR] < b[EKM_ADDR]; });
    return x;
}

bool same_request(const PendingRequest &got, const Request &want)
{
    if (got.size() != size_t(want.size()))
        return false;
    for (qsizetype i = 0; i < want.size(); ++i) {
        const TypeValue &tv = got[size_t(i)];
        if (tv.type != want[i].first)
            return false;
        if (const quint64 *n = std::get_if<quint64>(&want[i].second)) {
            if (tv.value.kind() != TlvValue::Kind::Integer || tv.value.negative() || tv.value.magnitude() != *n)
                return false;
        } else if (tv.value.kind() != TlvValue::Kind::Bytes || tv.value.bytes() != std::get<QByteArray>(want[i].second)) {
            return false;
        }
    }
    return true;
}

// The table as the input sets it up before the load.
struct Table {
    Table(const QByteArray &list, uint8_t own, quint16 own_addr)
    {
        model.on_list_addr(list);
        if (own & 1)
            model.add_key(own_addr, OWN_KEY);
        if ((own & 2) && list.size() >= 2) {
            model.on_set_addr(quint8(list[0]) << 8 | quint8(list[1]));
            model.on_rot_time(86400);
        }
    }
    NullLink link;
    KeyTableModel model{link};
};

// The load of text as expected: the rows it leaves and the requests it appends.
void check_load(KeyTableModel &model, const QString &text, const Expected &want)
{
    const qsizetype queued_before = model.pending_actions().size();
    const KeyTableModel::LoadResult r = model.load_save_string(text);
    FUZZ_CHECK(r.error.isEmpty());
    FUZZ_CHECK(rows_of(model) == want.rows);
    const QList<PendingRequest> &queue = model.pending_actions();
    FUZZ_CHECK(r.queued == queue.size() - queued_before);
    FUZZ_CHECK(r.queued == want.queued.size());
    for (qsizetype i = 0; i < want.queued.size(); ++i)
        FUZZ_CHECK(same_request(queue[queued_before + i], want.queued[i]));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    fuzz::Bytes in(data, size);
    const int listed = in.u8() % 32;
    const QByteArray list = in.take(2 * size_t(listed));
    const uint8_t own = in.u8();
    const quint16 own_addr = in.u16();
    const QString text = QString::fromUtf8(in.rest());

    Table table(list, own, own_addr);
    KeyTableModel &model = table.model;
    const QList<Row> before = rows_of(model);
    const std::optional<QList<Entry>> entries = entries_of(text);
    if (!entries) {
        const qsizetype queued_before = model.pending_actions().size();
        const KeyTableModel::LoadResult r = model.load_save_string(text);
        FUZZ_CHECK(!r.error.isEmpty());
        FUZZ_CHECK(r.queued == 0 && model.pending_actions().size() == queued_before);
        FUZZ_CHECK(rows_of(model) == before);
        return 0;
    }
    const Expected want = expected_load(before, *entries);
    check_load(model, text, want);

    // A name is its address however many zeros lead it: the same text with a
    // zero before every name loads into the same table just the same.
    JsonObject padded = *read_json(text).object();
    for (JsonMember &m : padded)
        m.first.prepend(u'0');
    Table again(list, own, own_addr);
    check_load(again.model, write_json(padded), want);

    // The table's own save string changes no row and queues the known pending keys again.
    const QString saved = model.save_string();
    const QList<Row> loaded = rows_of(model);
    Expected same{loaded, {}};
    for (const Row &row : loaded)
        if (!row[EKM_PK].isEmpty() && row[EKM_PK] != MASK)
            same.queued << set_key(*address_value(row[EKM_ADDR]), *fuzz::reference_seconds(row[EKM_TS]), row[EKM_PK]);
    check_load(model, saved, same);
    return 0;
}
