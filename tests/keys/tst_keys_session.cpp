// The whole program with the simulated device on a pty, as a user meets the key
// table and the stored EMIDs: connect lists the device's keys; add, edit (now
// and at a time), remove and Set EMID change the table; Write brings the device
// into line, and the device's state and a fresh Read agree with the table; a
// configuration file saved with keys brings another device into line; the
// "Manage Stored EMIDs" dialog lists and sets EMIDs.
#include <QtTest>

#include <QAction>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <functional>
#include <memory>
#include <unistd.h>

#include "app/app.h"
#include "keys/widgets/emid_dialog.h"
#include "keys/widgets/key_dialog.h"
#include "support/pty_session.h"
#include "support/scripted_prompts.h"

class TstKeysSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keys_session();
    void file_brings_another_device_into_line();
    void file_without_keys_leaves_the_table();
    void reset_to_defaults_removes_every_key();
    void stored_emids();
    void encryption_warning();
};

namespace {
const QByteArray K1 = QByteArray::fromHex("00112233445566778899AABBCCDDEEFF");
const QByteArray K2 = QByteArray::fromHex("FFEEDDCCBBAA99887766554433221100");
const QByteArray OLD = QByteArray(16, '\x11');
const qint64 Y2031 = 1924992000; // 2031-01-01 00:00:00 UTC
const qint64 Y2032 = 1956528000; // 2032-01-01 00:00:00 UTC

QString text(const QByteArray &key)
{
    return QString::fromLatin1(key.toHex(':').toUpper());
}

struct Session : PtySession {
    explicit Session(const std::function<void(SimKeys &)> &keys)
        : PtySession([&](SimDevice &d) { d.with_keys([&](SimKeys &k, qint64) { keys(k); }); }, timings())
    {
    }
    static Timings timings()
    {
        Timings t;
        t.keys.emid_refresh_ms = 30;
        return t;
    }
    // "Key Type|Address|EMID|Active Key|Pending|Pending Key", "-" for an empty cell.
    QStringList rows() const
    {
        QStringList out;
        QTableWidget *t = ui().tbl_encryption_keys;
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < t->columnCount(); ++c)
                cells << (t->item(r, c) ? t->item(r, c)->text() : QString("-"));
            out << cells.join('|');
        }
        return out;
    }
    void select(const QString &addr)
    {
        QTableWidget *t = ui().tbl_encryption_keys;
        for (int r = 0; r < t->rowCount(); ++r)
            if (t->item(r, 1)->text() == addr)
                t->setCurrentCell(r, 0);
    }
    // Runs the key dialog that `button` opens: fill sets its fields, then Ok.
    void with_key_dialog(QAbstractButton *button, const std::function<void(EncryptionKeyDialog &)> &fill)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<EncryptionKeyDialog *>(QApplication::activeModalWidget());
            QVERIFY(d);
            fill(*d);
            d->buttons->button(QDialogButtonBox::Ok)->click();
            ran = true;
        });
        button->click();
        QVERIFY(ran);
    }
    QMap<int, SimKeys::Key> device_keys()
    {
        QMap<int, SimKeys::Key> keys;
        pty.device().with_keys([&](SimKeys &k, qint64 now) { keys = k.keys(now); });
        return keys;
    }
    QMap<int, quint32> device_emids()
    {
        QMap<int, quint32> e;
        pty.device().with_keys([&](SimKeys &k, qint64) { e = k.emids(); });
        return e;
    }
    bool write()
    {
        ui().btn_write->click();
        return QTest::qWaitFor(
            [&] { return ui().lbl_config_status->text() == "Up-to-date" && v->objects().verifications.isEmpty(); },
            30000);
    }
};

// Frames of the traffic log as hex, from the first one that starts with `from`.
QStringList frames_from(const QList<TrafficEntry> &log, const QString &from)
{
    QStringList all;
    for (const TrafficEntry &e : log)
        all << QString::fromLatin1(e.frame.toHex(' ').toUpper());
    for (qsizetype i = 0; i < all.size(); ++i)
        if (all[i].startsWith(from))
            return all.mid(i);
    return {};
}
} // namespace

void TstKeysSession::keys_session()
{
    Session s([](SimKeys &k) {
        k.set_key(0, {OLD, {}, 0});
        k.set_key(5, {OLD, {}, 0});
        k.set_key(7, {OLD, K2, Y2032});
        k.set_emid(5, 55);
    });
    QVERIFY(s.connect());
    QTRY_COMPARE(s.rows(), QStringList({"General Purpose|0|0|******|-|-", "Address|5|55|******|-|-",
                                        "Address|7|0|******|2032-01-01 00:00:00|******"}));

    s.with_key_dialog(s.ui().btn_key_add, [](EncryptionKeyDialog &d) {
        d.cmb_addr->setCurrentIndex(1);
        d.le_addr->setText("9");
        d.key->setText(text(K1));
    });
    QCOMPARE(s.ui().lbl_config_status->text(), QString("Modified"));
    s.select("5");
    s.with_key_dialog(s.ui().btn_key_edit, [](EncryptionKeyDialog &d) { d.key->setText(text(K2)); });
    s.select("7");
    s.with_key_dialog(s.ui().btn_key_edit, [](EncryptionKeyDialog &d) {
        QCOMPARE(d.cmb_effective->currentIndex(), 1); // the device's pending time
        d.datetime->setDateTime(QDateTime::fromSecsSinceEpoch(Y2031, QTimeZone::utc()));
        d.key->setText(text(K1));
    });
    s.select("0");
    s.ui().btn_key_rm->click();
    s.select("9");
    s.prompts.ints << 4242;
    s.ui().btn_set_emid->click();
    const QStringList shown{"Address|5|-|" + text(K2) + "|-|-", "Address|7|0|******|2031-01-01 00:00:00|" + text(K1),
                            "Address|9|4242|" + text(K1) + "|-|-"};
    QCOMPARE(s.rows(), shown);

    s.pty.device().clear_traffic();
    QVERIFY(s.write());
    // configuration SET, SAVE, FETCH_CONFIG, the key requests in the order made,
    // the key list, the current IP
    const QStringList sent = frames_from(s.pty.device().traffic(), "41 4C 32 32 62 82"); // the long SET
    QVERIFY2(sent.size() >= 10, qPrintable(sent.join("\n")));
    QVERIFY(sent[1] == "41 4C 32 32 62 02 78 00" && sent[2] == "41 4C 32 32 62 02 79 00");
    QCOMPARE(sent.mid(3, 6),
             QStringList({"41 4C 32 32 62 1D 0A 1B 80 83 01 09 80 84 01 00 80 85 10 00 11 22 33 44 55 66 77 88 99 AA "
                          "BB CC DD EE FF",
                          "41 4C 32 32 62 1D 0A 1B 80 83 01 05 80 84 01 00 80 85 10 FF EE DD CC BB AA 99 88 77 66 55 "
                          "44 33 22 11 00",
                          "41 4C 32 32 62 20 0A 1E 80 83 01 07 80 84 04 72 BD 0C 00 80 85 10 00 11 22 33 44 55 66 77 "
                          "88 99 AA BB CC DD EE FF",
                          "41 4C 32 32 62 06 0A 04 80 86 01 00", "41 4C 32 32 62 0B 0A 09 80 83 01 09 80 87 02 10 92",
                          "41 4C 32 32 62 04 0B 02 80 88"}));
    QCOMPARE(sent[9], QString("41 4C 32 32 62 04 0B 02 90 17"));

    const QMap<int, SimKeys::Key> keys = s.device_keys();
    QCOMPARE(keys.keys(), QList<int>({5, 7, 9}));
    QCOMPARE(keys[5], (SimKeys::Key{K2, {}, 0}));
    QCOMPARE(keys[7], (SimKeys::Key{OLD, K1, Y2031}));
    QCOMPARE(keys[9], (SimKeys::Key{K1, {}, 0}));
    QCOMPARE(s.device_emids().value(9), 4242u);
    // The list that ends the Write brings the device's EMIDs back.
    QStringList listed = shown;
    listed[0] = "Address|5|55|" + text(K2) + "|-|-";
    QTRY_COMPARE(s.rows(), listed);

    s.ui().btn_read->click();
    QTRY_COMPARE(s.ui().lbl_config_status->text(), QString("Up-to-date"));
    QTest::qWait(300);
    QCOMPARE(s.rows(), listed);
    QCOMPARE(s.prompts.shown.size(), 1); // the EMID question

    // A Read drops an unsent EMID; the key the device was given stays shown.
    s.select("9");
    s.prompts.ints << 77;
    s.ui().btn_set_emid->click();
    QCOMPARE(s.rows()[2], "Address|9|77|" + text(K1) + "|-|-");
    s.ui().btn_read->click();
    QTRY_COMPARE(s.rows(), listed);
}

// Saved with its keys, a configuration file loaded while another device is
// connected changes the table to the file's and the Write makes the device hold
// them. Neither key bytes nor the save string reach the program's output.
void TstKeysSession::file_brings_another_device_into_line()
{
    Session s([](SimKeys &k) {
        k.set_key(3, {OLD, {}, 0});
        k.set_key(5, {OLD, {}, 0});
    });
    QVERIFY(s.connect());
    QTRY_COMPARE(s.rows(), QStringList({"Address|3|0|******|-|-", "Address|5|0|******|-|-"}));
    s.select("5");
    s.with_key_dialog(s.ui().btn_key_edit, [](EncryptionKeyDialog &d) { d.key->setText(text(K1)); });
    s.with_key_dialog(s.ui().btn_key_add, [](EncryptionKeyDialog &d) { d.key->setText(text(K2)); }); // general purpose
    QTemporaryDir dir;
    const QString path = dir.filePath("keys.cfg");
    s.prompts.file_names << path;

    // The program's own output, while keys are saved, loaded and written.
    fflush(stdout);
    fflush(stderr);
    QTemporaryFile out;
    QVERIFY(out.open());
    const int saved_out = dup(1), saved_err = dup(2);
    dup2(out.handle(), 1);
    dup2(out.handle(), 2);
    s.ui().action_save_as->trigger();

    // Another device: other keys.
    s.pty.device().with_keys([](SimKeys &k, qint64) {
        k = SimKeys();
        k.set_key(5, {OLD, {}, 0});
        k.set_key(6, {OLD, {}, 0});
    });
    s.ui().btn_read->click();
    const bool listed = QTest::qWaitFor(
        [&] { return s.rows() == QStringList({"Address|5|0|******|-|-", "Address|6|0|******|-|-"}); }, 10000);
    s.prompts.file_names << path;
    s.ui().action_load->trigger();
    const QStringList loaded = s.rows();
    const bool written = s.write();
    fflush(stdout);
    fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);

    QVERIFY(listed && written);
    QFile file(path);
    QCOMPARE(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                                   QFileDevice::WriteOther),
             QFileDevice::Permissions());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray cfg = file.readAll();
    const QByteArray save_string = R"({"0": {"active": ")" + text(K2).toLatin1() + R"("}, "3": {"active": "******"}, )"
                                   + R"("5": {"active": ")" + text(K1).toLatin1() + R"("}})";
    QVERIFY2(cfg.endsWith("\nencryption_keys = '" + save_string + "';"), cfg.right(200).constData());
    // Key 3 was only ever masked: it is not loaded, and goes with the rows the
    // file does not name.
    QCOMPARE(loaded, QStringList({"General Purpose|0|-|" + text(K2) + "|-|-", "Address|5|0|" + text(K1) + "|-|-"}));
    const QMap<int, SimKeys::Key> keys = s.device_keys();
    QCOMPARE(keys.keys(), QList<int>({0, 5}));
    QCOMPARE(keys[0].active, K2);
    QCOMPARE(keys[5].active, K1);

    out.seek(0);
    const QByteArray printed = out.readAll();
    for (const QByteArray &k : {K1, K2})
        for (const QByteArray &form : {k.toHex(), k.toHex().toUpper(), k.toHex(':').toUpper()})
            QVERIFY2(!printed.contains(form), printed.constData());
    QVERIFY(!printed.contains("encryption_keys"));
}

// A configuration file without the key line changes neither the table nor the
// queue: the Write that follows still sends the change made before the load.
void TstKeysSession::file_without_keys_leaves_the_table()
{
    Session s([](SimKeys &k) { k.set_key(5, {OLD, {}, 0}); });
    QVERIFY(s.connect());
    QTRY_COMPARE(s.rows(), QStringList({"Address|5|0|******|-|-"}));
    QTemporaryDir dir;
    const QString path = dir.filePath("no-keys.cfg");
    s.prompts.file_names << path;
    s.ui().action_save_as->trigger();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const QByteArray cfg = file.readAll();
    const qsizetype line = cfg.lastIndexOf("\nencryption_keys = ");
    QVERIFY(line > 0);
    file.resize(line);
    file.close();

    s.select("5");
    s.with_key_dialog(s.ui().btn_key_edit, [](EncryptionKeyDialog &d) { d.key->setText(text(K1)); });
    const QStringList before = s.rows();
    s.prompts.file_names << path;
    s.prompts.shown.clear();
    s.ui().action_load->trigger();
    QCOMPARE(s.prompts.shown.size(), 1); // the file chooser only
    QCOMPARE(s.rows(), before);
    QVERIFY(s.write());
    QCOMPARE(s.device_keys().value(5).active, K1);
}

// Reset To Defaults queues the removal of every key the device holds, also of
// one whose removal the user had queued before; the Write sends it.
void TstKeysSession::reset_to_defaults_removes_every_key()
{
    Session s([](SimKeys &k) {
        k.set_key(3, {OLD, {}, 0});
        k.set_key(5, {OLD, {}, 0});
        k.set_key(7, {OLD, K2, Y2032});
    });
    QVERIFY(s.connect());
    QTRY_COMPARE(s.rows().size(), 3);
    s.select("5");
    s.ui().btn_key_rm->click();
    s.ui().btn_restore_defaults->click();
    QCOMPARE(s.rows(), QStringList());
    s.pty.device().clear_traffic();
    QVERIFY(s.write());
    QVERIFY(s.device_keys().isEmpty());
    const QStringList sent = frames_from(s.pty.device().traffic(), "41 4C 32 32 62 0E 0A 0C 80 86");
    QCOMPARE(sent.value(0), QString("41 4C 32 32 62 0E 0A 0C 80 86 01 03 80 86 01 07 80 86 01 05"));
    QCOMPARE(sent.value(1), QString("41 4C 32 32 62 04 0B 02 80 88"));
    QTRY_COMPARE(s.rows(), QStringList());
}

void TstKeysSession::stored_emids()
{
    Session s([](SimKeys &k) {
        k.set_emid(10, 3);
        k.set_emid(9, 1);
        k.set_emid(100, 2);
    });
    QVERIFY(s.connect());
    QTRY_VERIFY(s.ui().btn_manage_emids->isEnabled());
    const auto rows = [](QTableWidget *t) {
        QStringList out;
        for (int r = 0; r < t->rowCount(); ++r)
            out << t->item(r, 0)->text() + " " + t->item(r, 1)->text();
        return out;
    };
    s.prompts.ints = {12, 345};
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto *d = qobject_cast<EmidDialog *>(QApplication::activeModalWidget());
        QVERIFY(d);
        QTableWidget *t = d->table();
        QTRY_COMPARE(rows(t), QStringList({"9 1", "10 3", "100 2"}));
        d->findChildren<QPushButton *>().at(1)->click(); // Set/Update ...
        QTRY_COMPARE(rows(t), QStringList({"9 1", "10 3", "12 345", "100 2"}));
        // An edited cell while the table is sorted by EMID.
        t->sortItems(1, Qt::DescendingOrder);
        QCOMPARE(rows(t), QStringList({"12 345", "10 3", "100 2", "9 1"}));
        QLineEdit editor;
        editor.setText("4");
        t->itemDelegateForColumn(1)->setModelData(&editor, t->model(), t->model()->index(3, 1)); // address 9
        QTRY_COMPARE(rows(t), QStringList({"9 4", "10 3", "12 345", "100 2"}));
        d->accept();
        ran = true;
    });
    s.ui().btn_manage_emids->click();
    QVERIFY(ran);
    QCOMPARE(s.device_emids(), (QMap<int, quint32>{{9, 4}, {10, 3}, {12, 345}, {100, 2}}));
    QVERIFY(s.prompts.shown.size() == 2);
}

// With outgoing encryption on and no general purpose key, the Write asks first;
// No sends nothing.
void TstKeysSession::encryption_warning()
{
    Session s([](SimKeys &k) { k.set_key(5, {OLD, {}, 0}); });
    QVERIFY(s.connect());
    QTRY_COMPARE(s.rows().size(), 1);
    auto *enc = qobject_cast<QComboBox *>(s.v->editor().widget("encryption_enabled"));
    QVERIFY(enc);
    enc->setCurrentIndex(1);
    s.pty.device().clear_traffic();
    s.prompts.answers << false;
    s.ui().btn_write->click();
    QCOMPARE(s.prompts.shown.size(), 1);
    QCOMPARE(s.prompts.shown[0].kind, QString("question"));
    QCOMPARE(s.prompts.shown[0].title, QString("Encryption Warning"));
    QTest::qWait(200);
    QVERIFY(s.pty.device().traffic().isEmpty());

    s.with_key_dialog(s.ui().btn_key_add, [](EncryptionKeyDialog &d) { d.key->setText(text(K1)); });
    QVERIFY(s.write());
    QCOMPARE(s.prompts.shown.size(), 1);
    QCOMPARE(s.device_keys().value(0).active, K1);
}

QTEST_MAIN(TstKeysSession)
#include "tst_keys_session.moc"
