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
    p.microstep = base + 3;
    p.motor_position = -base;
    p.start_speed = base + 5;
    p.stop_speed = base + 6;
    p.max_speed = base + 7;
    p.acceleration = base + 8;
    p.encoder_ratio = base + 9;
    p.encoder_allow_error = base + 10;
    p.encoder_position = base + 11;
    p.retry_times = 3;
    return p;
}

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

    void refused_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("message");
        const QByteArray one = ParamDocument{{axis(1, 1)}, std::nullopt, false, {}}.to_json();
        QTest::newRow("axis twice")
            << ParamDocument{{axis(2, 1), axis(2, 5)}, std::nullopt, false, {}}.to_json()
            << "x: axis 2 is given twice";
        QTest::newRow("axis 0") << QByteArray(one).replace("\"motor_number\": 1",
                                                           "\"motor_number\": 0")
                                << "x: motor_params[0]: \"motor_number\" must be 1 to 5";
        QTest::newRow("fraction") << QByteArray(one).replace("\"microstep\": 4",
                                                             "\"microstep\": 4.5")
                                  << "x: motor_params[0]: \"microstep\" must be a whole number";
        QTest::newRow("text") << QByteArray(one).replace("\"microstep\": 4", "\"microstep\": \"4\"")
                              << "x: motor_params[0]: \"microstep\" must be a whole number";
        QTest::newRow("beyond 32 bits")
            << QByteArray(one).replace("\"max_speed\": 8", "\"max_speed\": -2147483649")
            << "x: motor_params[0]: \"max_speed\" must be -2147483648 to 2147483647";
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
