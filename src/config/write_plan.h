// A configuration write without widgets: the SET list of the form's values and the
// two address lists, and the bookkeeping of the read-back check that follows a
// write (and of a Read waiting for its last reply).
#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "config/addr_ranges.h"
#include "config/config_table.h"
#include "config/config_value.h"
#include "link/tlv.h"

// A wire value as the encoders take it: an integer, bytes (a text as UTF-8), or
// no value; a list has no wire form and gives no value.
TlvValue to_tlv(const ConfigValue &value);

// The SET list of a write: each (variable, wire value) in the order given as its
// (TLV type, value), an array element preceded by its selector's (TLV type,
// element number) whenever that pair differs from the last one put in; then both
// address lists (address_list_set_pairs), list 0 first. Throws RangeError for a
// bound beyond 16 bits.
std::vector<TypeValue> config_set_pairs(const CfgData &cfg_data, const VarToTlvType &var_to_tlv_type,
                                        const QList<std::pair<QString, ConfigValue>> &values,
                                        const std::array<RangeList, 2> &address_lists);

// What a write waits for. `pending` is the application-wide set of variables
// written and not yet read back; a check runs from a write that sent variables
// until every one came back or the time-out ended it.
class WriteVerification {
public:
    explicit WriteVerification(QSet<QString> &pending) : pending_(pending) {}

    // A write went out with these variables. A write during a running check adds
    // to it; it also ends the wait of a Read.
    void begin(const QStringList &written);
    // A write that could not be sent, or a closed connection: nothing is waited
    // for any more, a Read's reply included.
    void abort();
    bool expects(const QString &var) const { return pending_.contains(var); }
    // var came back; same: it equals what was written.
    void read_back(const QString &var, bool same);
    // Once the last written value is back: whether all came back equal. nullopt
    // while values are outstanding, when no check runs, and after the result was
    // taken.
    std::optional<bool> take_result();
    // The variables still outstanding, in the given order; none are afterwards.
    // When there were some, the check ends as failed.
    QStringList time_out(const QStringList &order);

    // A Read was sent. Its replies are the configuration values and the address
    // reply, in any order; read_reply notes one and tells whether the Read still
    // waits. read_complete is true once, when the address and at least one value
    // came in; read_timed_out is true once, when the Read still waits.
    void read_sent();
    bool read_reply(bool is_address);
    bool read_complete();
    bool read_timed_out() { return std::exchange(read_pending_, false); }

private:
    QSet<QString> &pending_;
    bool running_ = false;
    bool failed_ = false;
    bool read_pending_ = false;
    bool read_address_in_ = false;
    bool read_value_in_ = false;
};
