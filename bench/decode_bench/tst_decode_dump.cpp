// The benchmark's --dump lines for a small log: messages, rows as the sensor
// table shows them, and the errors of frames, envelopes and PDUs.
#include <QtTest>

#include "link/tlv.h"

namespace {
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

QByteArray frame(const QByteArray &record)
{
    QByteArray f("AL22b");
    append_ext(f, int(record.size()));
    return f + record;
}

QByteArray data_env(const QByteArray &value)
{
    QByteArray r;
    append_tlv(r, API2_ALERT2_DATA_ENV, value);
    return r;
}

QByteArray mant_env(const char *pdu)
{
    QByteArray v, e;
    append_tlv(v, API2_MANT_HEADER, hex(pdu));
    append_tlv(e, API2_MANT_ENV, v);
    return e;
}

const char *const TIME_R = "7D 06 01 8B CF E5 68 FA"; // 2023-11-14 22:13:20.250
} // namespace

class TstDecodeDump : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void dump();
    void log_end_data();
    void log_end();

private:
    static QStringList run(const QByteArray &log);
};

QStringList TstDecodeDump::run(const QByteArray &log)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.a2b"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {QStringLiteral("cannot write")};
    f.write(log);
    f.close();
    QProcess p;
    p.start(QStringLiteral(DECODE_BENCH), {QStringLiteral("--a2b"), path, QStringLiteral("--dump")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {QStringLiteral("bench failed")};
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Only bytes after the last frame can leave the log incomplete.
void TstDecodeDump::log_end_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QString>("last");
    const QString ok = QStringLiteral("M\t0\t1\t\t0\t0\t2023-11-14 22:13:20.250");
    QTest::newRow("nothing after the frame") << QByteArray() << ok;
    QTest::newRow("stray bytes") << hex("00 01 02") << ok;
    QTest::newRow("partial prefix") << hex("41 4C 32") << "E\tr1\tIncomplete message found in message log!";
    QTest::newRow("prefix without size") << hex("41 4C 32 32 62")
                                         << "E\tr1\tIncomplete message found in message log!";
}

void TstDecodeDump::log_end()
{
    QFETCH(QByteArray, tail);
    QFETCH(QString, last);
    // The record's own last bytes look like the start of a prefix.
    const QByteArray pdu_env = mant_env("40 00 00 01 00 01 00");
    QByteArray value = hex(TIME_R) + pdu_env;
    append_tlv(value, 22, QByteArray("AL2"));
    const QStringList got = run(frame(data_env(value)) + tail);
    QVERIFY(!got.isEmpty());
    QCOMPARE(got.last(), last);
}

void TstDecodeDump::dump()
{
    QByteArray log;
    // A data envelope with time, clock, agency, IND, AirLink and one GSR PDU.
    log += frame(hex("10 56 7D 06 01 8B CF E5 68 FA 7F 01 00 77 04 44 45 4D 4F 18 02 03 E8"
                     " 14 19 84 4E 01 01 84 4F 01 02 84 50 02 01 01 84 51 01 1A 84 52 01 1E 84 53 01 01"
                     " 15 24 84 00 06 40 00 00 14 03 E8 84 01 14 04 8C A0 01 0F 01 32 20 7D 00 12 00 64"
                     " FF D1 3C 07 32 44 D2 84 04 01 01"));
    // An AirLink error record: a message without a line.
    log += frame(hex("10 1C 7D 06 01 8B CF E5 68 FA 14 12 84 51 01 28 84 54 01 03 84 4C 02 00 28 84 4D 02 40 00"));
    // Three PDUs: SET and GET, a payload length that does not match, a decoder error.
    log += frame(data_env(hex(TIME_R) + mant_env("4B 01 30 0B 00 64 00 01 2A 02 00 C8 01 2C 10 FA 04 07 22 FF 9C FB 02 00 07")
                          + mant_env("40 00 00 05 00 01 00 01 00 00")
                          + mant_env("40 00 00 08 00 09 00 01 03 05 11 2A 06 00")));
    log += hex("41 41 00 41"); // stray bytes between frames
    log += frame(hex("11 02 00 00")); // not a data envelope
    log += frame(hex("10 1E") + QByteArray(28, '\0')); // inner size says 30
    log += frame(data_env(hex(TIME_R) + mant_env("40 00 00 12 00 05 00 04 06 41 00 FA FF FF 38 05 03 21 00 05 03 02 80 7D")));
    log += frame(data_env(hex(TIME_R) + hex("15"))); // envelope cut inside a TLV header
    log += hex("41 4C 32 32 62 10 10 0E"); // log cut inside a frame

    const QStringList got = run(log);
    const QStringList expected = {
        "M\t0\t1000\t\t0\t0\t2023-11-14 22:13:20.250",
        "R\t0\tGSR\t2023-11-14 22:00:00\t1\tAir Temperature\t12.500",
        "R\t0\tGSR\t2023-11-14 22:00:00\t0\tRain\t100",
        "R\t0\tGSR\t2023-11-14 21:59:00\t7\tStage\t12.340",
        "M\t2\t100\t1\t0\t1\t2023-11-14 22:13:20.250",
        "R\t2\tSET\t2023-11-14 22:13:20\t7\tStage\t-100",
        "R\t2\tGET\t2023-11-14 22:13:20\t0\tRain\t",
        "R\t2\tGET\t2023-11-14 22:13:20\t7\tStage\t",
        "E\tr2\tInvalid MANT message: expected payload of 5 bytes, but got 4",
        "M\t3\t9\t\t0\t0\t2023-11-14 22:13:20.250",
        "R\t3\tGSR\t2023-11-14 22:13:20\t5\tWind Direction\t42",
        "E\t3\tUknown message type: 6",
        "E\tr4\tMessage log parse error: expected 30 byte message but found 28.",
        "M\t4\t5\t\t0\t0\t2023-11-14 22:13:20.250",
        "R\t4\tMSR4\t2023-11-14 22:13:20\t1\tAir Temperature\t25.000 deg C",
        "R\t4\tMSR4\t2023-11-14 22:13:20\t7\tStage\t-0.200 m",
        "R\t4\tStatus\t2023-11-14 22:13:20\t201\t\t0 (Synchronized)",
        "R\t4\tStatus\t2023-11-14 22:13:20\t205\t\t5 (Decoder, GPS)",
        "R\t4\tMSR3\t2023-11-14 22:13:20\t8\tBattery Voltage\t12.500 V",
        "E\tr6\tEnvelope TLV cut short: no complete type and length",
        "E\tr7\tIncomplete message found in message log!",
    };
    QCOMPARE(got, expected);
}

QTEST_GUILESS_MAIN(TstDecodeDump)
#include "tst_decode_dump.moc"
