// The UTC helpers of key rotation times. The test runs in a time zone far from
// UTC (ctest sets TZ), so a result that used the local zone would show.
#include <QtTest>

#include "keys/utc_time.h"

// Tests the conversions between seconds since the epoch, UTC QDateTime values and "yyyy-MM-dd
// hh:mm:ss" texts. Two tables cover formatting and reading, and the reading table drives both the
// QDateTime reader and the one that returns seconds. The other slots check fractions, the current
// minute and the way there and back. Time zones are compared as well as seconds, since equal
// seconds alone would not reveal a local-zone result.
class TstUtcTime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void format_data();
    void format();
    void read_data();
    void read();
    void fraction_is_dropped();
    void now_minute();
    void round_trip();
};

void TstUtcTime::format_data()
{
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("epoch") << qint64(0) << "1970-01-01 00:00:00";
    // 4294967295 is 2^32 - 1, the largest unsigned 32-bit value; a signed 32-bit conversion on the
    // way would break it.
    QTest::newRow("largest rotation time") << qint64(4294967295LL) << "2106-02-07 06:28:15";
    QTest::newRow("leap day") << qint64(1709210096) << "2024-02-29 12:34:56";
}

void TstUtcTime::format()
{
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(format_utc_timestamp(seconds), text);
    QCOMPARE(utc_qdatetime_from_timestamp(seconds).timeZone(), QTimeZone::utc());
}

void TstUtcTime::read_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("seconds"); // -1: mismatch
    QTest::newRow("largest rotation time") << "2106-02-07 06:28:15" << qint64(4294967295LL);
    // Single digits are accepted for month, day, hour, minute and second, and give the same
    // 1672797784 as the padded text in the next row.
    QTest::newRow("leading zeros left out") << "2023-1-4 2:3:4" << qint64(1672797784);
    QTest::newRow("blanks and a tab between") << "2023-01-04 \t 02:03:04" << qint64(1672797784);
    QTest::newRow("T between") << "2023-01-04T02:03:04" << qint64(-1);
    QTest::newRow("leading blank") << " 2023-01-04 02:03:04" << qint64(-1);
    QTest::newRow("trailing blank") << "2023-01-04 02:03:04 " << qint64(-1);
    QTest::newRow("30 February") << "2023-02-30 00:00:00" << qint64(-1);
    QTest::newRow("month 13") << "2023-13-01 00:00:00" << qint64(-1);
    QTest::newRow("second 60") << "2023-01-01 00:00:60" << qint64(-1);
    QTest::newRow("two-digit year") << "23-01-04 02:03:04" << qint64(-1);
    // The hour would still be 2 by value, so it is the number of digits that is refused.
    QTest::newRow("three-digit hour") << "2023-01-04 002:03:04" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void TstUtcTime::read()
{
    QFETCH(QString, text);
    QFETCH(qint64, seconds);
    const QDateTime dt = utc_qdatetime_from_string(text);
    // The two readers report a mismatch differently: one returns an invalid QDateTime, the other
    // throws UtcTimeError.
    if (seconds < 0) {
        QVERIFY(!dt.isValid());
        QVERIFY_THROWS_EXCEPTION(UtcTimeError, utc_timestamp_from_string(text));
    } else {
        QCOMPARE(dt.toSecsSinceEpoch(), seconds);
        QCOMPARE(dt.timeZone(), QTimeZone::utc());
        QCOMPARE(utc_timestamp_from_string(text), seconds);
    }
}

void TstUtcTime::fraction_is_dropped()
{
    // Rounding to the nearest second would give 2 here.
    QCOMPARE(utc_qdatetime_from_timestamp(1.9).toSecsSinceEpoch(), qint64(1));
    QCOMPARE(format_utc_timestamp(1.9), QString("1970-01-01 00:00:01"));
}

void TstUtcTime::now_minute()
{
    // The clock may enter a new minute during the call, so both readings count. With before = 119
    // and after = 120, either 60 or 120 is right.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    const QDateTime m = utc_qdatetime_now_minute();
    const qint64 after = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(m.timeZone(), QTimeZone::utc());
    QCOMPARE(m.time().second(), 0);
    QCOMPARE(m.time().msec(), 0);
    QVERIFY(m.toSecsSinceEpoch() == before - before % 60 || m.toSecsSinceEpoch() == after - after % 60);
}

void TstUtcTime::round_trip()
{
    // 59 is the last second of a minute, 951782400 is 29 February 2000 and 2147483648 is one more
    // than a signed 32-bit integer holds.
    for (const qint64 s : {qint64(0), qint64(59), qint64(951782400), qint64(2147483648LL), qint64(4294967295LL)})
        QCOMPARE(utc_timestamp_from_string(format_utc_timestamp(s)), s);
}

QTEST_GUILESS_MAIN(TstUtcTime)
#include "tst_utc_time.moc"
