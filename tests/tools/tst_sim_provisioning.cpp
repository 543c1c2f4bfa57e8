// The simulated device's side of provisioning, MAC address and reboot, frame by
// frame, written against the frames the program sends.
#include <QtTest>

#include "sim_device.h"

namespace {
// Blanks between the byte pairs keep the frames readable; they are taken out before decoding.
QByteArray hex(const char *h)
{
    return QByteArray::fromHex(QByteArray(h).replace(' ', ""));
}

using Collect = CollectSink;

// Five header bytes, the length of the rest, then TLVs. Here 04 counts 0B 02 9B 7D: a GET (0B)
// whose two value bytes name one type. A type with the high bit set in its first byte takes two
// bytes, so 9B 7D is 0x1B7D, 7037.
const char *GET_STATUS = "41 4C 32 32 62 04 0B 02 9B 7D";
// Type 7035 with the ten characters ABC-12-XYZ; 0D is 2 type bytes, 1 length byte and 10 bytes of
// value.
const char *PROVISION = "41 4C 32 32 62 0D 9B 7B 0A 41 42 43 2D 31 32 2D 58 59 5A";
// Type 7036 with an empty value: the type alone is the request.
const char *UNPROVISION = "41 4C 32 32 62 03 9B 7C 00";
// The status travels as one byte, so 255 goes out as FF and 254 as FE.
QByteArray status(int s)
{
    return SimDevice::frame(SimDevice::tlv(7037, QByteArray(1, char(s))));
}
QByteArray log_line(const QByteArray &text)
{
    return SimDevice::frame(SimDevice::tlv(7038, text));
}
using Step = QPair<QByteArray, QByteArray>; // request, replies
} // namespace

class TstSimProvisioning : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conversation_data()
    {
        // Handed to set_outcome() before the first request: 1 in the row that registers, 0 in the
        // refused one.
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<int>("final_status");
        // The polls drive the row: after PROVISION the first GET brings 254 alone, the second 254
        // with the log line behind it, the third 1. Leaving out one GET would shift the replies
        // after it.
        QTest::newRow("registered, removed")
            << 1
            << QList<Step>{{hex(GET_STATUS), status(255)},
                           {hex(PROVISION), log_line("Provisioning started")},
                           {hex(GET_STATUS), status(254)},
                           {hex(GET_STATUS), status(254) + log_line("Registered with Overvane")},
                           {hex(GET_STATUS), status(1)},
                           {hex(UNPROVISION), log_line("Registration removed")},
                           {hex(GET_STATUS), status(255)}}
            << 255;
        QTest::newRow("refused")
            << 0
            << QList<Step>{{hex(PROVISION), log_line("Provisioning started")},
                           {hex(GET_STATUS), status(254)},
                           {hex(GET_STATUS), status(254) + log_line("Overvane refused the registration")},
                           {hex(GET_STATUS), status(0)}}
            << 0;
        // Even with outcome 1 the three-character code abc is turned down at once, and the status
        // stays 255.
        QTest::newRow("code not valid")
            << 1
            << QList<Step>{{hex("41 4C 32 32 62 06 9B 7B 03 61 62 63"), log_line("Provisioning code not valid")},
                           {hex(GET_STATUS), status(255)}}
            << 255;
    }
    void conversation()
    {
        QFETCH(int, outcome);
        QFETCH(QList<Step>, steps);
        QFETCH(int, final_status);
        SimDevice dev;
        dev.provisioning().set_outcome(outcome);
        for (const Step &s : steps) {
            // A new sink per step ties the replies to the request that caused them, while the
            // device keeps its state from step to step.
            Collect out;
            dev.feed(s.first, 0, out);
            QCOMPARE(out.bytes.toHex(' '), s.second.toHex(' '));
        }
        QCOMPARE(dev.provisioning().status(), final_status);
    }

    void device_info_data()
    {
        QTest::addColumn<bool>("mac_known");
        QTest::addColumn<QByteArray>("reply");
        // GET [4119, 7041, 7037]: one TLV per type, in the order asked
        QTest::newRow("mac") << true
                             << SimDevice::frame(SimDevice::tlv(4119, "192.168.1.10") +
                                                 SimDevice::tlv(7041, "00:11:22:33:44:55") +
                                                 SimDevice::tlv(7037, "\xff"));
        // An unknown MAC leaves its TLV out of the reply; no empty 7041 takes its place.
        QTest::newRow("no mac") << false
                                << SimDevice::frame(SimDevice::tlv(4119, "192.168.1.10") +
                                                    SimDevice::tlv(7037, "\xff"));
    }
    void device_info()
    {
        QFETCH(bool, mac_known);
        QFETCH(QByteArray, reply);
        SimDevice dev;
        if (!mac_known)
            dev.provisioning().set_mac(std::nullopt);
        Collect out;
        // 0B 06 asks for three two-byte types: 90 17 is 4119, 9B 81 is 7041 and 9B 7D is 7037.
        dev.feed(hex("41 4C 32 32 62 08 0B 06 90 17 9B 81 9B 7D"), 0, out);
        QCOMPARE(out.bytes.toHex(' '), reply.toHex(' '));
    }

    // By default the link drops as soon as the request is taken.
    void reboot_drops_the_link_data()
    {
        QTest::addColumn<int>("delay_ms"); // -1: the default
        QTest::addColumn<QList<int>>("pauses");
        QTest::newRow("at once") << -1 << QList<int>{};
        QTest::newRow("after a pause") << 700 << QList<int>{700};
    }
    void reboot_drops_the_link()
    {
        QFETCH(int, delay_ms);
        QFETCH(QList<int>, pauses);
        SimDevice dev;
        // With -1 the setter is not called, so the row tests the device's own default.
        if (delay_ms >= 0)
            dev.provisioning().set_reboot_delay_ms(delay_ms);
        Collect out;
        // Type 7023 with an empty value. No reply frame follows it: the sink sees at most a pause
        // and then the hang-up.
        dev.feed(hex("41 4C 32 32 62 03 9B 6F 00"), 0, out);
        QCOMPARE(out.pauses, pauses);
        QVERIFY(out.hung_up);
        QVERIFY(out.bytes.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TstSimProvisioning)
#include "tst_sim_provisioning.moc"
