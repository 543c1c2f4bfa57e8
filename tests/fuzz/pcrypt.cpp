// SHA-crypt salt strings from outside (a configuration file can hold a password
// string): splitting one never crashes, and a hash made with a plain salt agrees
// with the system's crypt(3).
#include "config/pcrypt.h"
#include "fuzz_check.h"

#include <crypt.h>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    pcrypt::Salt s;
    try {
        s = pcrypt::extract_components_from_salt(text);
    } catch (const pcrypt::PcryptError &) {
        return 0;
    }
    FUZZ_CHECK(s.rounds >= 0);
    FUZZ_CHECK(!s.salt.isEmpty() || text.isEmpty());

    // "$5$<salt>$<word>" with a salt of the crypt alphabet: the reference's answer.
    if (size < 4 || bytes[0] != '$' || (bytes[1] != '5' && bytes[1] != '6') || bytes[2] != '$')
        return 0;
    const qsizetype end = bytes.indexOf('$', 3);
    if (end < 4 || end > 3 + 16)
        return 0;
    const QByteArray salt = bytes.first(end);
    for (char c : salt.sliced(3))
        if (!std::strchr(pcrypt::BASE64_CHARACTERS, c) || c == 0)
            return 0;
    const QByteArray word = bytes.sliced(end + 1).left(64);
    if (word.contains('\0') || QString::fromUtf8(word).toUtf8() != word)
        return 0;
    const QString ours = pcrypt::crypt(QString::fromUtf8(word), QString::fromLatin1(salt));
    struct crypt_data cd {};
    const char *ref = crypt_r(word.constData(), salt.constData(), &cd);
    FUZZ_CHECK(ref && ours == QString::fromLatin1(ref));
    return 0;
}
