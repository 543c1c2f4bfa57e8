// A configuration write without widgets: the SET list with its selectors and
// address lists, and the bookkeeping of the read-back check and of a Read.
#include <QtTest>

#include <algorithm>

#include "config/write_plan.h"

using Values = QList<std::pair<QString, ConfigValue>>;
using Lists = std::array<RangeList, 2>;
// The macro has to see a single name: the comma inside std::pair would split its argument, hence
// the alias Values, and likewise Lists for std::array. Registration lets both types travel through
// addColumn() and QFETCH, which carry the cells of a data row as QVariant.
Q_DECLARE_METATYPE(Values)
Q_DECLARE_METATYPE(Lists)

namespace {

// Rows of the configuration table: two selectors and their arrays, plain rows.
const char TABLE[] =
    "description,category,options,var,tlv_type,size,min,max,default,type,no_getter,no_setter,array size,"
    "array index,notes,first_supported_version\r\n"
    "Current Address List,NONE,,addr_list,49,1,0,3,0,uint8_t,,,,,,\r\n"
    "Address List Status,addr_list,\"Disabled, Enabled\",addr_list_enabled,50,1,0,1,0,uint8_t,,,2,"
    "[config->addr_list],,\r\n"
    "Agency ID,ind_configuration,,agency_id,119,64,,,\"\"\"NONE\"\"\",char,,,64,,,\r\n"
    "Source Address,ind_configuration,,mant_src_addr,24,2,1,65534,1000,uint16_t,,,,,,\r\n"
    "Baud Rate,serial,\"300,9600\",baud_rate,4096,3,1200,115200,9600,uint32_t,,,3,[config->serial_port],,\r\n"
    "Parity,serial,\"None,Even\",parity,4097,1,0,2,0,uint8_t,,,3,[config->serial_port],,\r\n"
    "Serial Port To Configure,NONE,,serial_port,4103,1,0,2,0,uint8_t,,,,,,\r\n";

// "type=value" per pair: an integer in decimal, printable bytes in quotes, other
// bytes in hex, no value as "-".
QString render(const std::vector<TypeValue> &pairs)
{
    QStringList out;
    for (const TypeValue &p : pairs) {
        const TlvValue &v = p.value;
        QString text = QStringLiteral("-");
        if (v.kind() == TlvValue::Kind::Integer) {
            text = QString::number(v.magnitude());
        } else if (v.kind() == TlvValue::Kind::Bytes) {
            // One byte outside 0x20 to 0x7e turns the whole value into hex: the UTF-8 text "Köln"
            // has the bytes c3 b6 in it and becomes x4bc3b66c6e. Bytes from 0x80 up fail the test
            // whether char is signed or not. An empty byte array passes it and gives '', which
            // stays distinct from "-" for no value.
            const bool printable =
                std::all_of(v.bytes().begin(), v.bytes().end(), [](char c) { return c >= 0x20 && c < 0x7f; });
            text = printable ? QLatin1Char('\'') + QString::fromLatin1(v.bytes()) + QLatin1Char('\'')
                             : QLatin1String("x") + QString::fromLatin1(v.bytes().toHex());
        }
        out << QStringLiteral("%1=%2").arg(p.type).arg(text);
    }
    return out.join(QLatin1Char(' '));
}

// The pairs that end a SET when both lists are empty. Type 49 is addr_list in TABLE and selects
// the list; the pair 56 spans 0 to 65535 as two 16-bit numbers and goes out even for a list
// without ranges. A row with ranges adds its 54 pairs after the 56 of the same list.
const QString EMPTY_LISTS = QStringLiteral("49=0 56=x0000ffff 49=1 56=x0000ffff");

} // namespace

class TstWritePlan : public QObject {
    Q_OBJECT
    CfgData cfg_data;
    // Both lookup tables are filled once in initTestCase(), which Qt Test runs before the first
    // test function, and are then shared by set_lists() and bound_beyond_16_bits(). A row must not
    // change them, or later rows would see the change.
    VarToTlvType var_to_tlv_type;

private Q_SLOTS:
    void initTestCase()
    {
        fill_lookup_tables(ConfigTable::parse(QString::fromLatin1(TABLE)), cfg_data, var_to_tlv_type);
    }

    void set_lists_data()
    {
        QTest::addColumn<Values>("values");
        QTest::addColumn<Lists>("lists");
        QTest::addColumn<QString>("pairs");
        const qint64 n0 = 0, n1 = 1, n9600 = 9600;
        QTest::newRow("plain rows, text as UTF-8")
            << Values{{"agency_id", QString::fromUtf8("K\xc3\xb6ln")}, {"mant_src_addr", qint64(1000)}} << Lists{}
            << "119=x4bc3b66c6e 24=1000 " + EMPTY_LISTS;
        QTest::newRow("bytes as they are, no value empty")
            << Values{{"agency_id", QByteArray("NONE")}, {"mant_src_addr", ConfigValue{}}} << Lists{}
            << "119='NONE' 24=- " + EMPTY_LISTS;
        // The suffix _0 or _1 is the element index. The array index column of TABLE names
        // addr_list for this variable, so 49 with that index has to come before each 50.
        QTest::newRow("each element after its selector")
            << Values{{"addr_list_enabled_0", n0}, {"addr_list_enabled_1", n1}} << Lists{}
            << "49=0 50=0 49=1 50=1 " + EMPTY_LISTS;
        // Both variables with suffix 2 depend on serial_port, so 4103=2 is sent once. The plain
        // agency_id in between does not end the run: the second parity_2 follows without a new
        // 4103, because the selection still holds.
        QTest::newRow("a selector pair once for a run of elements")
            << Values{{"baud_rate_2", n9600}, {"parity_2", n1}, {"agency_id", QByteArray("A")}, {"parity_2", n0}}
            << Lists{} << "4103=2 4096=9600 4097=1 119='A' 4097=0 " + EMPTY_LISTS;
        QTest::newRow("a left-out element brings no selector")
            << Values{{"baud_rate_0", n9600}, {"baud_rate_2", n9600}} << Lists{}
            << "4103=0 4096=9600 4103=2 4096=9600 " + EMPTY_LISTS;
        // Each range is one 54 pair with its bounds as two big-endian 16-bit numbers: 1 to 5 gives
        // x00010005, and the single address 7 gives x00070007. The pairs of list 1 start only
        // after the last range of list 0.
        QTest::newRow("address lists after the values, list 0 first")
            << Values{{"mant_src_addr", qint64(5)}} << Lists{RangeList{{1, 5}, {7, 7}}, RangeList{{0, 65535}}}
            << "24=5 49=0 56=x0000ffff 54=x00010005 54=x00070007 49=1 56=x0000ffff 54=x0000ffff";
        QTest::newRow("nothing but the lists") << Values{} << Lists{} << EMPTY_LISTS;
    }
    void set_lists()
    {
        QFETCH(Values, values);
        QFETCH(Lists, lists);
        QFETCH(QString, pairs);
        QCOMPARE(render(config_set_pairs(cfg_data, var_to_tlv_type, values, lists)), pairs);
    }

    void bound_beyond_16_bits()
    {
        // A bound travels in 16 bits, so 65535 is the largest that fits, as the row with both
        // lists shows; 65536 would need a 17th bit and must throw. The range sits in the second
        // list, which shows that the check goes beyond list 0.
        QVERIFY_THROWS_EXCEPTION(RangeError, config_set_pairs(cfg_data, var_to_tlv_type, {},
                                                              Lists{RangeList{}, RangeList{{1, 65536}}}));
    }

    // Steps separated by ";": "write a,b" (variables sent), "back a =" or "back a !="
    // (read back equal or different), "expects a", "result", "timeout", "abort",
    // "read" (a Read sent), "ip" and "value" (a reply of either kind), "complete",
    // "readtimeout". What the queries give, in order.
    void verification_data()
    {
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("log");
        QTest::newRow("all back equal") << "write a,b; expects a; expects c; back a =; result; back b =; result; result"
                                        << "yes no - equal -";
        QTest::newRow("one back different") << "write a,b; back a !=; back b =; result" << "differ";
        // The late names follow the order of the list given to time_out(), here a, b, c, and not
        // the order c, a, b in which they were written. After the time-out no result is due and b
        // is no longer expected.
        QTest::newRow("time-out names the late ones in order")
            << "write c,a,b; back a =; timeout; result; expects b" << "late:b,c - no";
        QTest::newRow("time-out after all came back") << "write a; back a =; result; timeout" << "equal late:";
        // The mismatch of a has to survive the second write: its result is held back until b and c
        // are in as well, and then reads "differ" although both of these were equal.
        QTest::newRow("a write during a check adds to it")
            << "write a,b; back a !=; write c; back b =; back c =; result" << "differ";
        QTest::newRow("a later write starts afresh") << "write a; back a !=; result; write b; back b =; result"
                                                     << "differ equal";
        QTest::newRow("nothing written, nothing checked") << "write; result" << "-";
        QTest::newRow("a write that was not sent") << "write a; abort; expects a; result" << "no -";
        QTest::newRow("a Read ends once the address and a value are in")
            << "read; ip; complete; value; complete; complete" << "waits - waits done -";
        QTest::newRow("values before the address") << "read; value; value; ip; complete" << "waits waits waits done";
        QTest::newRow("a write ends the wait of a Read") << "read; write a; ip; value; complete" << "- - -";
        QTest::newRow("a disconnect ends the wait of a Read") << "read; abort; ip; value; complete" << "- - -";
        // Only the first readtimeout reports "late", as it also ends the wait; the ip, complete
        // and second readtimeout after it find no Read to wait for.
        QTest::newRow("a Read times out once") << "read; value; readtimeout; ip; complete; readtimeout"
                                               << "waits late - - -";
    }
    void verification()
    {
        QFETCH(QString, steps);
        QFETCH(QString, log);
        // Each row starts with its own empty set and check, so no step depends on an earlier row.
        // The set is declared before the check built from it and is therefore destroyed after it.
        QSet<QString> pending;
        WriteVerification check(pending);
        QStringList out;
        for (const QString &step : steps.split(QLatin1Char(';'))) {
            // simplified() drops the blank left after each ";", so that w[0] is the step's name. A
            // "back" step needs all three words, as w[2] is read without a length check.
            const QStringList w = step.simplified().split(QLatin1Char(' '));
            if (w[0] == "write")
                check.begin(w.size() > 1 ? w[1].split(QLatin1Char(',')) : QStringList());
            else if (w[0] == "back")
                check.read_back(w[1], w[2] == "=");
            else if (w[0] == "expects")
                out << (check.expects(w[1]) ? "yes" : "no");
            else if (w[0] == "result") {
                // The result has three states: "-" while none is due, otherwise "equal" or
                // "differ". Taking it also consumes it, so a second "result" step right after
                // gives "-".
                const std::optional<bool> r = check.take_result();
                out << (!r ? "-" : *r ? "equal" : "differ");
            } else if (w[0] == "timeout")
                out << "late:" + check.time_out({"a", "b", "c"}).join(QLatin1Char(','));
            else if (w[0] == "abort")
                check.abort();
            else if (w[0] == "read")
                check.read_sent();
            else if (w[0] == "ip" || w[0] == "value")
                out << (check.read_reply(w[0] == "ip") ? "waits" : "-");
            else if (w[0] == "complete")
                out << (check.read_complete() ? "done" : "-");
            else if (w[0] == "readtimeout")
                out << (check.read_timed_out() ? "late" : "-");
        }
        QCOMPARE(out.join(QLatin1Char(' ')), log);
    }
};

QTEST_GUILESS_MAIN(TstWritePlan)
#include "tst_write_plan.moc"
