// Pure functions of the transport: CRC, reply extraction, byte literals, fields.
#include "services/errors.h"
#include "services/kvx208.h"
#include "services/reply_text.h"

#include <QTest>

// Checks the pure text and byte functions behind the node protocol by feeding them fixed inputs,
// with no serial line or simulator involved. Qt Test runs each slot ending in _data first to build
// a table, then calls the slot of the same name once per row, where QFETCH picks the columns by
// name and type. The rows share no state, so their order does not matter. The last slot has no
// table and runs its checks straight through, so its first failure ends it.
class TestReplyText : public QObject {
    Q_OBJECT

private slots:
    void crc_data() {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("crc");
        QTest::newRow("identify node 1") << QByteArray("/1&") << QByteArray::fromHex("d443");
        // The CRC is expected low byte first: the usual Modbus check value for these nine digits
        // is 0x4B37, hence 37 4b.
        QTest::newRow("standard check value")
            << QByteArray("123456789") << QByteArray::fromHex("374b");
        // With no bytes to process, the CRC register keeps its starting value, ffff.
        QTest::newRow("empty") << QByteArray() << QByteArray::fromHex("ffff");
    }
    void crc() {
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, crc);
        QCOMPARE(Kvx208::modbus_crc16(data), crc);
    }

    void node_id_data() {
        QTest::addColumn<QString>("frame");
        QTest::addColumn<int>("node"); // -1: none
        QTest::newRow("node 1") << "/1aM1B100R" << 1;
        // The address is one character counted from '0': ':' is 0x3A, so 0x3A - 0x30 = 10, and '?'
        // gives 15, the highest accepted.
        QTest::newRow("node 10") << "/:?aA" << 10;
        QTest::newRow("node 15") << "/?&" << 15;
        QTest::newRow("address 0") << "/0&" << 0;
        QTest::newRow("beyond ?") << "/@&" << -1;
        QTest::newRow("no slash") << "1&" << -1;
        QTest::newRow("slash at end") << "abc/" << -1;
        QTest::newRow("first slash counts") << "x/2/3" << 2;
    }
    void node_id() {
        QFETCH(QString, frame);
        QFETCH(int, node);
        const std::optional<int> got = Kvx208::get_node_id(frame);
        // An empty optional becomes -1 so one int column covers both outcomes, while address 0
        // stays a real result.
        QCOMPARE(got.value_or(-1), node);
    }

    void extraction_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<int>("node");
        QTest::addColumn<QByteArray>("payload");
        // fromHex skips the space. The bytes are ff 2f 30, the text "` 123", then 03 0d 0a; three
        // bytes go at each end.
        const QByteArray form1 = QByteArray::fromHex("ff2f30602031323303 0d0a");
        QTest::newRow("plain form 1") << form1 << false << 1 << QByteArray("` 123");
        QTest::newRow("stray ff before")
            << (QByteArray("\xFF") + form1) << false << 1 << QByteArray("` 123");
        QTest::newRow("stray garbage before")
            << (QByteArray("ab\x01") + form1) << false << 1 << QByteArray("` 123");
        // Ends in ff instead of a line feed, and here four bytes go from the tail: 44 45 46 ff,
        // leaving "ABC".
        QTest::newRow("form 2 without line feed")
            << QByteArray::fromHex("ff2f30414243444546ff") << false << 1 << QByteArray("ABC");
        QTest::newRow("no header") << QByteArray("0/0abc\r\n") << false << 1 << QByteArray("Error");
        QTest::newRow("wrong ending")
            << QByteArray("\xFF/0abc!\n") << false << 1 << QByteArray("Error");
        QTest::newRow("empty line") << QByteArray() << false << 1 << QByteArray("Error");
        QTest::newRow("two bytes") << QByteArray("\xFF/") << false << 1 << QByteArray("Error");
        // Header and ending are both recognised but nothing lies between them, so the result is
        // empty rather than "Error".
        QTest::newRow("form 1 too short to cut")
            << QByteArray("\xFF/\r") << false << 1 << QByteArray();
        QTest::newRow("check node 1")
            << QByteArray("\xF1/0hello\x12\x34\n") << true << 1 << QByteArray("hello");
        // In check mode the header byte carries the node: 0xF0 + 12 = 0xFC. The leading "zz" is
        // skipped, and the last three bytes, 01 02 0a, are cut off.
        QTest::newRow("check node 12 header fc")
            << QByteArray("zz\xFC/0 5\x01\x02\n") << true << 12 << QByteArray(" 5");
        // F1 is not node 12's header, yet the first three bytes are still cut and the text comes
        // back.
        QTest::newRow("check, other node's header kept whole")
            << QByteArray("\xF1/0abcd\x01\x02\n") << true << 12 << QByteArray("abcd");
        QTest::newRow("check short line skips header search")
            << QByteArray("\xFC/0ab") << true << 12 << QByteArray();
        QTest::newRow("check two bytes") << QByteArray("ab") << true << 12 << QByteArray("Error");
    }
    void extraction() {
        QFETCH(QByteArray, line);
        QFETCH(bool, checked);
        QFETCH(int, node);
        QFETCH(QByteArray, payload);
        QCOMPARE(Kvx208::deal_receive_data(line, checked, node), payload);
    }

    void byte_literal_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("literal");
        QTest::newRow("error") << QByteArray("Error") << "b'Error'";
        QTest::newRow("empty") << QByteArray() << "b''";
        // A lone single quote switches the delimiters to double quotes; with both kinds present,
        // single quotes stay and the inner one is escaped.
        QTest::newRow("single quote") << QByteArray("it's") << "b\"it's\"";
        QTest::newRow("both quotes") << QByteArray("a'b\"c") << "b'a\\'b\"c'";
        QTest::newRow("double only") << QByteArray("say \"x\"") << "b'say \"x\"'";
        QTest::newRow("backslash") << QByteArray("a\\b") << "b'a\\\\b'";
        QTest::newRow("controls") << QByteArray("\t\n\r\x01\x7f\xff", 6)
                                  << "b'\\t\\n\\r\\x01\\x7f\\xff'";
        // The explicit length is needed: without it QByteArray would stop at the NUL and be empty.
        QTest::newRow("nul") << QByteArray("\0a", 2) << "b'\\x00a'";
    }
    void byte_literal() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, literal);
        QCOMPARE(reply_text::byte_literal(bytes), literal);
    }

    void fields_and_numbers() {
        // Each space separates, so two in a row yield an empty field and later indexes shift.
        QCOMPARE(reply_text::fields("a  b"), (QStringList{"a", "", "b"}));
        QCOMPARE(reply_text::field("` 123", 1).value(), QString("123"));
        QVERIFY(!reply_text::field("`", 1).has_value());
        QCOMPARE(reply_text::parse_decimal(" -42 ").value(), -42);
        QCOMPARE(reply_text::parse_decimal("+7").value(), 7);
        QVERIFY(!reply_text::parse_decimal("4 2").has_value());
        QVERIFY(!reply_text::parse_decimal("").has_value());
        QVERIFY(!reply_text::parse_decimal("0x10").has_value());
        QCOMPARE(reply_text::parse_hex("0x1A").value(), 26);
        QCOMPARE(reply_text::parse_hex("ff").value(), 255);
        QVERIFY(!reply_text::parse_hex("fg").has_value());
        QCOMPARE(reply_text::decimal_field("` 9", 1, "status"), 9);
        // A missing field and a non-numeric one both throw, unlike field and parse_decimal, which
        // return an empty optional.
        QVERIFY_THROWS_EXCEPTION(ProtocolError, reply_text::decimal_field("`", 1, "status"));
        QVERIFY_THROWS_EXCEPTION(ProtocolError, reply_text::decimal_field("` x", 1, "status"));
    }
};

// Runs under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestReplyText)
#include "test_reply_text.moc"
