// The key manager's requests for a listed address list, through the real link:
// they are handed over together, so the window does not wait for the wire,
// and go out in order with the bytes of one SET and one GET per address.
#include <QtTest>

#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include "keys/widgets/key_manager.h"
#include "link/api_monitor.h"
#include "link/stall_transport.h"
#include "support/scripted_prompts.h"

namespace {
// Written frames in hex, bytes separated by blanks.
QStringList written(const FakeTransport &t)
{
    QStringList out;
    for (const QByteArray &f : t.writes())
        out << QString::fromLatin1(f.toHex(' ').toUpper());
    return out;
}
} // namespace

class TstKeyListLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Addresses 5, 300 and 7 listed on a stream that takes nothing for now: the
    // reply's handling returns before any request is written, and once the
    // stream moves every request goes out in the list's order.
    void list_requests_do_not_wait_for_the_wire()
    {
        LinkTimings timings;
        timings.send_grace_ms = 50;
        APIMonitor api(timings);
        auto t = std::make_shared<StallTransport>();
        api.start();
        api.attach_transport(t);

        QWidget window;
        auto *tbl = new QTableWidget(&window);
        auto *add = new QToolButton(&window), *rm = new QToolButton(&window), *edit = new QToolButton(&window);
        auto *emid = new QPushButton(&window);
        ScriptedPrompts prompts;
        ApiKeyLink link(api);
        EncryptionKeyManager ekm(KeyPageWidgets{&window, tbl, add, rm, edit, emid}, link, prompts, {});

        ekm.on_list_addr(QByteArray::fromHex("0005012C0007"));
        QVERIFY(t->wait_started(1));
        QVERIFY(t->writes().isEmpty());
        QCOMPARE(tbl->rowCount(), 3);
        t->release();
        const QString get = "41 4C 32 32 62 08 0B 06 80 83 80 84 80 87";
        QTRY_COMPARE(written(*t), (QStringList{"41 4C 32 32 62 06 0A 04 80 83 01 05", get,
                                               "41 4C 32 32 62 07 0A 05 80 83 02 01 2C", get,
                                               "41 4C 32 32 62 06 0A 04 80 83 01 07", get}));
        QVERIFY(prompts.shown.isEmpty());
        api.close_connections();
    }
};

QTEST_MAIN(TstKeyListLink)
#include "tst_key_list_link.moc"
