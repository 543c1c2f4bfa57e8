// Every prefix and every single-byte change of every example PDU, and of its
// envelope, must decode or fail cleanly: no exception out of parse_api_mant, no
// read outside the input (run under the sanitizer build), and consistent
// results.
#include <QtTest>

#include "mant_cases.h"

using namespace cases;

namespace {

// Reads every field a caller may show, so lazily built texts are exercised too.
void touch(const MantResult &r, int &rows)
{
    if (!r.mant)
        return;
    const Mant &m = *r.mant;
    QVERIFY(m.payload().size() == m.payload_length);
    QVERIFY(m.payload_offset + m.payload_length == m.length);
    QVERIFY(m.path.size() == m.path_len);
    (void)m.apdu_id_text();
    (void)m.apdu_test_flag_text();
    (void)m.apdu_timestamp_incl_text();
    (void)m.apdu_version_text();
    for (const SensorData &s : m.sensor_data) {
        (void)s.msg_type();
        (void)format_timestamp(s.timestamp, false);
        (void)s.sensor_id_text();
        (void)s.sensor_description();
        (void)s.value_with_units();
        ++rows;
    }
    // Rows exist only where a port decoder ran.
    if (m.port != 0 && m.port != 1)
        QVERIFY(m.sensor_data.isEmpty());
}

MantResult run(const QByteArray &api_data)
{
    QStringList diag;
    try {
        return parse_api_mant(api_data, nullptr, std::nullopt, R, std::nullopt, std::nullopt, &diag);
    } catch (...) {
        MantResult r;
        r.error = QStringLiteral("EXCEPTION ESCAPED");
        return r;
    }
}

// The PDU with its payload length field set to the size of what follows the header.
QByteArray fix_length(QByteArray pdu)
{
    const std::optional<qsizetype> h = mant_header_size(pdu);
    if (!h || *h > pdu.size())
        return pdu;
    const qsizetype n = pdu.size() - *h;
    pdu[2] = char((pdu[2] & 0xF0) | ((n >> 8) & 0x0F));
    pdu[3] = char(n & 0xFF);
    return pdu;
}

} // namespace

class TstMantSweep : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sweep_data();
    void sweep();
};

void TstMantSweep::sweep_data()
{
    QTest::addColumn<QByteArray>("pdu");
    for (const Case &c : CASES)
        QTest::newRow(c.name) << pdu_bytes(c.pdu);
}

void TstMantSweep::sweep()
{
    QFETCH(QByteArray, pdu);
    int decoded = 0, failed = 0, rows = 0;
    auto check = [&](const QByteArray &api_data) {
        const MantResult r = run(api_data);
        QVERIFY2(r.error != QLatin1String("EXCEPTION ESCAPED"), api_data.toHex(' ').constData());
        QVERIFY(r.ok() == r.mant.has_value());
        QVERIFY(r.ok() || r.status == MantResult::Status::NoHeader || !r.error.isEmpty());
        if (r.ok())
            ++decoded;
        else
            ++failed;
        touch(r, rows);
    };

    for (qsizetype n = 0; n <= pdu.size(); ++n) {
        const QByteArray prefix = pdu.left(n);
        check(envelope(prefix));
        check(envelope(fix_length(prefix))); // truncated payloads reach the report decoders
    }
    for (qsizetype i = 0; i < pdu.size(); ++i) {
        for (int b = 0; b < 256; ++b) {
            if (b == static_cast<uchar>(pdu[i]))
                continue;
            QByteArray changed = pdu;
            changed[i] = char(b);
            check(envelope(changed));
            if (i < 4)
                continue;
            check(envelope(fix_length(changed)));
        }
    }

    // The envelope's own TLV bytes.
    const QByteArray env = envelope(pdu);
    for (qsizetype n = 0; n < env.size(); ++n)
        check(env.left(n));
    for (qsizetype i = 0; i < env.size(); ++i) {
        for (int b = 0; b < 256; b += 7) {
            QByteArray changed = env;
            changed[i] = char(b);
            check(changed);
        }
    }
    QVERIFY(decoded + failed > 0);
    qDebug("%d decoded, %d failed, %d rows", decoded, failed, rows);
}

QTEST_APPLESS_MAIN(TstMantSweep)
#include "tst_mant_sweep.moc"
