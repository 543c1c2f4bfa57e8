// Loading a key table save string (a configuration file's encryption_keys text)
// into a table that already shows some keys. The input: a count byte n, n
// two-byte addresses the device lists, a byte whose low bit adds a key of our
// own at the address in the next two bytes, then the text (UTF-8).
//
// Checked: a refused text changes no row and queues nothing; a loaded table
// never holds two rows for one address, every key it shows or queues is 16
// bytes (or the mask), and every key of the text shows under its address; the
// table's own save string loads back into it changing no row, queueing only
// the pending keys again.
#include <QList>
#include <QSet>
#include <QStringList>

#include "fuzz_check.h"
#include "keys/key_table.h"
#include "keys/key_text.h"
#include "keys/ordered_json.h"

namespace {
class NullLink : public KeyLink {
public:
    void tx_set(const std::vector<TypeValue> &) override {}
    void tx_get(const std::vector<int> &) override {}
};

const QString OWN_KEY = QStringLiteral("00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");

QList<QStringList> rows_of(const KeyTableModel &m)
{
    QList<QStringList> out;
    for (int r = 0; r < m.rowCount(); ++r) {
        QStringList cells;
        for (int c = 0; c < EKM_COLUMN_COUNT; ++c)
            cells << m.cell(r, c);
        out << cells;
    }
    return out;
}

bool is_key_or_mask(const QString &text)
{
    if (text == KEY_MASK)
        return true;
    const std::optional<QByteArray> b = key_bytes_from_text(text);
    return b && b->size() == KEY_BYTES;
}

// The value of an address text as a person reads it; -1 for anything else.
qint64 address_value(const QString &text)
{
    if (text.isEmpty())
        return -1;
    qint64 v = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        v = std::min<qint64>(v * 10 + (c.unicode() - '0'), 1 << 20);
    }
    return v;
}

void check_table(const KeyTableModel &m)
{
    QSet<qint64> seen;
    for (int r = 0; r < m.rowCount(); ++r) {
        const qint64 a = address_value(m.cell(r, EKM_ADDR));
        FUZZ_CHECK(a >= 0 && a <= 0xFFFF);
        FUZZ_CHECK(!seen.contains(a));
        seen.insert(a);
        FUZZ_CHECK(m.cell(r, EKM_KT) == (a == 0 ? KEY_TYPE_GP : KEY_TYPE_ADDR));
        FUZZ_CHECK(is_key_or_mask(m.cell(r, EKM_AK)));
        FUZZ_CHECK(m.cell(r, EKM_TS).isEmpty() == m.cell(r, EKM_PK).isEmpty());
        if (!m.cell(r, EKM_PK).isEmpty())
            FUZZ_CHECK(is_key_or_mask(m.cell(r, EKM_PK)));
    }
}

void check_queued(const KeyTableModel &m, qsizetype from)
{
    const QList<PendingRequest> &q = m.pending_actions();
    for (qsizetype i = from; i < q.size(); ++i) {
        for (const TypeValue &tv : q[i]) {
            if (tv.type == API2_ENC_KEY_SET) {
                FUZZ_CHECK(tv.value.kind() == TlvValue::Kind::Bytes && tv.value.bytes().size() == KEY_BYTES);
            } else if (tv.type == API2_ENC_SET_ADDR || tv.type == API2_ENC_RM_KEY) {
                FUZZ_CHECK(tv.value.kind() == TlvValue::Kind::Integer && tv.value.magnitude() <= 0xFFFF);
            } else {
                FUZZ_CHECK(tv.type == API2_ENC_KEY_ROT_TIME);
                FUZZ_CHECK(tv.value.kind() == TlvValue::Kind::Integer && !tv.value.negative()
                           && tv.value.magnitude() <= 4294967295ULL);
            }
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    fuzz::Bytes in(data, size);
    NullLink link;
    KeyTableModel model(link);

    const int listed = in.u8() % 32;
    model.on_list_addr(in.take(2 * size_t(listed)));
    if (in.u8() & 1)
        model.add_key(in.u16(), OWN_KEY);
    else
        in.u16();
    const QString text = QString::fromUtf8(in.rest());

    const QList<QStringList> before = rows_of(model);
    const qsizetype queued_before = model.pending_actions().size();
    const KeyTableModel::LoadResult r = model.load_save_string(text);
    FUZZ_CHECK(r.queued == model.pending_actions().size() - queued_before);
    if (!r.error.isEmpty()) {
        FUZZ_CHECK(r.queued == 0);
        FUZZ_CHECK(rows_of(model) == before);
        return 0;
    }
    check_table(model);
    check_queued(model, queued_before);

    // Every key the text sets shows under its name, as written.
    const JsonObject file = *read_json(text).object();
    for (const JsonMember &mem : file) {
        const QString active = *json_member(*mem.second.object(), QStringLiteral("active"))->string();
        const int row = model.find_row(mem.first);
        if (active != KEY_MASK) {
            FUZZ_CHECK(row >= 0);
            FUZZ_CHECK(model.cell(row, EKM_AK) == active);
        }
    }

    // The table's own save string changes no row and queues the known pending keys again.
    const QString saved = model.save_string();
    const QList<QStringList> loaded = rows_of(model);
    int pending_known = 0;
    for (const QStringList &row : loaded)
        pending_known += !row[EKM_PK].isEmpty() && row[EKM_PK] != KEY_MASK;
    const KeyTableModel::LoadResult again = model.load_save_string(saved);
    FUZZ_CHECK(again.error.isEmpty());
    FUZZ_CHECK(again.queued == pending_known);
    FUZZ_CHECK(rows_of(model) == loaded);
    return 0;
}
