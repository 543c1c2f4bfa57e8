// SHA-crypt strings: the published test vectors, the system's crypt(3) as an
// independent reference, and the module's own salt and rounds rules.
#include <QtTest>

#include <crypt.h>
#include <memory>

#include "config/pcrypt.h"

using namespace pcrypt;

namespace {

// Both patterns demand a full 16-character salt and have no place for a rounds= field, so they
// match only strings made with the default count. A 32-byte SHA-256 digest takes 43 characters at
// 6 bits each and a 64-byte SHA-512 digest takes 86, which gives total lengths of 63 and 106.
const QRegularExpression SHA256_FORM(QStringLiteral("^\\$5\\$[./0-9A-Za-z]{16}\\$[./0-9A-Za-z]{43}$"));
const QRegularExpression SHA512_FORM(QStringLiteral("^\\$6\\$[./0-9A-Za-z]{16}\\$[./0-9A-Za-z]{86}$"));

// The system's crypt(3) (libxcrypt) on the UTF-8 bytes of word.
QString reference_crypt(const QString &word, const QString &setting)
{
    // make_unique zero-fills the struct, which crypt_r needs before its first use, and keeps this
    // large object off the stack.
    auto data = std::make_unique<crypt_data>();
    const char *r = crypt_r(word.toUtf8().constData(), setting.toLatin1().constData(), data.get());
    // The returned pointer can point into data, so the text is copied before data is freed. A null
    // result becomes a null QString, which cannot equal a real hash in the callers' comparisons.
    return r ? QString::fromLatin1(r) : QString();
}

// A password of random length with ASCII, Latin-1, other BMP and astral characters.
QString random_password(QRandomGenerator &rng)
{
    // The list mixes characters of two, three and four UTF-8 bytes. The last two lie outside the
    // BMP, so each becomes a surrogate pair in the QString and checks that the module encodes
    // pairs as one character.
    static const char32_t extra[] = {U'é', U'ß', U'Ω', U'中', U'\u00a0', U'€', U'😀', U'\U0001F512'};
    // The upper bound is exclusive, so the length runs from 0 to 39 characters and empty passwords
    // occur too. With surrogate pairs, s.size() can be larger than len.
    const int len = rng.bounded(0, 40);
    QString s;
    for (int i = 0; i < len; ++i) {
        if (rng.bounded(4) == 0) {
            const char32_t c = extra[rng.bounded(int(std::size(extra)))];
            s += QString::fromUcs4(&c, 1);
        } else {
            // Printable ASCII only, from space to tilde. No NUL is ever produced, which matters
            // because the reference reads the word as a C string and would stop there.
            s += QChar(rng.bounded(0x20, 0x7f));
        }
    }
    return s;
}

// Draws from the module's own alphabet, so the salt never contains a dollar sign, which the
// system's crypt would take as the end of the salt.
QString random_salt(QRandomGenerator &rng, int len)
{
    QString s;
    for (int i = 0; i < len; ++i)
        s += QLatin1Char(BASE64_CHARACTERS[rng.bounded(64)]);
    return s;
}

} // namespace

// Qt Test runs the private slots in order of declaration, and a slot with a matching _data
// function once for each row. No slot leaves state behind for another.
class TstPcrypt : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void published_vectors_data();
    void published_vectors();
    void program_form_verifies_with_system_crypt();
    void fixed_salts_match_system_crypt();
    void shapes_data();
    void shapes();
    void fresh_salt_each_call();
    void salt_alphabet_covered();
    void salt_strings_data();
    void salt_strings();
    void rounds_not_clamped();
    void unsupported_algorithm();
    void bad_rounds_refused();
    void b64_from_24bit_order();
    void method_text();
};

void TstPcrypt::published_vectors_data()
{
    QTest::addColumn<QString>("salt");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // The run-together "morethan" belongs to the published input. Correcting it would change the
    // hash and break both rounds 1400 rows.
    const QString longer =
        QStringLiteral("a very much longer text to encrypt.  This one even stretches over morethan one line.");
    const QString shortsalt = QStringLiteral("we have a short salt string but not a short password");
    // An explicit rounds=5000 is not repeated in the result (the program's strings
    // never carry the default count); the hash itself is the published one.
    QTest::newRow("256 plain") << "$5$saltstring" << "Hello world!"
                               << "$5$saltstring$5B8vYYiY.CVt1RlTTf8KbXBH3hsxY/GNooZaBBGWEc5";
    // The salt has 20 characters and is cut to 16 before hashing, so the expected string carries
    // "saltstringsaltst".
    QTest::newRow("256 rounds 10000") << "$5$rounds=10000$saltstringsaltstring" << "Hello world!"
                                      << "$5$rounds=10000$saltstringsaltst$3xv.VbSHBb41AL9AvLeujZkZRBAwqFMz2.opqey6IcA";
    QTest::newRow("256 rounds 5000") << "$5$rounds=5000$toolongsaltstring" << "This is just a test"
                                     << "$5$toolongsaltstrin$Un/5jzAHMgOGZ5.mWJpuVolil07guHPvOW8mGRcvxa5";
    QTest::newRow("256 rounds 1400") << "$5$rounds=1400$anotherlongsaltstring" << longer
                                     << "$5$rounds=1400$anotherlongsalts$Rx.j8H.h8HjEDGomFU8bDkXm3XIUnzyxf12oP84Bnq1";
    QTest::newRow("256 rounds 77777") << "$5$rounds=77777$short" << shortsalt
                                      << "$5$rounds=77777$short$JiO1O3ZpDAxGJeaDIuqCoEFysAe1mZNJRs3pw0KQRd/";
    // This salt is exactly 16 characters long and must come through uncut.
    QTest::newRow("256 rounds 123456") << "$5$rounds=123456$asaltof16chars.." << "a short string"
                                       << "$5$rounds=123456$asaltof16chars..$gP3VQ/6X7UUEW3HkBn2w1/Ptq2jxPyzV/cZKmF/wJvD";
    // The count is written as 1000 because the module does not raise lower counts to the minimum.
    // rounds_not_clamped uses the same password and salt with 10.
    QTest::newRow("256 rounds 1000") << "$5$rounds=1000$roundstoolow" << "the minimum number is still observed"
                                     << "$5$rounds=1000$roundstoolow$yfvwcWrQ8l/K0DAWyuPMDNHpIVlTQebY9l/gL972bIC";
    QTest::newRow("512 plain")
        << "$6$saltstring" << "Hello world!"
        << "$6$saltstring$svn8UoSVapNtMuq1ukKS4tPQd8iKwSMHWjl/O817G3uBnIFNjnQJuesI68u4OTLiBFdcbYEdFCoEOfaS35inz1";
    QTest::newRow("512 rounds 10000") << "$6$rounds=10000$saltstringsaltstring" << "Hello world!"
                                      << "$6$rounds=10000$saltstringsaltst$OW1/O6BYHV6BcXZu8QVeXbDWra3Oeqh0sbHbbMCVNSnCM/"
                                         "UrjmM0Dp8vOuZeHBy/YTBmSK6H9qs/y3RnOaw5v.";
    QTest::newRow("512 rounds 5000") << "$6$rounds=5000$toolongsaltstring" << "This is just a test"
                                     << "$6$toolongsaltstrin$lQ8jolhgVRVhY4b5pZKaysCLi0QBxGoNeKQzQ3glMhwllF7oGDZxUhx1yxdYcz/"
                                        "e1JSbq3y6JMxxl8audkUEm0";
    QTest::newRow("512 rounds 1400") << "$6$rounds=1400$anotherlongsaltstring" << longer
                                     << "$6$rounds=1400$anotherlongsalts$POfYwTEok97VWcjxIiSOjiykti.o/pQs.wPvMxQ6Fm7I6IoYN3"
                                        "CmLs66x9t0oSwbtEW7o7UmJEiDwGqd8p4ur1";
    QTest::newRow("512 rounds 77777") << "$6$rounds=77777$short" << shortsalt
                                      << "$6$rounds=77777$short$WuQyW2YR.hBNpjjRhpYD/ifIw05xdfeEyQoMxIXbkvr0gge1a1x3yRULJ5C"
                                         "CaUeOxFmtlcGZelFl5CxtgfiAc0";
    QTest::newRow("512 rounds 123456") << "$6$rounds=123456$asaltof16chars.." << "a short string"
                                       << "$6$rounds=123456$asaltof16chars..$BtCwjqMJGx5hrJhZywWvt0RLE8uZ4oPwcelCjmw2kSYu."
                                          "Ec6ycULevoBK25fs2xXgMNrCzIMVcgEJAstJeonj1";
    QTest::newRow("512 rounds 1000") << "$6$rounds=1000$roundstoolow" << "the minimum number is still observed"
                                     << "$6$rounds=1000$roundstoolow$kUMsbe306n21p9R.FRkW3IGn.S9NPN0x50YhH1xhLsPuWGsUSklZt58"
                                        "jaTfF4ZEQpyUNGc0dqbpBYYBaHHrsX.";
}

void TstPcrypt::published_vectors()
{
    QFETCH(QString, salt);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    // Both the system header and pcrypt offer a crypt. The QString arguments select the module's
    // overload, since the system function takes C strings.
    QCOMPARE(crypt(key, salt), expected);
}

// What the password field does on every keystroke: crypt with METHOD_SHA256 and a
// fresh salt. Each result must verify with the system's implementation.
void TstPcrypt::program_form_verifies_with_system_crypt()
{
    // The fixed seed repeats the same passwords on each run. The salts come from the module itself
    // and still differ between runs.
    QRandomGenerator rng(20240611);
    for (int i = 0; i < 300; ++i) {
        const QString word = random_password(rng);
        const QString c = crypt(word, METHOD_SHA256);
        QVERIFY2(SHA256_FORM.match(c).hasMatch(), qPrintable(c));
        // The whole result serves as the setting: crypt(3) reads the method and salt from its
        // front and ignores the old hash, so getting the same string back means the password
        // verifies.
        QCOMPARE(reference_crypt(word, c), c);
    }
    // The empty password is checked explicitly rather than left to the random lengths. The 63 is 3
    // for the prefix, 16 for the salt, 1 for the separator and 43 for the hash.
    QCOMPARE(reference_crypt(QString(), crypt(QString(), METHOD_SHA256)).size(), 63);
}

void TstPcrypt::fixed_salts_match_system_crypt()
{
    QRandomGenerator rng(7);
    for (int i = 0; i < 300; ++i) {
        const QString word = random_password(rng);
        // Salt lengths run from 1 to 16, so neither side has to cut anything.
        const QString salt = QStringLiteral("$5$") + random_salt(rng, rng.bounded(1, 17));
        QCOMPARE(crypt(word, salt), reference_crypt(word, salt));
    }
    for (int i = 0; i < 20; ++i) {
        const QString word = random_password(rng);
        // Counts from 1000 to 2999 stay at or above the published minimum, which the module does
        // not enforce, and clear of 5000, where the module drops the rounds field. Either case
        // could make the two outputs differ for reasons other than the hash.
        const QString salt = QStringLiteral("$6$rounds=%1$").arg(rng.bounded(1000, 3000)) + random_salt(rng, 16);
        QCOMPARE(crypt(word, salt), reference_crypt(word, salt));
    }
}

void TstPcrypt::shapes_data()
{
    QTest::addColumn<int>("which"); // 0: METHOD_SHA256, 1: no method, 2: SHA256 rounds 6000, 3: SHA256 rounds 0
    QTest::addColumn<QString>("pattern");
    QTest::newRow("sha256") << 0 << SHA256_FORM.pattern();
    QTest::newRow("default is sha512") << 1 << SHA512_FORM.pattern();
    QTest::newRow("rounds 6000") << 2 << "^\\$5\\$rounds=6000\\$[./0-9A-Za-z]{16}\\$[./0-9A-Za-z]{43}$";
    // Here 0 means the default count, so no rounds field appears. Passing 0 straight to sha2_crypt
    // is different and yields rounds=0, as rounds_not_clamped shows.
    QTest::newRow("rounds 0 is default") << 3 << SHA256_FORM.pattern();
}

void TstPcrypt::shapes()
{
    QFETCH(int, which);
    QFETCH(QString, pattern);
    const QString word = QStringLiteral("secret");
    QString c;
    switch (which) {
    case 0: c = crypt(word, METHOD_SHA256); break;
    case 1: c = crypt(word); break;
    case 2: c = crypt(word, METHOD_SHA256, 6000); break;
    default: c = crypt(word, METHOD_SHA256, 0); break;
    }
    QVERIFY2(QRegularExpression(pattern).match(c).hasMatch(), qPrintable(c));
    QCOMPARE(reference_crypt(word, c), c);
}

void TstPcrypt::fresh_salt_each_call()
{
    const QString a = crypt(QStringLiteral("abc"), METHOD_SHA256);
    const QString b = crypt(QStringLiteral("abc"), METHOD_SHA256);
    // Skips the three-character prefix and compares the salts alone. With 64^16 possible salts, an
    // accidental match is negligible.
    QVERIFY(a.mid(3, 16) != b.mid(3, 16));
    QVERIFY(a != b);
}

// Every character of the alphabet turns up; a draw from a smaller range would not.
void TstPcrypt::salt_alphabet_covered()
{
    QSet<QChar> seen;
    // 1000 salts of 16 characters give 16000 draws, about 250 for each of the 64 characters, so a
    // missing one points to the generator and not to chance.
    for (int i = 0; i < 1000; ++i) {
        const QString s = mksalt(METHOD_SHA256);
        QCOMPARE(s.size(), 19);
        QVERIFY(s.startsWith(QStringLiteral("$5$")));
        for (QChar ch : s.mid(3))
            seen.insert(ch);
    }
    QCOMPARE(seen.size(), 64);
    QVERIFY(mksalt().startsWith(QStringLiteral("$6$")));
    QVERIFY(mksalt(METHOD_SHA512, 7000).startsWith(QStringLiteral("$6$rounds=7000$")));
}

void TstPcrypt::salt_strings_data()
{
    QTest::addColumn<QString>("salt");
    QTest::addColumn<int>("algo");
    QTest::addColumn<qint64>("rounds");
    QTest::addColumn<QString>("salt_part");
    QTest::addColumn<QString>("result_prefix");
    QTest::newRow("explicit 5000") << "$5$rounds=5000$abcdefgh" << 5 << qint64(5000) << "abcdefgh" << "$5$abcdefgh$";
    // The count is compared as a number, so 05000 equals the default and is dropped from the
    // result like 5000.
    QTest::newRow("leading zero") << "$5$rounds=05000$abcdefgh" << 5 << qint64(5000) << "abcdefgh" << "$5$abcdefgh$";
    QTest::newRow("20 chars") << "$5$abcdefghijklmnopqrst" << 5 << qint64(5000) << "abcdefghijklmnop"
                              << "$5$abcdefghijklmnop$";
    // A dollar sign does not end the salt here. It counts as one of the 16 characters: 3 before it
    // and 12 after it are kept.
    QTest::newRow("dollar inside") << "$5$abc$defghijklmnopqrst" << 5 << qint64(5000) << "abc$defghijklmno"
                                   << "$5$abc$defghijklmno$";
    // Without a recognised prefix the whole string is the salt and the method falls back to
    // SHA-512.
    QTest::newRow("no prefix") << "abc" << 6 << qint64(5000) << "abc" << "$6$abc$";
    QTest::newRow("empty") << "" << 6 << qint64(5000) << "" << "$6$$";
    // A prefix needs at least one salt character after it. Otherwise "$5$" is itself taken as a
    // SHA-512 salt, giving "$6$" + "$5$" + "$".
    QTest::newRow("nothing after prefix") << "$5$" << 6 << qint64(5000) << "$5$" << "$6$$5$$";
    QTest::newRow("salt stops at line break") << "$5$ab\ncd" << 5 << qint64(5000) << "ab" << "$5$ab$";
    QTest::newRow("rounds 1000") << "$6$rounds=1000$x" << 6 << qint64(1000) << "x" << "$6$rounds=1000$x$";
}

void TstPcrypt::salt_strings()
{
    QFETCH(QString, salt);
    QFETCH(int, algo);
    QFETCH(qint64, rounds);
    QFETCH(QString, salt_part);
    QFETCH(QString, result_prefix);
    // The parser is checked on its own first, then the same string goes through crypt, so a
    // failure shows which stage is wrong.
    const Salt s = extract_components_from_salt(salt);
    QCOMPARE(s.algo, algo);
    QCOMPARE(s.rounds, rounds);
    QCOMPARE(s.salt, salt_part);
    const QString c = crypt(QStringLiteral("pw"), salt);
    QVERIFY2(c.startsWith(result_prefix), qPrintable(c));
    QCOMPARE(c.size(), result_prefix.size() + (algo == 5 ? 43 : 86));
}

// Counts below the published minimum are kept as given.
void TstPcrypt::rounds_not_clamped()
{
    const QString low = crypt(QStringLiteral("the minimum number is still observed"), QStringLiteral("$5$rounds=10$roundstoolow"));
    QVERIFY(low.startsWith(QStringLiteral("$5$rounds=10$roundstoolow$")));
    // The prefix is 3 + 10 + 13 = 26 characters: "$5$", "rounds=10$" and "roundstoolow$".
    QCOMPARE(low.size(), 26 + 43);
    // This is the hash from the "256 rounds 1000" row. Ending in it would mean that 10 had been
    // raised to 1000.
    QVERIFY(!low.endsWith(QStringLiteral("yfvwcWrQ8l/K0DAWyuPMDNHpIVlTQebY9l/gL972bIC")));
    const QString none = sha2_crypt(QStringLiteral("pw"), QStringLiteral("salt"), QCryptographicHash::Sha256, 0);
    QVERIFY(none.startsWith(QStringLiteral("$5$rounds=0$salt$")));
}

void TstPcrypt::unsupported_algorithm()
{
    // A plain try block is used because the message is compared as well as the type. QFAIL leaves
    // the function if nothing is thrown.
    try {
        crypt(QStringLiteral("pw"), QStringLiteral("$7$abcdefgh"));
        QFAIL("no error");
    } catch (const PcryptError &e) {
        QCOMPARE(e.text(), QStringLiteral("Unsupported algorithm, must be either 5 (sha256) or 6 (sha512)"));
    }
}

void TstPcrypt::bad_rounds_refused()
{
    QVERIFY_THROWS_EXCEPTION(PcryptError, crypt(QStringLiteral("pw"), METHOD_SHA256, -1));
    // Twenty nines exceed the largest qint64, which has 19 digits, so a count that cannot be
    // represented must raise the error instead of wrapping.
    QVERIFY_THROWS_EXCEPTION(PcryptError, crypt(QStringLiteral("pw"), QStringLiteral("$5$rounds=99999999999999999999$ab")));
    QVERIFY_THROWS_EXCEPTION(PcryptError, sha2_crypt(QStringLiteral("pw"), QStringLiteral("s"), QCryptographicHash::Sha1));
}

void TstPcrypt::b64_from_24bit_order()
{
    QCOMPARE(b64_from_24bit(0, 0, 0, 4), QStringLiteral("...."));
    QCOMPARE(b64_from_24bit(0, 0, 63, 2), QStringLiteral("z."));
    // The third argument holds the lowest byte and output starts with the lowest 6 bits. For 64
    // those bits are 0, giving '.', and the next 6 are 1, giving '/'. The last argument is the
    // number of characters to emit.
    QCOMPARE(b64_from_24bit(0, 0, 64, 2), QStringLiteral("./"));
    QCOMPARE(b64_from_24bit(255, 255, 255, 4), QStringLiteral("zzzz"));
}

void TstPcrypt::method_text()
{
    QCOMPARE(METHOD_SHA256.repr(), QStringLiteral("<crypt.METHOD_SHA256>"));
    QCOMPARE(METHOD_SHA256.total_size, 63);
    QCOMPARE(METHOD_SHA512.total_size, 106);
    // SHA-512 comes first in the list, in line with its being the default when no method is given.
    QCOMPARE(methods[0], METHOD_SHA512);
}

// The tests need no application object or event loop. The moc include after this line is required
// because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(TstPcrypt)
#include "tst_pcrypt.moc"
