/*
 * Turns form values into an ordered SET list and tracks which written variables still await their
 * read-back. In the tracker, begin fills the shared pending set, read_back empties it and
 * take_result reports once it is empty, while time_out gives up early. Separate flags follow a
 * Read from read_sent through read_reply to read_complete; begin and abort cancel that wait.
 */
#include "config/write_plan.h"

TlvValue to_tlv(const ConfigValue &value)
{
    if (const qint64 *n = std::get_if<qint64>(&value))
        return TlvValue(static_cast<long long>(*n));
    if (const QByteArray *b = std::get_if<QByteArray>(&value))
        return TlvValue(*b);
    if (const QString *s = std::get_if<QString>(&value))
        return TlvValue(s->toUtf8());
    return TlvValue();
}

std::vector<TypeValue> config_set_pairs(const CfgData &cfg_data, const VarToTlvType &var_to_tlv_type,
                                        const QList<std::pair<QString, ConfigValue>> &values,
                                        const std::array<RangeList, 2> &address_lists)
{
    std::vector<TypeValue> pairs;
    std::optional<std::pair<QString, int>> last_selector;
    for (const auto &[var, value] : values) {
        const int T = var_to_tlv_type.value(var);
        if (const std::optional<QString> iv = index_var_name(cfg_data.value(T).array_index())) {
            const std::pair<QString, int> selector{*iv, element_number(var).value_or(0)};
            // Values for elements 1, 1 and 2 under one index variable give selector 1, value,
            // value, selector 2, value. A plain variable in between does not reset last_selector.
            if (selector != last_selector) {
                pairs.push_back({var_to_tlv_type.value(*iv), selector.second});
                last_selector = selector;
            }
        }
        pairs.push_back({T, to_tlv(value)});
    }
    for (int id = 0; id < 2; ++id)
        for (TypeValue &p : address_list_set_pairs(id, address_lists[id]))
            pairs.push_back(std::move(p));
    return pairs;
}

void WriteVerification::begin(const QStringList &written)
{
    // While variables are still outstanding the flag is kept, so a mismatch found before an
    // overlapping write still fails the combined check.
    if (pending_.isEmpty())
        failed_ = false;
    for (const QString &var : written)
        pending_.insert(var);
    running_ = running_ || !written.isEmpty();
    read_pending_ = false;
}

void WriteVerification::abort()
{
    pending_.clear();
    running_ = false;
    read_pending_ = false;
}

void WriteVerification::read_back(const QString &var, bool same)
{
    pending_.remove(var);
    if (!same)
        failed_ = true;
}

std::optional<bool> WriteVerification::take_result()
{
    if (!running_ || !pending_.isEmpty())
        return std::nullopt;
    running_ = false;
    return !failed_;
}

void WriteVerification::read_sent()
{
    read_pending_ = true;
    read_address_in_ = false;
    read_value_in_ = false;
}

bool WriteVerification::read_reply(bool is_address)
{
    if (!read_pending_)
        return false;
    (is_address ? read_address_in_ : read_value_in_) = true;
    return true;
}

bool WriteVerification::read_complete()
{
    if (!read_pending_ || !read_address_in_ || !read_value_in_)
        return false;
    read_pending_ = false;
    return true;
}

QStringList WriteVerification::time_out(const QStringList &order)
{
    QStringList missing;
    for (const QString &var : order)
        if (pending_.contains(var))
            missing.append(var);
    pending_.clear();
    // When nothing is missing the check stays running, so take_result can still deliver its
    // result.
    if (!missing.isEmpty())
        running_ = false;
    return missing;
}
