// Backing a node up with "kvx208ctl params --json" and cloning it onto
// another node of the bus simulator with "write-params".
#include "bus_simulator.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestCtlSimParams : public QObject {
    Q_OBJECT

    std::unique_ptr<BusSimulator> sim;

    // Standard output of a successful run; nothing when the run failed.
    std::optional<QByteArray> ctl(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"),
                QStringList{"--port", sim->device_path()} + args);
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            qWarning("kvx208ctl %s: %s", qPrintable(args.join(' ')),
                     p.readAllStandardError().constData());
            return std::nullopt;
        }
        return p.readAllStandardOutput();
    }

    static QJsonArray motor_params(const std::optional<QByteArray>& json) {
        return QJsonDocument::fromJson(json.value_or(QByteArray()))
            .object()
            .value("motor_params")
            .toArray();
    }

private slots:
    void init() {
        sim = std::make_unique<BusSimulator>();
        NodeSetup source;
        source.address = 1;
        source.motor5_present = true;
        source.motor5_enabled = true;
        sim->add_node(source);
        NodeSetup target = source;
        target.address = 2;
        target.checked = true; // the clone also reaches a node in check mode
        sim->add_node(target);
        sim->start();
    }
    void cleanup() { sim.reset(); }

    void clone_node() {
        // Give the source node values of its own on every axis (microsteps
        // the motor page offers: 4 to 64).
        for (int axis = 1; axis <= 5; ++axis) {
            const QString a = QString::number(axis);
            QVERIFY(ctl({"send", QStringLiteral("/1aM%1m6%1h3%1j%2v12%1c15%1L1%1V80%1z-4%1R")
                                     .arg(a)
                                     .arg(2 << axis)})
                        .has_value());
        }
        QVERIFY(ctl({"send", "/1aM1aE5aC7au2R"}).has_value());
        QVERIFY(ctl({"send", "/1aM2aE6aC8au2R"}).has_value());

        const std::optional<QByteArray> backup = ctl({"params", "1", "--json"});
        QVERIFY(backup);
        const QJsonArray source = motor_params(backup);
        QCOMPARE(source.size(), 5);
        QCOMPARE(source[2].toObject().value("work_current_ratio").toInteger(), 63);
        QCOMPARE(source[4].toObject().value("motor_position").toInteger(), -45);
        QCOMPARE(source[1].toObject().value("encoder_allow_error").toInteger(), 8);
        QVERIFY(motor_params(ctl({"params", "2", "--json"})) != source);

        // The node does not report its retry count; the user adds it so the
        // encoder settings travel too, and adds the controller settings.
        QJsonObject root = QJsonDocument::fromJson(*backup).object();
        QJsonArray edited = source;
        for (int i = 0; i < 2; ++i) {
            QJsonObject axis = edited[i].toObject();
            axis.insert("retry_times", 2);
            edited[i] = axis;
        }
        root.insert("motor_params", edited);
        root.insert("global_param", QJsonObject{{"solenoid1_enable", 1},
                                                {"solenoid1_value", 3},
                                                {"solenoid2_enable", 1},
                                                {"solenoid2_value", 0},
                                                {"solenoid_dir", 2},
                                                {"exti_enable", 1},
                                                {"led_enable", 1},
                                                {"exti_switch", 0},
                                                {"exti_mode", 3}});
        QTemporaryDir dir;
        QFile file(dir.filePath("node1.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(root).toJson());
        file.close();

        QVERIFY(ctl({"write-params", "2", file.fileName()}).has_value());
        // A clone leaves the target's position counters where they were
        // (and the encoder position is never written).
        QJsonArray expected = source;
        for (qsizetype i = 0; i < expected.size(); ++i) {
            QJsonObject axis = expected[i].toObject();
            axis.insert("motor_position", 0);
            if (axis.contains("encoder_position")) // axes 1 and 2 only
                axis.insert("encoder_position", 0);
            expected[i] = axis;
        }
        QCOMPARE(motor_params(ctl({"params", "2", "--json"})), expected);
        // With --positions they are copied too.
        QVERIFY(ctl({"write-params", "2", file.fileName(), "--positions"}).has_value());
        const QJsonArray copied = motor_params(ctl({"params", "2", "--json"}));
        QCOMPARE(copied.size(), source.size());
        for (qsizetype i = 0; i < copied.size(); ++i)
            QCOMPARE(copied[i].toObject().value("motor_position"),
                     source[i].toObject().value("motor_position"));

        const std::optional<NodeSnapshot> target = sim->snapshot(2);
        QVERIFY(target);
        QCOMPARE(target->settings.axes[0].retry_times, 2);
        QCOMPARE(target->settings.axes[1].encoder_ratio, 6);
        QCOMPARE(target->settings.solenoid_word, 771);
        QCOMPARE(target->settings.solenoid_dir, 2);
        QCOMPARE(target->settings.led_limit_word, 3);
        QCOMPARE(target->settings.limit_mode_text, QString("03"));
        // Nothing is stored across power-down until "save".
        QVERIFY(!target->memory.settings);
        QVERIFY(ctl({"save", "2"}).has_value());
        QCOMPARE(sim->snapshot(2)->memory.settings->axes, target->settings.axes);
    }
};

QTEST_GUILESS_MAIN(TestCtlSimParams)
#include "test_ctl_sim_params.moc"
