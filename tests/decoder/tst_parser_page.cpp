// The Parser page handler on real widgets (offscreen): every change of the
// input text re-renders the output, and a stored message handed over to the
// page replaces the input and shows the page.
#include <QtTest>

#include "decoder/parser.h"
#include "decoder/widgets/parser_page.h"

#include <QAction>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

namespace {

// Puts ParserPage on two text widgets in a small window and reads back what the output shows. Each
// test builds its own Page and creates the handler with new, leaving its deletion to the QObject
// that owns it. Rendering happens while the input text changes, so a check may directly follow
// setPlainText or a key click. Handing over a record takes the same path: the new text is
// rendered, and the action is triggered.
struct Page {
    QWidget window;
    // The window has to stay declared above the widgets, because these initialisers pass its
    // address as the parent. It then deletes them.
    QPlainTextEdit *input = new QPlainTextEdit(&window);
    QTextEdit *display = new QTextEdit(&window);
    QAction *action = new QAction(QStringLiteral("Message &Parser"), &window);

    Page()
    {
        display->setReadOnly(true);
        auto *layout = new QVBoxLayout(&window);
        layout->addWidget(input, 1);
        layout->addWidget(display, 6);
    }
};

} // namespace

class TstParserPage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void renders_on_every_change();
    void typing_renders();
    void handler_goes_with_its_owner_data();
    void handler_goes_with_its_owner();
    void view_in_parser_data();
    void view_in_parser();
    void hostile_inputs_keep_the_page_working();
};

void TstParserPage::renders_on_every_change()
{
    Page p;
    new ParserPage(p.input, p.display, &p.window);
    p.input->setPlainText(QStringLiteral("10 00"));
    QVERIFY(p.display->toPlainText().contains(QLatin1String("ALERT2 Data Envelope")));
    // The six value bytes are a big-endian count of milliseconds since 1970: 0x01856D33F67B is
    // 1672574400123, the time expected below.
    p.input->setPlainText(QStringLiteral("7D 06 01 85 6D 33 F6 7B"));
    QVERIFY(p.display->toPlainText().contains(QLatin1String("2023-01-01 12:00:00.123000+00")));
    QVERIFY(!p.display->toPlainText().contains(QLatin1String("ALERT2 Data Envelope")));
    // Empty input gets a message, whereas the text N,1 leaves the output blank.
    p.input->clear();
    QCOMPARE(p.display->toPlainText(), QStringLiteral("Unknown message format"));
    p.input->setPlainText(QStringLiteral("N,1"));
    QCOMPARE(p.display->toPlainText(), QString());
}

void TstParserPage::typing_renders()
{
    Page p;
    new ParserPage(p.input, p.display);
    p.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.window));
    p.input->setFocus();
    QTest::keyClicks(p.input, QStringLiteral("77 02 41"));
    QVERIFY(p.display->toPlainText().contains(QLatin1String("Expected 2 bytes of data, but found only 1")));
    // Typing goes on at the cursor, so the missing second byte completes the value: 41 42 is the
    // text AB.
    QTest::keyClicks(p.input, QStringLiteral(" 42"));
    QVERIFY(p.display->toPlainText().contains(QLatin1String("Agency ID")));
    QVERIFY(p.display->toPlainText().contains(QLatin1String("AB")));
}

void TstParserPage::handler_goes_with_its_owner_data()
{
    QTest::addColumn<bool>("window_parent");
    QTest::newRow("the window given as parent") << true;
    QTest::newRow("no parent: the input") << false;
}

void TstParserPage::handler_goes_with_its_owner()
{
    QFETCH(bool, window_parent);
    auto *p = new Page;
    QPointer<ParserPage> handler = new ParserPage(p->input, p->display, window_parent ? &p->window : nullptr);
    // Deleting the input also takes it off the window's child list, so deleting p later does not
    // delete it twice. The QPointer turns null as soon as the handler is gone, which here happens
    // only without a window parent.
    delete p->input;
    QCOMPARE(bool(handler), window_parent);
    delete p;
    QVERIFY(!handler);
}

void TstParserPage::view_in_parser_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("text");
    QTest::newRow("short record") << QByteArray::fromHex("100477020a0b") << QStringLiteral("10:04:77:02:0a:0b");
    // 128 is the first length that needs two bytes: 80 80 is the marker bit with high part 0, then
    // low byte 0x80.
    QByteArray long_record = QByteArray::fromHex("108080");
    long_record += QByteArray(128, char(0));
    QTest::newRow("value of 128 bytes") << long_record << QStringLiteral("10:80:80") + QStringLiteral(":00").repeated(128);
}

void TstParserPage::view_in_parser()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, text);
    Page p;
    new ParserPage(p.input, p.display, &p.window);
    p.input->setPlainText(QStringLiteral("P,0,other text"));
    QSignalSpy shown(p.action, &QAction::triggered);

    ::view_in_parser(record, p.input, p.action);

    QCOMPARE(p.input->toPlainText(), text);
    QCOMPARE(shown.size(), 1);
    // QTextEdit rewrites the markup it is given, so the expected HTML has to pass through a second
    // QTextEdit before the two can be compared.
    QCOMPARE(p.display->toHtml(), [&] {
        QTextEdit expected;
        expected.setHtml(str_to_html(text));
        return expected.toHtml();
    }());
    QVERIFY(p.display->toPlainText().contains(QLatin1String("ALERT2 Data Envelope")));
}

// Inputs that once stopped the rendering: the page shows an error and goes on.
void TstParserPage::hostile_inputs_keep_the_page_working()
{
    Page p;
    new ParserPage(p.input, p.display, &p.window);
    p.window.resize(800, 600);
    p.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&p.window));

    QByteArray deep = QByteArray::fromHex("7700");
    // The first 63 wraps add two bytes each and bring the size from 2 to 128; the other 1937 add
    // three each, giving 5939 bytes in the end.
    for (int i = 0; i < 2000; ++i) {
        QByteArray outer(1, char(0x10));
        if (deep.size() < 128) {
            outer.append(char(deep.size()));
        } else {
            // The top bit marks a two-byte length and leaves 15 bits for the number. The last wrap
            // encloses 5936 bytes, 0x1730, and so writes 97 30.
            outer.append(char(0x80 | (deep.size() >> 8)));
            outer.append(char(deep.size() & 0xFF));
        }
        deep = outer + deep;
    }
    const QStringList inputs{
        QStringLiteral("41 4C 32 32 62"),
        QStringLiteral("41 4C 32 32 62 80"),
        QStringLiteral("7D 06 FF FF FF FF FF FF"),
        QString::fromLatin1(deep.toHex(' ')),
        QStringLiteral("10 0F 15 0D 84 00 06 40 50 00 01 00 0C 84 01 01 00"),
    };
    // Entries pair with inputs by index. The first two inputs stop right after the five marker
    // bytes or halfway through a two-byte length, so both report byte 5.
    const QStringList shown{
        QStringLiteral("Invalid message length at byte 5"),
        QStringLiteral("Invalid message length at byte 5"),
        QStringLiteral("lies beyond the year 9999"),
        QStringLiteral("nested deeper than"),
        QStringLiteral("MANT Payload"),
    };
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        p.input->setPlainText(inputs[i]);
        // Lets the shown window handle its pending layout and paint events for this output before
        // the next input replaces it.
        QCoreApplication::processEvents();
        QVERIFY2(p.display->toPlainText().contains(shown[i]), qPrintable(inputs[i].left(60)));
    }
}

QTEST_MAIN(TstParserPage)
#include "tst_parser_page.moc"
