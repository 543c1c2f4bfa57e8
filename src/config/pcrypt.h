// SHA-crypt password strings ("$5$..." and "$6$..."), the form in which password
// settings are held, saved and written to the device. The program only makes such
// strings; it never checks a password against one.
#pragma once

#include <QCryptographicHash>
#include <QString>
#include <optional>
#include <stdexcept>

namespace pcrypt {

class PcryptError : public std::runtime_error {
public:
    explicit PcryptError(const QString &text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// One hashing method. total_size is the length of a string with a 16-character
// salt and the default rounds; informational only.
struct Method {
    QString name;
    QString ident;
    int salt_chars;
    int total_size;

    // "<crypt.METHOD_SHA256>", for diagnostics.
    QString repr() const;
    bool operator==(const Method &) const = default;
};

extern const Method METHOD_SHA256;
extern const Method METHOD_SHA512;
// Strongest first; mksalt without a method takes the first.
extern const Method methods[2];

inline constexpr int ROUNDS_DEFAULT = 5000;
// A 6-bit value v is written as the character at position v.
inline constexpr char BASE64_CHARACTERS[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// "$", method digit, "$", optional "rounds=N$", then up to 16 salt characters.
inline constexpr char SALT_RE[] = "^\\$(\\d)\\$(?:rounds=(\\d+)\\$)?([^\\n]{1,16})";

struct Salt {
    int algo = 6;
    qint64 rounds = ROUNDS_DEFAULT;
    QString salt;
};

// "$<ident>$", "rounds=N$" when rounds is given and not 0, then salt_chars
// characters drawn from the system's cryptographic random source.
QString mksalt(std::optional<Method> method = std::nullopt, std::optional<qint64> rounds = std::nullopt);

// Hashes word (as UTF-8) with a fresh salt of the given method. A rounds of 0
// means the default; a negative count throws PcryptError.
QString crypt(const QString &word, const Method &method, qint64 rounds = ROUNDS_DEFAULT);
// Without a method: SHA-512.
QString crypt(const QString &word);
// With a salt string ("$5$salt", "$6$rounds=N$salt", ...): only the string's own
// rounds field counts. Throws PcryptError for a method digit other than 5 or 6.
QString crypt(const QString &word, const QString &salt);

// Splits a salt string; a text that does not fit gives SHA-512, 5000 rounds and the
// whole text as salt. Throws PcryptError when the rounds digits overflow.
Salt extract_components_from_salt(const QString &salt);

// The SHA-crypt computation with the salt used whole and exactly `rounds` rounds
// (no clamping: 0 skips the loop). A 64-byte digest selects "$6$", a 32-byte one "$5$";
// other digest sizes throw PcryptError.
QString sha2_crypt(const QString &key, const QString &salt, QCryptographicHash::Algorithm hashfunc,
                   qint64 rounds = ROUNDS_DEFAULT);

// n characters of the crypt alphabet for b2 * 65536 + b1 * 256 + b0, least
// significant six bits first.
QString b64_from_24bit(quint8 b2, quint8 b1, quint8 b0, int n);

} // namespace pcrypt
