// API2 type numbers, TLV helpers and timestamp text shared by every subsystem.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>
#include <stdexcept>
#include <string>

// Failure of an encoder or of a reading helper; callers catch it at their
// handler boundary.
class LinkError : public std::runtime_error {
public:
    explicit LinkError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// API2 type numbers.
enum : int {
    API2_SELF_REPORT = 0,
    API2_SET = 10,
    API2_GET = 11,
    API2_ALERT2_DATA_ENV = 16,
    API2_AIRLINK_ENV = 20,
    API2_MANT_ENV = 21,
    API2_IND_ADDR = 24,
    API2_DEST_ADDR = 25,
    API2_INCL_DEST_ADDR = 27,
    API2_LIST_ADDRESSES = 59,
    API2_GPS_WAKE = 112,
    API2_LEAP_SECONDS = 113,
    API2_AGENCY_ID = 119,
    API2_SAVE = 120,
    API2_FETCH_CONFIG = 121,
    API2_IND_TIME_EXT = 125,
    API2_CLOCK_STATUS = 127,
    API2_ENC_ADDR_TO_CONFIGURE = 131,
    API2_ENC_SET_ADDR = 131,
    API2_ENC_KEY_ROT_TIME = 132,
    API2_ENC_KEY_SET = 133,
    API2_ENC_RM_KEY = 134,
    API2_ENC_EMID = 135,
    API2_ENC_LIST_ADDR = 136,
    API2_VERSION = 150,
    API2_MANT_HEADER = 1024,
    API2_MANT_PAYLOAD = 1025,
    API2_MANT_AUTHENTIC = 1028,
    API2_MANT_ERROR = 1029,
    API2_MANT_ERROR_DESC = 1030,
    API2_AL_HEADER = 1100,
    API2_AL_PAYLOAD = 1101,
    API2_AL_FEC = 1102,
    API2_AL_SYM_ERR = 1103,
    API2_AL_BLK_ERR = 1104,
    API2_AL_FRAME_LEN = 1105,
    API2_AL_NLVL = 1106,
    API2_AL_N_MANT_PDU = 1107,
    API2_AL_ERR = 1108,
    API2_AL_ERR_DESC = 1109,
    API2_CURRENT_IP = 4119,
    API2_SEND_STATUS_MSG = 7019,
    API2_GPS_CN0 = 7022,
    API2_REBOOT = 7023,
    API2_LS = 7028,
    API2_FETCH = 7029,
    API2_DEL = 7030,
    API2_PUT = 7031,
    API2_FETCH_ACK = 7032,
    API2_PUT_DATA = 7033,
    API2_HIGHSPEED = 7034,
    API2_OVERVANE_PROVISION = 7035,
    API2_OVERVANE_UNPROVISION = 7036,
    API2_OVERVANE_STATUS = 7037,
    API2_OVERVANE_PROVISION_LOG = 7038,
    API2_LIST_EMIDS = 7039,
    API2_MAC_ADDRESS = 7041,
};

// Address-list changes written with the configuration; not named by the device's table.
enum : int { API2_ADD_ADDRESS_RANGE = 54, API2_REMOVE_ADDRESS_RANGE = 56 };

// Message type on rx for the version text of a legacy (1.0 to 1.4) firmware reply.
inline constexpr int LEGACY_VERSION_NOTICE = 10;

// Largest number the one-or-two-byte length form carries.
inline constexpr int EXT_MAX = 32767;

// A value handed to the encoders: a byte string, an integer or no value. Any
// other kind (text, for instance) is carried only so that the encoder can refuse
// it with a clear message.
class TlvValue {
public:
    enum class Kind { None, Bytes, Integer, Other };

    TlvValue() = default;
    TlvValue(std::nullopt_t) {}
    TlvValue(const QByteArray &bytes) : kind_(Kind::Bytes), bytes_(bytes) {}
    TlvValue(bool b) : kind_(Kind::Integer), mag_(b ? 1 : 0) {}
    TlvValue(int v) : TlvValue(static_cast<qint64>(v)) {}
    TlvValue(unsigned v) : kind_(Kind::Integer), mag_(v) {}
    TlvValue(long v) : TlvValue(static_cast<qint64>(v)) {}
    TlvValue(long long v);
    TlvValue(unsigned long v) : kind_(Kind::Integer), mag_(v) {}
    TlvValue(unsigned long long v) : kind_(Kind::Integer), mag_(v) {}
    TlvValue(const QString &text);
    // Any other kind of value, named for the error text.
    static TlvValue other(const QString &kind_name, const QString &literal);

    Kind kind() const { return kind_; }
    const QByteArray &bytes() const { return bytes_; }
    bool negative() const { return neg_; }
    quint64 magnitude() const { return mag_; }
    QString kind_name() const { return other_kind_; }
    QString literal() const { return other_literal_; }

private:
    Kind kind_ = Kind::None;
    QByteArray bytes_;
    quint64 mag_ = 0;
    bool neg_ = false;
    QString other_kind_, other_literal_;
};

struct TlvTriple {
    int type;
    int length;
    TlvValue value;
};

struct TypeValue {
    int type;
    TlvValue value;
};

// Writes n (0..32767) in the one-or-two-byte form; throws LinkError above that.
void append_ext(QByteArray &out, int n);

// The one-or-two-byte form read at the front of bytes: its number and how many
// bytes it took; used is 0 when bytes are empty or cut inside a two-byte form.
struct ExtRead {
    int value = 0;
    int used = 0;
};
ExtRead read_ext(QByteArrayView bytes);

// Length of a value's bytes by the value rule; throws "Unknown V type: ..." for other kinds.
int _get_L(const TlvValue &V);

// Appends one TLV (type, length, value bytes) to out.
void append_tlv(QByteArray &out, int type, const TlvValue &value);

// "AL22b", payload length, then each TLV in order.
QByteArray make_api_msg(const std::vector<TlvTriple> &tlvs);

// "AL22b", the payload's length, then the payload; throws LinkError for a
// payload over 32767 bytes.
QByteArray frame_payload(QByteArrayView payload);

// Value of a GET request: the wanted type numbers back to back.
QByteArray make_get_value(const std::vector<int> &types);

// Value of a SET request: the inner TLVs back to back.
QByteArray make_set_value(const std::vector<TypeValue> &pairs);

// Whole frames of the program's requests.
QByteArray make_frame(const std::vector<TypeValue> &pairs);
QByteArray make_get_frame(const std::vector<int> &types);
QByteArray make_set_frame(const std::vector<TypeValue> &pairs);

// Fixed frames of the older "ALERT2" framing.
QByteArray heartbeat_frame();
QByteArray legacy_version_request();

// One TLV split off the front of a byte string. value and rest point into the
// caller's buffer. A value cut short holds what is there; length stays as declared.
struct TlvView {
    int type = 0;
    int length = 0;
    QByteArrayView value;
    QByteArrayView rest;
};

// Non-throwing form: false when the type or length is incomplete.
bool try_read_tlv(QByteArrayView msg, TlvView &out);
// Throws LinkError when the type or the length is incomplete.
TlvView read_tlv(QByteArrayView msg);

// Big-endian unsigned integer of up to 8 bytes; throws LinkError on longer values.
quint64 v_to_int(QByteArrayView v);

// Time-quality text of a clock-status code, or an empty string.
QString time_q_str(int code);

// UTC "%Y-%m-%d %H:%M:%S" text of t (seconds since the epoch), with ".mmm" when
// include_ms and " (quality)" when time_q names a known code.
QString format_timestamp(double t, bool include_ms = true, std::optional<int> time_q = std::nullopt);

// The text of valid UTF-8 bytes; nullopt for anything else (a stray or cut
// sequence, an overlong form, a surrogate).
std::optional<QString> decode_utf8(QByteArrayView bytes);
