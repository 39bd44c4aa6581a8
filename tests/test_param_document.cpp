// The parameter document shared by kvx208ctl and the window: what it writes
// reads back the same, what it refuses, and how two parameter sets differ.
#include "services/errors.h"
#include "services/param_document.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

MotorParam axis(int number, qint64 base) {
    MotorParam p;
    p.motor_number = number;
    p.work_current_ratio = base + 1;
    p.idle_current_ratio = base + 2;
    p.microstep = 2 << number; // 4 to 64: items of the page's list
    p.motor_position = -base;
    p.start_speed = base + 5;
    p.stop_speed = base + 6;
    p.max_speed = base + 7;
    p.acceleration = base + 8;
    if (number <= 2) { // axes 3 to 5 have no encoder
        p.encoder_ratio = base + 9;
        p.encoder_allow_error = base + 10;
        p.encoder_position = base + 11;
        p.retry_times = 3;
    }
    return p;
}

// A hand-written file, one key a line, that every row of the refused table
// spoils in one way.
const QByteArray good_file = R"({
  "motor_params": [
    {
      "motor_number": 1,
      "work_current_ratio": 60,
      "idle_current_ratio": 30,
      "microstep": 16,
      "motor_position": 0,
      "start_speed": 100,
      "stop_speed": 200,
      "max_speed": 900,
      "acceleration": 10,
      "encoder_ratio": 4,
      "encoder_allow_error": 10,
      "retry_times": 3
    },
    {
      "motor_number": 3,
      "work_current_ratio": 60,
      "idle_current_ratio": 30,
      "microstep": 16,
      "motor_position": 0,
      "start_speed": 100,
      "stop_speed": 200,
      "max_speed": 900,
      "acceleration": 10
    }
  ],
  "global_param": {
    "solenoid1_enable": 1,
    "solenoid1_value": 3,
    "solenoid2_enable": 0,
    "solenoid2_value": 0,
    "solenoid_dir": 2,
    "exti_enable": 1,
    "led_enable": 1,
    "exti_switch": 0,
    "exti_mode": 3
  }
}
)";

} // namespace

class TestParamDocument : public QObject {
    Q_OBJECT

private slots:
    void round_trip() {
        ParamDocument doc;
        doc.motor_params = {axis(1, 100), axis(2, 200), axis(5, 2147483000)};
        GlobalParam g;
        g.solenoid1_enable = std::nullopt;
        g.solenoid1_value = std::nullopt;
        g.solenoid2_enable = std::nullopt;
        g.solenoid2_value = std::nullopt;
        g.solenoid_dir = std::nullopt;
        g.led_enable = 1;
        g.exti_mode = 3;
        doc.global_param = g;
        const ParamDocument back = ParamDocument::from_json(doc.to_json(), "x");
        QCOMPARE(back.motor_params, doc.motor_params);
        QVERIFY(back.global_param == doc.global_param);

        // Without controller settings a document built here has one key and
        // every axis field.
        doc.global_param.reset();
        const QJsonObject root = QJsonDocument::fromJson(doc.to_json()).object();
        QCOMPARE(root.keys(), QStringList{"motor_params"});
        QCOMPARE(root.value("motor_params").toArray().at(0).toObject().keys().size(),
                 ParamDocument::all_fields().size());
    }

    // Read from a node, the document holds what the node reported and
    // nothing else: a 0 for a field never read would be restored as a value.
    void read_from_node_leaves_out_what_was_not_read() {
        ParamDocument doc;
        doc.motor_params = {axis(1, 100), axis(3, 300)};
        doc.read_from_node = true;
        const QJsonArray list =
            QJsonDocument::fromJson(doc.to_json()).object().value("motor_params").toArray();
        QStringList axis1 = list.at(0).toObject().keys();
        QStringList axis3 = list.at(1).toObject().keys();
        axis1.sort();
        axis3.sort();
        QStringList read = ParamDocument::written_fields();
        read << "motor_number";
        read.sort();
        QCOMPARE(axis3, read);
        read << "encoder_ratio"
             << "encoder_allow_error"
             << "encoder_position";
        read.sort();
        QCOMPARE(axis1, read);
        QCOMPARE(list.at(0).toObject().value("encoder_ratio").toInteger(), 109);

        // It reads back as the node's values, the unread fields left at their defaults.
        const ParamDocument back = ParamDocument::from_json(doc.to_json(), "x");
        QCOMPARE(back.motor_params.at(0).retry_times, 0);
        QCOMPARE(back.motor_params.at(0).encoder_allow_error, 110);
        QCOMPARE(back.motor_params.at(1).encoder_ratio, 0);
    }

    void good_file_is_read() {
        const ParamDocument doc = ParamDocument::from_json(good_file, "x");
        QCOMPARE(doc.motor_params.size(), 2);
        QCOMPARE(doc.motor_params[0].retry_times, 3);
        QCOMPARE(doc.global_param->solenoid_dir, std::optional<int>(2));
    }

    // One row per kind of bad file: each names the line (and the column for
    // a syntax error) and what is wrong.
    void refused_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        const auto spoilt = [](const char* from, const char* to, int nth = 1) {
            QByteArray text = good_file;
            qsizetype at = -1;
            for (int i = 0; i < nth; ++i)
                at = text.indexOf(from, at + 1);
            if (at < 0)
                qFatal("no %s in the good file", from);
            return text.replace(at, qstrlen(from), to);
        };
        QTest::newRow("comma missing")
            << spoilt("\"microstep\": 16,", "\"microstep\": 16")
            << "x: line 8, column 8: an object is not closed with '}', or a ',' is missing "
               "between its members";
        QTest::newRow("colon missing") << spoilt("\"max_speed\": 900", "\"max_speed\" 900")
                                       << "x: line 11, column 20: a ':' is missing after a key";
        QTest::newRow("string not closed")
            << QByteArray("{\"motor_params\": [{\"motor_number\": 1}], \"global_param")
            << "x: line 1, column 54: a string is not closed with '\"'";
        QTest::newRow("text after the end") << good_file + "}"
                                            << "x: line 41, column 1: more text after the end "
                                               "of the document";
        QTest::newRow("not UTF-8") << spoilt("\"motor_params\"", "\"motor_params\xff\"")
                                   << "x: line 2, column 16: not UTF-8 text";
        QTest::newRow("raw control character")
            << spoilt("\"retry_times\"", "\"retry_\ttimes\"")
            << "x: line 15, column 14: a control character (0x09) inside a string; JSON writes "
               "it as \\u0009";
        QTest::newRow("duplicate key")
            << spoilt("\"max_speed\": 900,", "\"max_speed\": 4321,\n\"max_speed\": 1000,")
            << "x: line 12, column 1: key \"max_speed\" given twice in motor_params[0] (first on "
               "line 11); each key is given once";
        QTest::newRow("duplicate key, escaped")
            << spoilt("\"acceleration\": 10,", "\"acceleration\": 10, \"max\\u005fspeed\": 1,")
            << "x: line 12, column 27: key \"max_speed\" given twice in motor_params[0] (first "
               "on line 11); each key is given once";
        QTest::newRow("misspelt key")
            << spoilt("\"encoder_ratio\"", "\"encoder_ratoi\"")
            << "x: line 13: unknown key \"encoder_ratoi\" in motor_params[0]; the nearest known "
               "key is \"encoder_ratio\"";
        QTest::newRow("NUL in a key")
            << spoilt("\"encoder_ratio\"", "\"encoder_ra\\u0000tio\"")
            << "x: line 13: unknown key \"encoder_ra\\u0000tio\" in motor_params[0]; the nearest "
               "known key is \"encoder_ratio\"";
        QTest::newRow("unknown top key")
            << spoilt("\"global_param\"", "\"globals\"")
            << "x: line 29: unknown key \"globals\" in the top object; the nearest known key is "
               "\"global_param\"";
        QTest::newRow("unknown global key")
            << spoilt("\"led_enable\"", "\"led\"")
            << "x: line 36: unknown key \"led\" in global_param; the nearest known key is "
               "\"led_enable\"";
        QTest::newRow("missing key") << spoilt("\"max_speed\": 900,", "")
                                     << "x: line 3: motor_params[0]: \"max_speed\" is missing";
        QTest::newRow("no axis list")
            << QByteArray("{\"global_param\": null}") << "x: \"motor_params\" is missing";
        QTest::newRow("axis list not a list")
            << QByteArray("{\n\"motor_params\": {}}")
            << "x: line 2: \"motor_params\" must be a list, not an object";
        QTest::newRow("empty axis list")
            << QByteArray("{\"motor_params\": []}")
            << "x: line 1: \"motor_params\" is empty: no axis to write (a file of controller "
               "settings alone leaves it out)";
        QTest::newRow("six axes")
            << QByteArray("{\"motor_params\": [{}, {}, {}, {}, {}, {}]}")
            << "x: line 1: \"motor_params\" has 6 entries; a node has at most 5 axes";
        QTest::newRow("entry not an object") << QByteArray("{\"motor_params\": [1]}")
                                             << "x: line 1: motor_params[0] is 1, not an object";
        QTest::newRow("axis twice")
            << spoilt("\"motor_number\": 3", "\"motor_number\": 1")
            << "x: line 17: motor_params[1]: axis 1 is given twice (first in motor_params[0])";
        QTest::newRow("axis 0") << spoilt("\"motor_number\": 1", "\"motor_number\": 0")
                                << "x: line 4: motor_params[0]: \"motor_number\" must be 1 to 5, "
                                   "not 0";
        QTest::newRow("microstep -1")
            << spoilt("\"microstep\": 16", "\"microstep\": -1")
            << "x: line 7: motor_params[0]: \"microstep\" must be 0, 2, 4, 8, 16, 32, 64 or 128, "
               "not -1";
        QTest::newRow("fraction") << spoilt("\"microstep\": 16", "\"microstep\": 4.5")
                                  << "x: line 7: motor_params[0]: \"microstep\" must be a whole "
                                     "number, not 4.5";
        QTest::newRow("text") << spoilt("\"microstep\": 16", "\"microstep\": \"16\"")
                              << "x: line 7: motor_params[0]: \"microstep\" must be a whole "
                                 "number, not \"16\"";
        QTest::newRow("null") << spoilt("\"start_speed\": 100", "\"start_speed\": null")
                              << "x: line 9: motor_params[0]: \"start_speed\" must be a whole "
                                 "number, not null";
        QTest::newRow("beyond 32 bits")
            << spoilt("\"work_current_ratio\": 60", "\"work_current_ratio\": 2147483648")
            << "x: line 5: motor_params[0]: \"work_current_ratio\" must be -2147483648 to "
               "2147483647, not 2147483648";
        QTest::newRow("motor enable 2")
            << spoilt("\"retry_times\": 3", "\"retry_times\": 3, \"motor_enable\": 2")
            << "x: line 15: motor_params[0]: \"motor_enable\" must be 0 or 1, not 2";
        QTest::newRow("axis limit mode")
            << spoilt("\"retry_times\": 3", "\"retry_times\": 3, \"exti_mode\": 3")
            << "x: line 15: motor_params[0]: \"exti_mode\" must be 0, 11, 22 or 33, not 3";
        QTest::newRow("encoder on axis 3")
            << spoilt("\"acceleration\": 10\n", "\"acceleration\": 10, \"encoder_ratio\": 4\n")
            << "x: line 26: motor_params[1]: axis 3 has no encoder; \"encoder_ratio\" must be 0 "
               "or left out";
        QTest::newRow("valve value 256")
            << spoilt("\"solenoid1_value\": 3", "\"solenoid1_value\": 256")
            << "x: line 31: global_param: \"solenoid1_value\" must be 0 to 255, not 256";
        QTest::newRow("valve keys apart")
            << spoilt("\"solenoid_dir\": 2,", "")
            << "x: line 29: global_param: \"solenoid_dir\" is missing; the five solenoid keys "
               "are given together, or all null";
        QTest::newRow("global limit mode")
            << spoilt("\"exti_mode\": 3", "\"exti_mode\": 4")
            << "x: line 38: global_param: \"exti_mode\" must be 0 to 3, not 4";
        QTest::newRow("top not an object") << QByteArray("[]")
                                           << "x: not a parameter file: the top is not an object "
                                              "{\"motor_params\": [...]}";
        QTest::newRow("too large")
            << QByteArray(ParamDocument::max_file_bytes + 1, ' ') << "x: larger than 1048576 bytes";
    }
    void refused() {
        QFETCH(QByteArray, json);
        QFETCH(QString, message);
        try {
            ParamDocument::from_json(json, "x");
            QFAIL("accepted");
        } catch (const FileFormatError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    void files_that_are_not_documents() {
        QTemporaryDir dir;
        const QString zero = dir.filePath("zero.json");
        QVERIFY(QFile::link("/dev/zero", zero));
        for (const QString& path : {zero, dir.path(), dir.filePath("none.json")}) {
            try {
                ParamDocument::read_file(path);
                QFAIL(qPrintable(path));
            } catch (const FileFormatError& e) {
                QVERIFY2(QString::fromUtf8(e.what()).startsWith(path + ": "), e.what());
            }
        }
    }

    void diff() {
        const QList<MotorParam> expected{axis(1, 10), axis(2, 20), axis(5, 50)};
        QList<MotorParam> found{axis(2, 20), axis(1, 10)};
        QCOMPARE(ParamDocument::diff(expected.mid(0, 2), found, ParamDocument::written_fields()),
                 QStringList{});
        found[0].max_speed = 1000;
        found[1].motor_position = 99;
        QCOMPARE(
            ParamDocument::diff(expected, found, ParamDocument::written_fields()),
            (QStringList{"axis 1 motor_position: -10 expected, 99 found",
                         "axis 2 max_speed: 27 expected, 1000 found", "axis 5: not reported"}));
        // Fields not asked about are not compared.
        QCOMPARE(ParamDocument::diff(expected.mid(0, 2), found, {"microstep"}), QStringList{});
    }

    // A file against a node: every field the node reports, both ways; what
    // a node does not report (retry count, encoder fields of axis 3) is not
    // a difference.
    void node_differences() {
        QList<MotorParam> file{axis(1, 10), axis(3, 30), axis(5, 50)};
        QList<MotorParam> node{axis(1, 10), axis(2, 20), axis(3, 30)};
        file[0].retry_times = 7;
        file[1].encoder_ratio = 1;
        file[0].encoder_position = 5;
        node[2].start_speed = 1;
        QList<QStringList> rows;
        for (const ParamDocument::Difference& d : ParamDocument::node_differences(file, node))
            rows << QStringList{QString::number(d.axis), d.field,
                                d.expected ? QString::number(*d.expected) : "-",
                                d.found ? QString::number(*d.found) : "-"};
        QCOMPARE(rows, (QList<QStringList>{{"1", "encoder_position", "5", "21"},
                                           {"2", "", "-", "2"},
                                           {"3", "start_speed", "35", "1"},
                                           {"5", "", "5", "-"}}));
        QVERIFY(ParamDocument::node_differences(node, node).isEmpty());
    }

    // A hand-written file that leaves out axis 1's encoder fields says nothing
    // about them: the 0 they read as is not a difference from the node.
    void node_differences_skip_fields_a_file_leaves_out() {
        const QByteArray json = R"({"motor_params": [{"motor_number": 1,
            "work_current_ratio": 5, "idle_current_ratio": 2, "microstep": 16,
            "motor_position": 0, "start_speed": 100, "stop_speed": 100,
            "max_speed": 900, "acceleration": 50, "encoder_position": 0}]})";
        const ParamDocument file = ParamDocument::from_json(json, "x");
        QCOMPARE(file.absent_fields.value(1).contains("encoder_ratio"), true);
        MotorParam node = file.motor_params[0];
        node.encoder_ratio = 4;
        node.encoder_allow_error = 9;
        QVERIFY(ParamDocument::node_differences(file.motor_params, {node}, file.absent_fields)
                    .isEmpty());
        // Given in the file, the same values do differ.
        QCOMPARE(ParamDocument::node_differences(file.motor_params, {node}).size(), 2);
    }

    // Saved whole or not at all, and never over a device, pipe or folder.
    void save() {
        QTemporaryDir dir;
        const QString path = dir.filePath("p.json");
        ParamDocument doc;
        doc.motor_params = {axis(1, 10)};
        doc.save(path);
        QCOMPARE(ParamDocument::read_file(path).motor_params, doc.motor_params);
        QVERIFY(QFile::link(path, dir.filePath("link.json")));
        doc.motor_params = {axis(2, 20)};
        doc.save(dir.filePath("link.json"));
        QCOMPARE(ParamDocument::read_file(path).motor_params, doc.motor_params);
        // A pipe stands for any device: an atomic save would replace it.
        // (Never a real device here: a broken save run as root replaces it.)
        const QString fifo = dir.filePath("pipe");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        for (const QString& bad : {fifo, dir.path(), dir.filePath("missing/p.json")})
            QVERIFY_THROWS_EXCEPTION(FileFormatError, doc.save(bad));
        QVERIFY(QFileInfo(fifo).exists() && !QFileInfo(fifo).isFile());
    }
};

QTEST_GUILESS_MAIN(TestParamDocument)
#include "test_param_document.moc"
