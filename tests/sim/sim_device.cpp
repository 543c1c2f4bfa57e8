/*
 * Plays the device's end of a framed type-length-value protocol. Link bytes enter through feed,
 * which cuts whole frames from a buffer, lets handle_frame turn each into a list of actions (send,
 * pause, change rate, hang up) and then carries the list out on the sink. Requests read and change
 * configuration, selectors, clock and address lists, guarded by mu_, while the traffic log has its
 * own log_mu_. Locks are taken in the order out_mu_, mu_, log_mu_; out_mu_ keeps pushed frames
 * from landing inside a reply. Configured faults bend the replies on their way out.
 */
#include "sim_device.h"

#include <QDateTime>

namespace {
// The sizes of these prefixes, 5 and 6 bytes, are repeated as plain numbers in feed and
// handle_frame, where the length field is read right after them.
constexpr QByteArrayView API2_PREFIX("AL22b");
constexpr QByteArrayView LEGACY_PREFIX("ALERT2");

// Reads a number of one or two bytes and moves i past it: 0x19 gives 25, and 0x90 0x00 gives 4096.
// On false, i may already stand after the first byte, so callers give up instead of reading on.
bool read_ext(QByteArrayView b, qsizetype &i, int &out)
{
    if (i >= b.size())
        return false;
    int v = static_cast<uchar>(b[i++]);
    if (v & 0x80) {
        if (i >= b.size())
            return false;
        v = ((v & 0x7F) << 8) | static_cast<uchar>(b[i++]);
    }
    out = v;
    return true;
}
} // namespace

// The inverse of read_ext, for 0 to 32767. 127 takes one byte, 128 becomes 80 80 and 300 becomes
// 81 2C in hex; the top bit of the first byte marks the long form.
void SimDevice::append_ext(QByteArray &out, int n)
{
    if (n < 128) {
        out.append(static_cast<char>(n));
    } else {
        out.append(static_cast<char>(((n >> 8) & 0x7F) | 0x80));
        out.append(static_cast<char>(n & 0xFF));
    }
}

// Type and length use the same variable-size form: type 25 with the two-byte value 1 becomes 19 02
// 00 01 in hex.
QByteArray SimDevice::tlv(int type, const QByteArray &value)
{
    QByteArray out;
    append_ext(out, type);
    append_ext(out, static_cast<int>(value.size()));
    return out + value;
}

QByteArray SimDevice::frame(const QByteArray &payload)
{
    QByteArray out(API2_PREFIX.data(), API2_PREFIX.size());
    append_ext(out, static_cast<int>(payload.size()));
    return out + payload;
}

QByteArray SimDevice::legacy_version_frame(const QByteArray &text)
{
    // The cut at 120 bytes keeps the body at 123 bytes at most, so both lengths fit in the single
    // byte this framing has for them.
    QByteArray t = text.left(120);
    QByteArray body;
    body.append('\x80').append('\x96').append(static_cast<char>(t.size())).append(t);
    QByteArray out(LEGACY_PREFIX.data(), LEGACY_PREFIX.size());
    out.append(static_cast<char>(body.size()));
    return out + body;
}

QByteArray SimDevice::data_env_frame(const QByteArray &envelope_value)
{
    return frame(tlv(16, envelope_value));
}

// Most significant byte first: be(1000, 2) gives 03 E8. Bits that do not fit in n bytes are
// dropped.
QByteArray SimDevice::be(quint64 v, int n)
{
    QByteArray out(n, '\0');
    for (int k = n - 1; k >= 0; --k) {
        out[k] = static_cast<char>(v & 0xFF);
        v >>= 8;
    }
    return out;
}

// The caller must make sure that n bytes exist from at onwards. No bytes give 0, and beyond 8
// bytes the leading ones are shifted out.
quint64 SimDevice::read_be(QByteArrayView b, qsizetype at, int n)
{
    quint64 v = 0;
    for (int k = 0; k < n; ++k)
        v = (v << 8) | static_cast<uchar>(b[at + k]);
    return v;
}

SimDevice::SimDevice()
{
    // The times in the traffic log count from here, not from the device's adjustable clock.
    started_.start();
    // A small default configuration; tests set what they need.
    set_config(IND_ADDR, be(1000, 2));
    set_config(25, be(1, 2));
    set_config(119, "NONE");
    set_config(4112, be(1, 1));
    set_config(4113, "192.168.1.10");
    for (int e = 0; e < 2; ++e) {
        set_config(50, be(0, 1), e);
        set_config(51, be(0, 1), e);
        set_config(52, be(0, 1), e);
    }
    set_config(58, be(1, 1));
    for (int e = 0; e < 3; ++e) {
        set_config(4107, be(1, 1), e);
        set_config(4096, be(9600, 4), e);
    }
}

// Names the selector that decides which list or port a type refers to, or 0 for a type with a
// single value. A new per-port or per-list type needs a case here; without it set_config stores
// each element under the same key and the last one wins.
int SimDevice::selector_of(int type)
{
    switch (type) {
    case 50:
    case 51:
    case 52:
    case LIST_ADDRESSES:
        return ADDR_LIST;
    case 4104:
    case 7026:
    case 4107:
    case 4096:
    case 4097:
    case 4098:
    case 4099:
    case 4102:
    case 4105:
    case 4106:
        return SERIAL_PORT;
    default:
        return 0;
    }
}

// The -1 for single-valued types matches the key set_config stores them under, so lookups must go
// through the same rule.
int SimDevice::selected_element(int type) const
{
    switch (selector_of(type)) {
    case ADDR_LIST:
        return selected_addr_list_;
    case SERIAL_PORT:
        return selected_serial_port_;
    default:
        return -1;
    }
}

void SimDevice::set_baud(int baud)
{
    std::lock_guard g(mu_);
    baud_ = baud;
}

int SimDevice::baud() const
{
    std::lock_guard g(mu_);
    return baud_;
}

void SimDevice::set_version_text(const QByteArray &text)
{
    std::lock_guard g(mu_);
    version_text_ = text;
}

QByteArray SimDevice::version_text() const
{
    std::lock_guard g(mu_);
    return version_text_;
}

void SimDevice::set_serial_number(const QByteArray &serial)
{
    std::lock_guard g(mu_);
    // With "a,b,c,d,old" and serial 77 the text becomes "a,b,c,d,77". If it has no comma, the
    // serial replaces the whole text.
    const qsizetype comma = version_text_.lastIndexOf(',');
    version_text_ = (comma < 0 ? QByteArray() : version_text_.left(comma + 1)) + serial;
}

void SimDevice::set_legacy_version_text(const QByteArray &text)
{
    std::lock_guard g(mu_);
    legacy_text_ = text;
}

void SimDevice::set_ip(const QByteArray &ip)
{
    std::lock_guard g(mu_);
    ip_ = ip;
}

QByteArray SimDevice::ip() const
{
    std::lock_guard g(mu_);
    return ip_;
}

void SimDevice::set_clock_ms(qint64 ms)
{
    std::lock_guard g(mu_);
    // An offset is kept instead of the time itself, so the simulated clock goes on running after
    // it is set.
    clock_offset_ms_ = ms - QDateTime::currentMSecsSinceEpoch();
}

qint64 SimDevice::clock_ms() const
{
    std::lock_guard g(mu_);
    return QDateTime::currentMSecsSinceEpoch() + clock_offset_ms_;
}

void SimDevice::set_config(int type, const QByteArray &value, int element)
{
    std::lock_guard g(mu_);
    // The type is listed once, at its first use, and keeps that place when the value changes.
    // config_dump follows this list.
    if (!config_order_.contains(type))
        config_order_.append(type);
    config_.insert({type, selector_of(type) ? element : -1}, value);
}

std::optional<QByteArray> SimDevice::config(int type, int element) const
{
    std::lock_guard g(mu_);
    // The element is ignored for single-valued types. A value never set gives nullopt, which
    // differs from a stored empty value.
    auto it = config_.constFind({type, selector_of(type) ? element : -1});
    if (it == config_.constEnd())
        return std::nullopt;
    return *it;
}

void SimDevice::set_address_list(int list, const QList<QPair<int, int>> &ranges)
{
    std::lock_guard g(mu_);
    // The mask keeps the index within the two lists, so 3 means list 1.
    addr_lists_[list & 1] = ranges;
}

QList<QPair<int, int>> SimDevice::address_list(int list) const
{
    std::lock_guard g(mu_);
    return addr_lists_[list & 1];
}

void SimDevice::set_faults(const SimFaults &faults)
{
    std::lock_guard g(mu_);
    faults_ = faults;
}

SimFaults SimDevice::faults() const
{
    std::lock_guard g(mu_);
    return faults_;
}

QList<TrafficEntry> SimDevice::traffic() const
{
    std::lock_guard g(log_mu_);
    return traffic_;
}

void SimDevice::clear_traffic()
{
    std::lock_guard g(log_mu_);
    traffic_.clear();
}

bool SimDevice::wait_for_traffic(const std::function<bool(const QList<TrafficEntry> &)> &pred, int timeout_ms) const
{
    std::unique_lock lk(log_mu_);
    // Each logged frame wakes this wait. The predicate runs with log_mu_ held, so it should look
    // at the list it is given and not call traffic(). The result is false if it still does not
    // hold when time is up.
    return log_cv_.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return pred(traffic_); });
}

void SimDevice::set_traffic_observer(std::function<void(const TrafficEntry &)> observer)
{
    std::lock_guard g(log_mu_);
    observer_ = std::move(observer);
}

// The bytes may hold part of a frame or several frames. Each turn of the loop deals with one whole
// frame, and an early return leaves the rest in inbuf_ for the next call.
void SimDevice::feed(QByteArrayView bytes, int line_baud, SimSink &out)
{
    {
        std::lock_guard g(mu_);
        inbuf_.append(bytes.data(), bytes.size());
    }
    for (;;) {
        std::vector<Action> actions;
        // Taken before the request is read: a push (push_due) cannot slip in
        // between the state this reply leaves and the reply going out.
        std::lock_guard out_lock(out_mu_);
        {
            std::lock_guard g(mu_);
            const qsizetype p1 = inbuf_.indexOf(API2_PREFIX), p2 = inbuf_.indexOf(LEGACY_PREFIX);
            // Five bytes are enough, since "ALERT" is the longest piece of a prefix that can still
            // be incomplete.
            if (p1 < 0 && p2 < 0) {
                // Keep what could be the start of a prefix.
                if (inbuf_.size() > 5)
                    inbuf_ = inbuf_.right(5);
                return;
            }
            // The prefix that comes first wins: with p1 at 12 and p2 at 3 the frame is a legacy
            // one. What stands before it is dropped as noise.
            const bool legacy = p1 < 0 || (p2 >= 0 && p2 < p1);
            inbuf_.remove(0, legacy ? p2 : p1);
            qsizetype header, length;
            if (legacy) {
                if (inbuf_.size() < 7)
                    return;
                header = 7;
                length = static_cast<uchar>(inbuf_[6]);
            } else {
                // The length follows the 5-byte prefix and takes one or two bytes, so the header
                // is 6 or 7 bytes long.
                qsizetype i = 5;
                int n;
                if (!read_ext(inbuf_, i, n))
                    return;
                header = i;
                length = n;
            }
            // The incomplete frame stays at the front of the buffer, and the next call finds its
            // prefix at position 0 again.
            if (inbuf_.size() < header + length)
                return;
            const QByteArray whole = inbuf_.left(header + length);
            inbuf_.remove(0, header + length);
            handle_frame(whole, legacy, line_baud, actions);
        }
        // mu_ is released by now, because set_baud and the hang-up case lock it themselves and a
        // pause would otherwise block callers that only read state. out_mu_ is still held, so a
        // push waits until the whole reply is out.
        for (const Action &a : actions) {
            switch (a.kind) {
            case Action::Kind::Send:
                out.send(a.bytes);
                break;
            case Action::Kind::Pause:
                out.pause(a.n);
                break;
            case Action::Kind::SetBaud:
                set_baud(a.n);
                break;
            case Action::Kind::HangUp:
                {
                    // The attached mark is cleared before the link closes. The return leaves out
                    // whatever actions stand after the hang-up.
                    std::lock_guard g(mu_);
                    attached_ = false;
                }
                out.hang_up();
                return;
            }
        }
    }
}

void SimDevice::push_envelope(const QByteArray &envelope_value, SimSink &out)
{
    const QByteArray bytes = data_env_frame(envelope_value);
    std::lock_guard out_lock(out_mu_);
    // The count goes up after send returns, so pushed_count does not include an envelope whose
    // send is still waiting.
    out.send(bytes);
    std::lock_guard g(mu_);
    ++pushed_;
}

int SimDevice::due_in_ms() const
{
    return files_.due_in_ms();
}

void SimDevice::push_due(SimSink &out)
{
    // Handles only Send and Pause because reply_tlvs, the sole source of actions here, makes no
    // others. Each due reply gets a frame of its own.
    std::vector<Action> actions;
    std::lock_guard out_lock(out_mu_);
    {
        std::lock_guard g(mu_);
        for (const auto &reply : files_.due_replies())
            reply_tlvs({reply}, actions);
    }
    for (const Action &a : actions) {
        if (a.kind == Action::Kind::Send)
            out.send(a.bytes);
        else if (a.kind == Action::Kind::Pause)
            out.pause(a.n);
    }
}

int SimDevice::pushed_count() const
{
    std::lock_guard g(mu_);
    return pushed_;
}

bool SimDevice::attached() const
{
    std::lock_guard g(mu_);
    return attached_;
}

// Caller holds mu_.
void SimDevice::handle_frame(const QByteArray &whole, bool legacy, int line_baud, std::vector<Action> &out)
{
    // Frames at the wrong rate or in the framing not in use are logged as well, with answered left
    // as it was, so tests can see what was sent in vain.
    TrafficEntry entry;
    entry.at_ms = started_.elapsed();
    entry.baud = line_baud;
    entry.frame = whole;
    // A rate of 0 on either side counts as a match, which lets links without a line rate through.
    entry.legacy = legacy;
    // At another rate than its own the device sees only noise.
    const bool rate_ok = baud_ == 0 || line_baud == 0 || line_baud == baud_;
    if (rate_ok) {
        if (legacy) {
            // The only old-framing request is the version request: ALERT2 03 80 96 00.
            const QByteArray body = whole.mid(7);
            if (faults_.legacy && body.startsWith(QByteArray("\x80\x96", 2))) {
                entry.answered = true;
                attached_ = true;
                out.push_back({Action::Kind::Send, faults_.garbage + legacy_version_frame(legacy_text_)});
            }
        } else if (!faults_.legacy) {
            qsizetype i = 5;
            int n = 0;
            read_ext(whole, i, n);
            // Set when the frame is taken up, even if its requests, such as SAVE, bring no reply.
            entry.answered = true;
            handle_api2(whole.mid(i), out);
        }
    }
    // The observer is copied so that it runs without log_mu_ and may read the log. mu_ is still
    // held, so it should not call methods that lock mu_.
    std::function<void(const TrafficEntry &)> observer;
    {
        std::lock_guard g(log_mu_);
        traffic_.append(entry);
        observer = observer_;
        log_cv_.notify_all();
    }
    if (observer)
        observer(entry);
}

// Caller holds mu_.
void SimDevice::handle_api2(const QByteArray &payload, std::vector<Action> &out)
{
    qsizetype i = 0;
    while (i < payload.size()) {
        int T = 0, L = 0;
        if (!read_ext(payload, i, T) || !read_ext(payload, i, L))
            return;
        // mid stops at the end of the payload, so a value declared too long arrives shortened; i
        // then lies past the end and the loop finishes.
        const QByteArray V = payload.mid(i, L);
        i += L;
        if (SimFiles::handles(T)) {
            // A busy device: this reply, and everything after it, waits.
            if (const int ms = files_.reply_delay_ms(T, V))
                out.push_back({Action::Kind::Pause, {}, ms});
            for (const auto &reply : files_.request(T, V))
                reply_tlvs({reply}, out); // one reply a frame
            continue;
        }
        switch (T) {
        case GET:
            handle_get(V, out);
            break;
        case SET:
            handle_set(V);
            break;
        case FETCH_CONFIG:
            reply_tlvs(config_dump(), out);
            break;
        // The link drops here, so requests after the reboot in the same frame are not handled.
        case REBOOT:
            if (const int ms = provisioning_.reboot_delay_ms(); ms > 0)
                out.push_back({Action::Kind::Pause, {}, ms});
            out.push_back({Action::Kind::HangUp, {}, 0});
            return;
        case HIGHSPEED: {
            if (files_.faults().no_rate_reply)
                break;
            // Looks at the last byte, so the one-byte value 01 and the two-byte value 00 01 both
            // ask for the high rate. An empty value asks for the normal one.
            const bool high = !V.isEmpty() && V.back() != 0;
            if (faults_.two_byte_highspeed) {
                reply_tlvs({{HIGHSPEED, be(high ? 1 : 0, 2)}}, out);
            } else {
                reply_tlvs({{HIGHSPEED, be(high ? 1 : 0, 1)}}, out);
                // The reply goes out at the old rate; then the device changes.
                if (baud_ != 0)
                    out.push_back({Action::Kind::SetBaud, {}, high ? 1500000 : 115200});
            }
            break;
        }
        case SAVE:
            ++save_count_;
            break;
        default:
            // Transmit requests, GPS wake, provisioning and the other commands
            // need no reply.
            reports_.command(T, V, value_of(SimReports::DEST_ADDR), value_of(SimReports::INCL_DEST_ADDR));
            provisioning_.handle(T, V);
            break;
        }
    }
    // Taken after the whole payload, so messages caused by several requests go out together behind
    // the direct replies.
    if (const auto pushed = provisioning_.take_pushed(); !pushed.isEmpty())
        reply_tlvs(pushed, out);
}

qint64 SimDevice::now_s() const
{
    // Reads the clock offset without locking, so the caller must hold mu_.
    return (QDateTime::currentMSecsSinceEpoch() + clock_offset_ms_) / 1000;
}

void SimDevice::with_keys(const std::function<void(SimKeys &, qint64)> &f)
{
    std::lock_guard g(mu_);
    f(keys_, now_s());
}

// Caller holds mu_.
std::optional<QByteArray> SimDevice::value_of(int type) const
{
    // The sources are asked in a fixed order: keys, the device's own values, reports, then the
    // stored configuration. A type known to an earlier one hides a later value.
    if (auto v = keys_.get(type, now_s()))
        return v;
    switch (type) {
    case VERSION:
        return version_text_;
    case CURRENT_IP:
        return ip_;
    case TIME:
        return be(static_cast<quint64>(QDateTime::currentMSecsSinceEpoch() + clock_offset_ms_), 6);
    case ADDR_LIST:
        return be(selected_addr_list_, 1);
    case SERIAL_PORT:
        return be(selected_serial_port_, 1);
    case LIST_ADDRESSES: {
        QByteArray flat;
        for (const auto &r : addr_lists_[selected_addr_list_])
            flat += be(r.first, 2) + be(r.second, 2);
        return flat;
    }
    default:
        if (std::optional<QByteArray> v = reports_.value_of(type))
            return v;
        break;
    }
    // A per-port or per-list type gives the value of the element selected last, so a program must
    // set the selector before it asks.
    auto it = config_.constFind({type, selected_element(type)});
    if (it == config_.constEnd())
        return std::nullopt;
    return *it;
}

// Caller holds mu_.
void SimDevice::handle_get(QByteArrayView types, std::vector<Action> &out)
{
    // The request is a bare list of types without lengths. Known ones are gathered into one reply,
    // unknown ones are left out, and if none is known nothing is sent.
    QList<QPair<int, QByteArray>> tlvs;
    bool version_sent = false;
    qsizetype i = 0;
    int T;
    while (read_ext(types, i, T)) {
        // This fault sends its bytes as they are, without a frame, and ahead of the other values
        // because those are sent after the loop.
        if (T == IND_ADDR && !faults_.probe_reply.isEmpty()) {
            out.push_back({Action::Kind::Send, faults_.probe_reply, 0});
            continue;
        }
        if (T == IND_ADDR && faults_.no_probe_reply)
            continue;
        if (T == VERSION) {
            // With ignore_version_requests at 2, the first two requests get no answer and the
            // third does. Ignored requests do not mark the program as attached.
            ++version_requests_;
            if (faults_.no_version_reply || version_requests_ <= faults_.ignore_version_requests)
                continue;
            version_sent = true;
            attached_ = true;
        }
        if (std::optional<QByteArray> v = provisioning_.answer(T))
            tlvs.append({T, *v});
        else if (std::optional<QByteArray> v = value_of(T))
            tlvs.append({T, *v});
    }
    if (!tlvs.isEmpty())
        reply_tlvs(tlvs, out);
    // Queued behind the reply, so the version still reaches the program before the link closes.
    if (version_sent && faults_.hang_up_after_version_ms >= 0) {
        out.push_back({Action::Kind::Pause, {}, faults_.hang_up_after_version_ms});
        out.push_back({Action::Kind::HangUp, {}, 0});
    }
}

// Caller holds mu_.
void SimDevice::handle_set(QByteArrayView inner)
{
    qsizetype i = 0;
    while (i < inner.size()) {
        int T = 0, L = 0;
        if (!read_ext(inner, i, T) || !read_ext(inner, i, L))
            return;
        // sliced needs a range inside the data, so the declared length is cut to what is left.
        const QByteArray V = inner.sliced(i, qMin<qsizetype>(L, inner.size() - i)).toByteArray();
        i += L;
        const quint64 n = read_be(V, 0, int(V.size()));
        // The key store is offered each setting first, and what it accepts is not stored in
        // config_.
        if (keys_.set(T, V, now_s()))
            continue;
        switch (T) {
        // Selectors act on the settings after them, also within the same request, so the order of
        // the entries matters. Out-of-range values are brought into range: list 3 becomes 1 and
        // port 7 becomes 2.
        case ADDR_LIST:
            selected_addr_list_ = static_cast<int>(n & 1);
            break;
        case SERIAL_PORT:
            selected_serial_port_ = static_cast<int>(qMin<quint64>(n, 2));
            break;
        case ADD_RANGE:
            // Two 16-bit ends, high byte first: 00 64 00 C8 adds the range 100 to 200. Another
            // size is ignored.
            if (V.size() == 4)
                addr_lists_[selected_addr_list_].append(
                    {(static_cast<uchar>(V[0]) << 8) | static_cast<uchar>(V[1]),
                     (static_cast<uchar>(V[2]) << 8) | static_cast<uchar>(V[3])});
            break;
        case REMOVE_RANGE:
            if (V.size() == 4) {
                const int lo = (static_cast<uchar>(V[0]) << 8) | static_cast<uchar>(V[1]);
                const int hi = (static_cast<uchar>(V[2]) << 8) | static_cast<uchar>(V[3]);
                // Only ranges that lie wholly inside go. Removing 100 to 250 drops 100 to 200, but
                // a range of 200 to 300 stays as it is.
                addr_lists_[selected_addr_list_].removeIf(
                    [&](const QPair<int, int> &r) { return r.first >= lo && r.second <= hi; });
            }
            break;
        case TIME:
            clock_offset_ms_ = static_cast<qint64>(n) - QDateTime::currentMSecsSinceEpoch();
            break;
        default:
            if (!config_order_.contains(T))
                config_order_.append(T);
            config_.insert({T, selected_element(T)}, V);
            break;
        }
    }
}

// Caller holds mu_. Scalars first, then each element's selector ahead of its values.
QList<QPair<int, QByteArray>> SimDevice::config_dump() const
{
    QList<QPair<int, QByteArray>> out;
    // Walks config_order_ so that the dump has a steady order. A type for which read_back gives
    // nothing is left out.
    for (int T : config_order_)
        if (!selector_of(T))
            if (auto it = config_.constFind({T, -1}); it != config_.constEnd())
                if (const auto v = read_back(T, -1, *it))
                    out.append({T, *v});
    const struct {
        int selector, count;
    } groups[] = {{ADDR_LIST, 2}, {SERIAL_PORT, 3}};
    for (const auto &grp : groups) {
        for (int e = 0; e < grp.count; ++e) {
            // The selector goes first because the values behind it carry no element number of
            // their own.
            out.append({grp.selector, be(e, 1)});
            for (int T : config_order_)
                if (selector_of(T) == grp.selector)
                    if (auto it = config_.constFind({T, e}); it != config_.constEnd())
                        if (const auto v = read_back(T, e, *it))
                            out.append({T, *v});
            // The ranges are kept in addr_lists_ and not in config_, so they are added here, four
            // bytes for each range.
            if (grp.selector == ADDR_LIST) {
                QByteArray flat;
                for (const auto &r : addr_lists_[e])
                    flat += be(r.first, 2) + be(r.second, 2);
                out.append({LIST_ADDRESSES, flat});
            }
        }
    }
    return out;
}

// Caller holds mu_. Builds reply frames (payloads kept well under the frame
// limit) and the faults that shape how they go out.
void SimDevice::reply_tlvs(const QList<QPair<int, QByteArray>> &tlvs, std::vector<Action> &out)
{
    QByteArray payload;
    bool gap = false;
    auto flush = [&] {
        if (payload.isEmpty())
            return;
        // Garbage stands before the frame and is not counted in its length, so a reader has to
        // search for the prefix.
        const QByteArray whole = faults_.garbage + frame(payload);
        if (gap && faults_.gap_ms > 0) {
            // The middle is measured within the frame: 4 bytes of garbage and a frame of 100 split
            // after byte 54. A gap takes precedence over sending in chunks.
            const qsizetype half = faults_.garbage.size() + (whole.size() - faults_.garbage.size()) / 2;
            out.push_back({Action::Kind::Send, whole.left(half), 0});
            out.push_back({Action::Kind::Pause, {}, faults_.gap_ms});
            out.push_back({Action::Kind::Send, whole.mid(half), 0});
        } else if (faults_.chunk_size > 0) {
            for (qsizetype i = 0; i < whole.size(); i += faults_.chunk_size) {
                if (i > 0 && faults_.chunk_pause_ms > 0)
                    out.push_back({Action::Kind::Pause, {}, faults_.chunk_pause_ms});
                out.push_back({Action::Kind::Send, whole.mid(i, faults_.chunk_size), 0});
            }
        } else {
            out.push_back({Action::Kind::Send, whole, 0});
        }
        payload.clear();
        gap = false;
    };
    for (const auto &[T, V] : tlvs) {
        QByteArray one;
        // Only the inner length is wrong: a two-byte value declares 5, while the frame length
        // still counts the bytes really sent.
        if (T == faults_.short_value_type) {
            append_ext(one, T);
            append_ext(one, static_cast<int>(V.size()) + 3);
            one += V;
        } else {
            one = tlv(T, V);
        }
        // Splits between values, never inside one, so a value above 2000 bytes still goes out
        // whole in its own frame.
        if (!payload.isEmpty() && payload.size() + one.size() > 2000)
            flush();
        payload += one;
        // Noted after a possible flush, so the pause falls in the frame that holds this type.
        gap = gap || T == faults_.gap_type;
    }
    flush();
}


// Caller holds mu_.
std::optional<QByteArray> SimDevice::read_back(int type, int element, const QByteArray &value) const
{
    // A negative fault element matches any element of the type.
    auto hit = [&](int fault_type, int fault_element) {
        return type == fault_type && (fault_element < 0 || fault_element == element);
    };
    if (hit(faults_.drop_type, faults_.drop_element))
        return std::nullopt;
    if (hit(faults_.alter_type, faults_.alter_element)) {
        // A copy is changed, so the stored value stays intact and only the dump differs. Flipping
        // the lowest bit turns 01 into 00 and the digit 3 into 2, with the length unchanged.
        QByteArray v = value;
        if (v.isEmpty())
            v = "?";
        else
            v.back() = static_cast<char>(v.back() ^ 0x01);
        return v;
    }
    return value;
}

int SimDevice::save_count() const
{
    std::lock_guard g(mu_);
    return save_count_;
}

// Each value is set under its own short lock, so a program connected meanwhile could read a
// mixture. It is meant to be called before the link starts, as main does.
void SimDevice::load_full_config()
{
    // type, value, byte size (0: text)
    const struct {
        int type;
        qint64 n;
        const char *text;
        int size;
    } scalars[] = {
        {58, 1, nullptr, 1},       {130, 0, nullptr, 1},      {119, 0, "SIM AGENCY", 0}, {24, 1000, nullptr, 2},
        {25, 1, nullptr, 2},       {86, 30, nullptr, 2},      {87, 5, nullptr, 1},       {7017, 0, nullptr, 1},
        {4112, 0, nullptr, 1},     {4113, 0, "10.1.2.3", 0},  {4114, 0, "255.255.0.0", 0}, {4115, 0, "10.1.0.1", 0},
        {4116, 0, "10.1.0.53", 0}, {4117, 1, nullptr, 1},     {4118, 0, "ntp.sim.invalid", 0},
        {7011, 0, "", 0},          {7012, 0, "", 0},          {7024, 0, "", 0},          {7025, 0, "", 0},
        {7013, 0, "*", 0},         {27, 0, nullptr, 1},       {63, 1, nullptr, 1},       {57, 0, nullptr, 1},
        {64, 3, nullptr, 1},       {26, 1, nullptr, 1},       {30, 0, nullptr, 1},       {32, 1, nullptr, 1},
        {40, 1, nullptr, 1},       {101, 0, nullptr, 1},      {102, 750, nullptr, 2},    {96, 10, nullptr, 2},
        {97, 55, nullptr, 2},      {98, 5, nullptr, 2},       {99, 0, nullptr, 1},       {100, 1, nullptr, 1},
        {7000, 0, nullptr, 1},     {104, 400, nullptr, 2},    {7014, 0, nullptr, 1},     {7015, 1, nullptr, 1},
        {65, 0, nullptr, 1},       {66, 6000, nullptr, 4},    {67, 3, nullptr, 1},       {72, 15000, nullptr, 4},
        {74, 1000, nullptr, 2},    {75, 0, nullptr, 4},       {78, 25, nullptr, 1},      {79, 0, nullptr, 1},
        {81, 0, nullptr, 1},       {76, 29, nullptr, 1},      {77, 5, nullptr, 1},       {7027, 1, nullptr, 1},
    };
    // The text pointer decides the kind, not the size: "" stores an empty value, while nullptr
    // stores the number in the given number of bytes.
    for (const auto &v : scalars)
        set_config(v.type, v.text ? QByteArray(v.text) : be(static_cast<quint64>(v.n), v.size));
    for (int e = 0; e < 2; ++e) {
        set_config(50, be(e, 1), e);
        set_config(51, be(0, 1), e);
        set_config(52, be(0, 1), e);
    }
    const struct {
        int type;
        qint64 n[3];
        int size;
    } ports[] = {
        {4104, {0, 0, 1}, 1},       {7026, {0, 2, 0}, 1},          {4107, {1, 1, 2}, 1}, {4096, {9600, 115200, 9600}, 4},
        {4097, {0, 0, 1}, 1},       {4098, {1, 1, 2}, 1},          {4099, {0, 1, 0}, 1}, {4102, {250, 250, 500}, 2},
        {4105, {0, 0, 1}, 1},       {4106, {9000, 9000, 9100}, 2},
    };
    // The three numbers of a row belong to ports 0, 1 and 2, so type 4096 gets 9600, 115200 and
    // 9600, each in four bytes.
    for (const auto &p : ports)
        for (int e = 0; e < 3; ++e)
            set_config(p.type, be(static_cast<quint64>(p.n[e]), p.size), e);
    set_address_list(0, {{100, 200}, {300, 300}});
    set_address_list(1, {{1, 65534}});
}
