/*
 * Makes SHA-crypt strings from a password and a salt. The crypt overloads without a salt argument
 * build a salt string with mksalt and pass it to the one that takes a salt, so method and rounds
 * travel inside that text. There extract_components_from_salt splits it again, the method digit
 * selects the digest, and sha2_crypt does the hashing and encodes the result through
 * b64_from_24bit.
 */
#include "config/pcrypt.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <array>

namespace pcrypt {

const Method METHOD_SHA256{QStringLiteral("SHA256"), QStringLiteral("5"), 16, 63};
const Method METHOD_SHA512{QStringLiteral("SHA512"), QStringLiteral("6"), 16, 106};
// Must stay below the two constants it copies: objects in one source file are initialised in order
// of definition.
const Method methods[2] = {METHOD_SHA512, METHOD_SHA256};

QString Method::repr() const
{
    return QStringLiteral("<crypt.METHOD_%1>").arg(name);
}

QString mksalt(std::optional<Method> method, std::optional<qint64> rounds)
{
    const Method m = method.value_or(methods[0]);
    QString s = QStringLiteral("$") + m.ident + QLatin1Char('$');
    // Without a rounds field, extract_components_from_salt keeps ROUNDS_DEFAULT, which is how 0
    // comes to mean 5000.
    if (rounds && *rounds != 0)
        s += QStringLiteral("rounds=%1$").arg(*rounds);
    // The system generator draws on the operating system's source; 64 is a power
    // of two, so bounded() is exactly uniform.
    QRandomGenerator *sr = QRandomGenerator::system();
    for (int i = 0; i < m.salt_chars; ++i)
        s += QLatin1Char(BASE64_CHARACTERS[sr->bounded(64)]);
    return s;
}

QString crypt(const QString &word, const Method &method, qint64 rounds)
{
    if (rounds < 0)
        throw PcryptError(QStringLiteral("Rounds must not be negative: %1").arg(rounds));
    return crypt(word, mksalt(method, rounds));
}

QString crypt(const QString &word)
{
    return crypt(word, mksalt());
}

QString crypt(const QString &word, const QString &salt)
{
    const Salt c = extract_components_from_salt(salt);
    QCryptographicHash::Algorithm alg;
    if (c.algo == 5)
        alg = QCryptographicHash::Sha256;
    else if (c.algo == 6)
        alg = QCryptographicHash::Sha512;
    else
        throw PcryptError(QStringLiteral("Unsupported algorithm, must be either 5 (sha256) or 6 (sha512)"));
    return sha2_crypt(word, c.salt, alg, c.rounds);
}

Salt extract_components_from_salt(const QString &salt)
{
    static const QRegularExpression re(QString::fromLatin1(SALT_RE));
    const QRegularExpressionMatch m = re.match(salt);
    Salt out;
    if (!m.hasMatch()) {
        out.salt = salt;
        return out;
    }
    out.algo = m.captured(1).toInt();
    if (m.hasCaptured(2)) {
        bool ok = false;
        out.rounds = m.captured(2).toLongLong(&ok);
        if (!ok)
            throw PcryptError(QStringLiteral("Rounds out of range: %1").arg(m.captured(2)));
    }
    out.salt = m.captured(3);
    return out;
}

QString b64_from_24bit(quint8 b2, quint8 b1, quint8 b0, int n)
{
    quint32 w = (quint32(b2) << 16) | (quint32(b1) << 8) | b0;
    QString out;
    out.reserve(n);
    for (int i = 0; i < n; ++i) {
        // The lowest six bits go out first: with b0 = 255, the others 0 and n = 2, this gives
        // position 63, then 3, so "z1".
        out += QLatin1Char(BASE64_CHARACTERS[w & 0x3f]);
        w >>= 6;
    }
    return out;
}

namespace {

// `len` bytes of `block` repeated.
QByteArray repeat_to(const QByteArray &block, qsizetype len)
{
    QByteArray out;
    out.reserve(len);
    // block must not be empty, or this loop would never end; the callers pass digests.
    while (out.size() + block.size() <= len)
        out += block;
    out += block.left(len - out.size());
    return out;
}

// Byte triples of the final encoding, in the published order.
constexpr std::array<std::array<int, 3>, 10> ORDER_256{{
    {0, 10, 20}, {21, 1, 11}, {12, 22, 2}, {3, 13, 23}, {24, 4, 14},
    {15, 25, 5}, {6, 16, 26}, {27, 7, 17}, {18, 28, 8}, {9, 19, 29},
}};
constexpr std::array<std::array<int, 3>, 21> ORDER_512{{
    {0, 21, 42}, {22, 43, 1}, {44, 2, 23}, {3, 24, 45}, {25, 46, 4}, {47, 5, 26}, {6, 27, 48},
    {28, 49, 7}, {50, 8, 29}, {9, 30, 51}, {31, 52, 10}, {53, 11, 32}, {12, 33, 54}, {34, 55, 13},
    {56, 14, 35}, {15, 36, 57}, {37, 58, 16}, {59, 17, 38}, {18, 39, 60}, {40, 61, 19}, {62, 20, 41},
}};

} // namespace

QString sha2_crypt(const QString &key, const QString &salt, QCryptographicHash::Algorithm hashfunc, qint64 rounds)
{
    const QByteArray k = key.toUtf8();
    const QByteArray s = salt.toUtf8();
    QCryptographicHash h(hashfunc);

    h.addData(k);
    h.addData(s);
    h.addData(k);
    const QByteArray b = h.result();
    const qsizetype hlen = b.size();
    // The final encoding reads bytes 0..31 or 0..63.
    if (hlen != 32 && hlen != 64)
        throw PcryptError(QStringLiteral("Unsupported digest size: %1 bytes").arg(hlen));

    h.reset();
    h.addData(k);
    h.addData(s);
    h.addData(repeat_to(b, k.size()));
    // Walks the bits of the password length from the lowest up, adding the digest for a 1 and the
    // password for a 0: length 6 (binary 110) adds k, b, b.
    for (qsizetype cnt = k.size(); cnt > 0; cnt >>= 1)
        h.addData((cnt & 1) ? b : k);
    const QByteArray a = h.result();

    h.reset();
    for (qsizetype i = 0; i < k.size(); ++i)
        h.addData(k);
    const QByteArray p = repeat_to(h.result(), k.size());

    h.reset();
    // Between 16 and 271 repetitions; the cast keeps a byte above 127 from counting as negative
    // where char is signed.
    const int salt_reps = 16 + quint8(a.at(0));
    for (int i = 0; i < salt_reps; ++i)
        h.addData(s);
    const QByteArray sq = repeat_to(h.result(), s.size());

    QByteArray c = a;
    // Each round hashes the previous digest together with p and sq, so the rounds cannot be
    // reordered. Round 0 hashes c, p; round 1 hashes p, sq, p, c.
    for (qint64 i = 0; i < rounds; ++i) {
        h.reset();
        h.addData((i & 1) ? p : c);
        if (i % 3)
            h.addData(sq);
        if (i % 7)
            h.addData(p);
        h.addData((i & 1) ? c : p);
        c = h.result();
    }

    auto byte = [&c](int i) { return quint8(c.at(i)); };
    const bool is512 = hlen == 64;
    QString out = QStringLiteral("$") + (is512 ? QLatin1Char('6') : QLatin1Char('5')) + QLatin1Char('$');
    // The default count is left out even if the salt string spelled it out, so "$6$rounds=5000$ab"
    // gives a result starting "$6$ab$".
    if (rounds != ROUNDS_DEFAULT)
        out += QStringLiteral("rounds=%1$").arg(rounds);
    out += salt;
    out += QLatin1Char('$');
    if (is512) {
        for (const auto &t : ORDER_512)
            out += b64_from_24bit(byte(t[0]), byte(t[1]), byte(t[2]), 4);
        // The 21 triples cover 63 bytes; the last byte's 8 bits need two characters, 86 in all.
        out += b64_from_24bit(0, 0, byte(63), 2);
    } else {
        for (const auto &t : ORDER_256)
            out += b64_from_24bit(byte(t[0]), byte(t[1]), byte(t[2]), 4);
        // Ten triples cover 30 bytes; the remaining 16 bits need three characters, 43 in all.
        out += b64_from_24bit(0, byte(31), byte(30), 3);
    }
    return out;
}

} // namespace pcrypt
