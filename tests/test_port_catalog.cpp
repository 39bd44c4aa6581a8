// Finding an adapter's port again after replugging, with the by-id names udev
// gives the two ports of a dual-port adapter: the other port is never taken,
// nor an adapter whose by-id name merely ends in the same serial number.
#include "services/port_catalog.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Ends with a slash, so a link name can be appended directly to give a full path.
const QString by_id = QStringLiteral("/dev/serial/by-id/");
// A dual-port adapter: one serial number, interfaces 00 and 01.
const QString dual = QStringLiteral("usb-FTDI_Dual_RS232-HS_FT4XYZ");
// Built from the two strings above, which must stay above: constants in one source file are
// initialised in the order they are written.
const QString dual_if00 = by_id + dual + QStringLiteral("-if00-port0");
const QString dual_if01 = by_id + dual + QStringLiteral("-if01-port0");
// Another maker's adapter whose serial number is the same.
const QString other = by_id + QStringLiteral("usb-Acme_Probe_FT4XYZ-if00-port0");

// "path|serial|by-id name,by-id name"
PortRecord port(const QString& text) {
    // value() gives an empty string for a part that is not there, so a short text still makes a
    // record.
    const QStringList parts = text.split(u'|');
    PortRecord r;
    r.system_path = parts.value(0);
    r.serial_number = parts.value(1);
    // Splitting an empty text would give a list with one empty name, not an empty list.
    // "/dev/ttyUSB4|FT4XYZ|" has to mean a port without by-id names.
    if (!parts.value(2).isEmpty())
        r.by_id_names = parts.value(2).split(u',');
    return r;
}

} // namespace

// Checks the catalog in three steps: taking a by-id name apart, choosing a port from given records
// and links, and doing both on real links in a temporary folder. The first two need no device or
// file, so new cases can be added as table rows.
class TestPortCatalog : public QObject {
    Q_OBJECT

private slots:
    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("interface");
        // A full path is given here and bare names below, so both forms must work. mid(4) drops
        // "usb-", which leaves "FTDI_Dual_RS232-HS_FT4XYZ" as the id.
        QTest::newRow("port of a dual adapter") << dual_if01 << dual.mid(4) << "01";
        QTest::newRow("without port suffix") << "usb-Maker_Model_SN42-if00"
                                             << "Maker_Model_SN42"
                                             << "00";
        QTest::newRow("not made by udev") << "my-adapter"
                                          << ""
                                          << "";
    }

    void names() {
        QFETCH(QString, name);
        QFETCH(QString, id);
        QFETCH(QString, interface);
        QCOMPARE(PortCatalog::id_serial_of_link(name), id);
        QCOMPARE(PortCatalog::interface_of_link(name), interface);
    }

    // What was remembered of the port at the connection, what the system
    // shows after the replug, and the port taken.
    void match_data() {
        QTest::addColumn<QString>("serial_number");
        QTest::addColumn<QString>("by_id_name");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<QStringList>("ports");
        QTest::addColumn<QStringList>("links"); // "name>target" (target empty: dangling)
        QTest::addColumn<QString>("found");     // empty: nothing

        // Both ports carry the same serial number, so only the interface in the by-id name tells
        // them apart.
        const QStringList both_ports{"/dev/ttyUSB3|FT4XYZ|" + dual_if00,
                                     "/dev/ttyUSB4|FT4XYZ|" + dual_if01};
        const QStringList both_links{dual_if00 + ">/dev/ttyUSB3", dual_if01 + ">/dev/ttyUSB4"};
        QTest::newRow("second port, both back")
            << "FT4XYZ" << dual_if01 << "01" << both_ports << both_links << "/dev/ttyUSB4";
        QTest::newRow("first port, both back")
            << "FT4XYZ" << dual_if00 << "00" << both_ports << both_links << "/dev/ttyUSB3";
        // The link starts with "pci-" instead of "usb-", and no port is listed. The id and
        // interface 01 still agree, so its target is taken.
        QTest::newRow("second port under another bus name")
            << "FT4XYZ" << dual_if01 << "01" << QStringList{}
            << QStringList{"pci-" + dual.mid(4) + "-if01-port0>/dev/ttyUSB9"} << "/dev/ttyUSB9";
        // The port that is there has the right serial number but interface 00. No port is better
        // than the wrong one.
        QTest::newRow("second port, only the first back")
            << "FT4XYZ" << dual_if01 << "01" << QStringList{both_ports[0]}
            << QStringList{both_links[0]} << "";
        // ttyUSB4 is there without a name, so nothing yet tells which interface it is, and it must
        // not be guessed.
        QTest::newRow("second port, its link not made yet")
            << "FT4XYZ" << dual_if01 << "01" << QStringList{"/dev/ttyUSB3|FT4XYZ|" + dual_if00, "/dev/ttyUSB4|FT4XYZ|"}
            << QStringList{both_links[0]} << "";
        QTest::newRow("serial number and interface, without a link remembered")
            << "FT4XYZ" << "" << "01" << both_ports << both_links << "/dev/ttyUSB4";
        // Two ports fit equally well, so neither is taken.
        QTest::newRow("serial number alone, both ports there")
            << "FT4XYZ" << "" << "" << both_ports << both_links << "";
        // The serial number is enough when a single port has it; ttyUSB1 has another one.
        QTest::newRow("serial number alone, one port with it")
            << "SN42" << "" << "" << QStringList{"/dev/ttyUSB0|SN42|", "/dev/ttyUSB1|SN7|"}
            << QStringList{} << "/dev/ttyUSB0";
        // The by-id name carries maker and model before SN42; this longer form must not rule the
        // port out.
        QTest::newRow("serial number alone, the port named by udev")
            << "SN42" << "" << "" << QStringList{"/dev/ttyUSB0|SN42|" + by_id + "usb-Maker_Model_SN42-if00"}
            << QStringList{} << "/dev/ttyUSB0";
        // Serial number and interface both agree, and only the maker and model in the name differ.
        // That must be enough to refuse it.
        QTest::newRow("another maker's adapter with the serial number")
            << "FT4XYZ" << dual_if00 << "00"
            << QStringList{"/dev/ttyUSB5|FT4XYZ|" + other} << QStringList{other + ">/dev/ttyUSB5"}
            << "";
        // Unlike the row above, no port is listed, so the link's name is all there is to go by,
        // and its ending does not count.
        QTest::newRow("a link merely ending in _<serial number>")
            << "FT4XYZ" << "" << "" << QStringList{} << QStringList{other + ">/dev/ttyUSB5"} << "";
        QTest::newRow("a link to nothing")
            << "FT4XYZ" << dual_if00 << "00" << QStringList{} << QStringList{dual_if00 + ">"} << "";
        QTest::newRow("adapter pulled") << "FT4XYZ" << dual_if00 << "00" << QStringList{}
                                        << QStringList{} << "";
    }

    void match() {
        QFETCH(QString, serial_number);
        QFETCH(QString, by_id_name);
        QFETCH(QString, interface);
        QFETCH(QStringList, ports);
        QFETCH(QStringList, links);
        QFETCH(QString, found);
        QList<PortRecord> records;
        for (const QString& text : ports)
            records << port(text);
        QList<PortLink> present;
        // Splits at the first ">": what follows is the target, which is empty for a text such as
        // "name>".
        for (const QString& text : links)
            present << PortLink{text.section(u'>', 0, 0), text.section(u'>', 1)};
        const std::optional<QString> taken =
            PortCatalog::match({serial_number, by_id_name, interface}, records, present);
        // No match is turned into an empty string, the way the table writes "nothing".
        QCOMPARE(taken.value_or(QString()), found);
    }

    // From the files: the identity remembered of the second port, then the
    // adapter replugged with its ports swapped between two device names.
    void finds_the_same_port_of_a_dual_adapter() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("by-id"));
        QVERIFY(QDir().mkpath(folder));
        // Plain files take the place of the devices; the catalog is given links to them, so no
        // adapter is needed.
        for (const char* device : {"ttyUSB0", "ttyUSB1"}) {
            QFile file(dir.filePath(QString::fromLatin1(device)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const QString if00 = folder + u'/' + dual + QStringLiteral("-if00-port0");
        const QString if01 = folder + u'/' + dual + QStringLiteral("-if01-port0");
        QVERIFY(QFile::link(dir.filePath("ttyUSB0"), if00));
        QVERIFY(QFile::link(dir.filePath("ttyUSB1"), if01));

        // The catalog reads this folder instead of the system's by-id folder.
        const PortCatalog catalog(folder);
        const PortIdentity second = catalog.identity_of(dir.filePath("ttyUSB1"));
        QCOMPARE(second.by_id_name, if01);
        QCOMPARE(second.interface_number, QStringLiteral("01"));

        // Pulled: both links go; plugged in again, the ports swapped names,
        // and only the first port's link is there yet.
        QVERIFY(QFile::remove(if00));
        // Removing a link leaves the file it points to, so both "devices" still exist when the
        // search must find nothing.
        QVERIFY(QFile::remove(if01));
        QVERIFY(!catalog.find(second));
        // The second port's old device name now belongs to the first port. A search that went by
        // the remembered device name would take the wrong one.
        QVERIFY(QFile::link(dir.filePath("ttyUSB1"), if00));
        QVERIFY(!catalog.find(second));
        QVERIFY(QFile::link(dir.filePath("ttyUSB0"), if01));
        // The temporary folder may itself lie behind a link, so the expected path is resolved
        // before it is compared.
        QCOMPARE(catalog.find(second), QFileInfo(dir.filePath("ttyUSB0")).canonicalFilePath());
    }
};

// Runs without a GUI application, as the catalog needs no widgets or display.
QTEST_GUILESS_MAIN(TestPortCatalog)
#include "test_port_catalog.moc"
