/*
 * Checks three things from value_checks: turning text into a number within a range, the limits
 * looked up by field name, and the mapping between node numbers and address characters. The first
 * two are data driven: a slot ending in _data fills a table, and QtTest runs the slot of the
 * matching name once per row, where QFETCH reads cells by column name. Column names and types
 * therefore have to agree between the two slots of a pair.
 */
#include "services/value_checks.h"

#include <QTest>

using namespace value_checks;

class TestValueChecks : public QObject {
    Q_OBJECT

private slots:
    // Rows that expect a refusal carry 0 as their value, which is a filler: parse_integer()
    // compares the value only when ok is true.
    void parse_integer_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("min");
        QTest::addColumn<qint64>("max");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        const qint64 lo = int32_range.min, hi = int32_range.max;
        QTest::newRow("plain") << "100" << lo << hi << true << qint64(100);
        QTest::newRow("minus") << "-42" << lo << hi << true << qint64(-42);
        QTest::newRow("plus") << "+7" << lo << hi << true << qint64(7);
        QTest::newRow("leading zeros") << "007" << lo << hi << true << qint64(7);
        QTest::newRow("int32 max") << "2147483647" << lo << hi << true << hi;
        QTest::newRow("int32 min") << "-2147483648" << lo << hi << true << lo;
        // One past hi still fits a qint64, so the range comparison has to refuse it. The 60 nines
        // in the next row overflow qint64 too, so there the conversion itself has to fail.
        QTest::newRow("above int32") << "2147483648" << lo << hi << false << qint64(0);
        QTest::newRow("huge") << QString(60, u'9') << lo << hi << false << qint64(0);
        QTest::newRow("group separator") << "1,000" << lo << hi << false << qint64(0);
        QTest::newRow("dot separator") << "1.000" << lo << hi << false << qint64(0);
        QTest::newRow("empty") << "" << lo << hi << false << qint64(0);
        QTest::newRow("lone minus") << "-" << lo << hi << false << qint64(0);
        QTest::newRow("lone plus") << "+" << lo << hi << false << qint64(0);
        QTest::newRow("double sign") << "--1" << lo << hi << false << qint64(0);
        // White space is refused, not trimmed, so a caller reading lines that end in CR LF has to
        // strip them before parsing.
        QTest::newRow("trailing CR") << "100\r" << lo << hi << false << qint64(0);
        QTest::newRow("trailing LF") << "100\n" << lo << hi << false << qint64(0);
        QTest::newRow("leading space") << " 100" << lo << hi << false << qint64(0);
        QTest::newRow("tab") << "\t1" << lo << hi << false << qint64(0);
        // QChar::isDigit() is true for these characters as well, so a digit test built on it would
        // let them through as 10 and 12.
        QTest::newRow("arabic digits") << QString::fromUtf8("١٠") << lo << hi << false << qint64(0);
        QTest::newRow("fullwidth digits")
            << QString::fromUtf8("１２") << lo << hi << false << qint64(0);
        QTest::newRow("hex") << "0x10" << lo << hi << false << qint64(0);
        QTest::newRow("solenoid 255")
            << "255" << solenoid_range.min << solenoid_range.max << true << qint64(255);
        QTest::newRow("solenoid 256")
            << "256" << solenoid_range.min << solenoid_range.max << false << qint64(0);
        // -1 lies inside the int32 range used above, so this row shows that the caller's lower
        // bound is applied.
        QTest::newRow("solenoid -1")
            << "-1" << solenoid_range.min << solenoid_range.max << false << qint64(0);
        QTest::newRow("offline value 65535") << "65535" << offline_value_range.min
                                             << offline_value_range.max << true << qint64(65535);
        QTest::newRow("offline value 65536")
            << "65536" << offline_value_range.min << offline_value_range.max << false << qint64(0);
    }
    void parse_integer() {
        QFETCH(QString, text);
        QFETCH(qint64, min);
        QFETCH(qint64, max);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        // The qualifier is needed: inside the class, the plain name finds this test slot instead
        // of the function under test.
        const std::optional<qint64> parsed = value_checks::parse_integer(text, Range{min, max});
        QCOMPARE(parsed.has_value(), ok);
        // QCOMPARE leaves the slot on a mismatch, so the optional is known to hold a value here.
        if (ok)
            QCOMPARE(*parsed, value);
    }

    // The checks a parameter file's values pass are what the motor page's
    // fields offer.
    void field_checks_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("global");
        QTest::addColumn<QList<qint64>>("allowed");
        QTest::addColumn<QList<qint64>>("refused");
        QTest::addColumn<QString>("described");
        QTest::newRow("microstep")
            << "microstep" << false << QList<qint64>{0, 2, 16, 128} << QList<qint64>{-1, 1, 3, 256}
            << "0, 2, 4, 8, 16, 32, 64 or 128";
        QTest::newRow("axis") << "motor_number" << false << QList<qint64>{1, 5}
                              << QList<qint64>{0, 6} << "1 to 5";
        // 1 and 3 lie between 0 and 33 yet are refused: the motor field takes a set of values, not
        // a span. The "global limit" row uses the same field name with 0 to 3, so the table
        // consulted matters.
        QTest::newRow("axis limit") << "exti_mode" << false << QList<qint64>{0, 11, 33}
                                    << QList<qint64>{1, 3, 44} << "0, 11, 22 or 33";
        QTest::newRow("current") << "work_current_ratio" << false
                                 << QList<qint64>{int32_range.min, int32_range.max}
                                 << QList<qint64>{int32_range.max + 1}
                                 << "-2147483648 to 2147483647";
        QTest::newRow("valve value") << "solenoid2_value" << true << QList<qint64>{0, 255}
                                     << QList<qint64>{-1, 256} << "0 to 255";
        QTest::newRow("LED") << "led_enable" << true << QList<qint64>{0, 1} << QList<qint64>{-1, 2}
                             << "0 or 1";
        QTest::newRow("global limit")
            << "exti_mode" << true << QList<qint64>{0, 3} << QList<qint64>{4, 11} << "0 to 3";
    }
    void field_checks() {
        QFETCH(QString, field);
        QFETCH(bool, global);
        QFETCH(QList<qint64>, allowed);
        QFETCH(QList<qint64>, refused);
        QFETCH(QString, described);
        const std::optional<FieldCheck> check =
            global ? global_param_check(field) : motor_param_check(field);
        // Stops the row when the name is unknown, before check is dereferenced below.
        QVERIFY(check);
        for (const qint64 v : allowed)
            QVERIFY2(check->allows(v), qPrintable(QString::number(v)));
        for (const qint64 v : refused)
            QVERIFY2(!check->allows(v), qPrintable(QString::number(v)));
        QCOMPARE(check->describe(), described);
        // An unknown or misspelled name gives an empty optional, and so does a motor field looked
        // up among the global ones.
        QVERIFY(!motor_param_check(u"encoder_ratoi"));
        QVERIFY(!global_param_check(u"microstep"));
    }

    // Node n is the character with code 48 + n, so 9 is '9', 10 is ':' and 15 is '?'. Each number
    // is also converted back to prove the round trip.
    void node_addresses() {
        const QString expected = QStringLiteral("123456789:;<=>?");
        for (int n = 1; n <= 15; ++n) {
            QCOMPARE(node_address(n), expected.mid(n - 1, 1));
            QCOMPARE(node_number(node_address(n)), std::optional<int>(n));
        }
        // '0' and '@' are the direct neighbours of the valid span '1' to '?'. "12" is refused
        // because an address is one character; node 12 is written '<'.
        for (const QString& bad : {QStringLiteral("0"), QStringLiteral("@"), QStringLiteral(""),
                                   QStringLiteral("12"), QStringLiteral("a")})
            QVERIFY2(!node_number(bad), qPrintable(bad));
    }
};

QTEST_APPLESS_MAIN(TestValueChecks)
#include "test_value_checks.moc"
