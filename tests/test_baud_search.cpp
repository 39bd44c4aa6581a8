// The all-baud search and the port catalogue, against the in-process bus
// simulator over a pseudo-terminal.
#include "bus_simulator.h"

#include "services/baud_search.h"
#include "services/errors.h"
#include "services/port_catalog.h"
#include "support/log_collector.h"
#include "support/test_timing.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Shorter than the tool's own wait to keep a search of several rates within
// seconds, yet long enough for a slow reply on a loaded machine.
constexpr int reply_ms = test_timing::reply_ms;

struct Expected {
    int address;
    int baud;
    bool checked;
    QString product;
};

// Counts lost-line reports: closing the port to reopen it at another rate
// is not a lost line.
class CountingSink : public LogCollector {
public:
    void connection_lost(const QString&) override { ++lost; }
    std::atomic_int lost{0};
};

// A line with nodes at several rates, the facade opened at `own_rate`.
struct SimBus {
    SimBus(const QStringList& specs, int own_rate) : service(&sink) {
        for (const QString& spec : specs)
            sim.add_node(NodeSetup::parse(spec));
        sim.start();
        settings.port = sim.device_path();
        settings.baudrate = own_rate;
        service.connect_serial(settings.port, own_rate, "N", 8, 1);
    }
    std::unique_ptr<BaudSearch> search() {
        auto s = std::make_unique<BaudSearch>(service, settings);
        s->set_reply_timeout_ms(reply_ms);
        return s;
    }
    // The rate the tool's end of the line was set to at the last frame.
    int last_line_baud() const { return sim.journal().constLast().line_baud; }

    BusSimulator sim;
    CountingSink sink;
    RequestService service;
    BaudSearch::LineSettings settings;
};

const QStringList three_rates{"1:product=KVX208-A1", "4:check,baud=19200,product=KVX208-B4",
                              "9:baud=115200,product=KVX208-C2"};

} // namespace

Q_DECLARE_METATYPE(QList<Expected>)

class TestBaudSearch : public QObject {
    Q_OBJECT

private slots:
    void finds_nodes_at_every_rate_data();
    void finds_nodes_at_every_rate();
    void cancel_between_addresses_data();
    void cancel_between_addresses();
    void line_lost_during_the_search_fails_it();
    void unreadable_node_is_reported_and_the_search_goes_on();
    void moves_a_node_to_the_own_rate_data();
    void moves_a_node_to_the_own_rate();
    void move_fails_when_the_node_is_silent_after_the_change();
    void empty_line_cost_data();
    void empty_line_cost();
    void port_catalogue_finds_the_adapter_again_data();
    void port_catalogue_finds_the_adapter_again();
};

void TestBaudSearch::finds_nodes_at_every_rate_data() {
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<int>("own_rate");
    QTest::addColumn<std::optional<bool>>("mode");
    QTest::addColumn<QList<Expected>>("expected");

    const Expected a{1, 9600, false, "KVX208-A1"};
    const Expected b{4, 19200, true, "KVX208-B4"};
    const Expected c{9, 115200, false, "KVX208-C2"};
    QTest::newRow("three rates, back at 38400")
        << QList<int>{9600, 19200, 38400, 115200} << 38400 << std::optional<bool>() //
        << QList<Expected>{a, b, c};
    QTest::newRow("order of the rates given, back at 9600")
        << QList<int>{115200, 19200, 9600} << 9600 << std::optional<bool>()
        << QList<Expected>{c, b, a};
    // With the mode known only the nodes in that mode answer.
    QTest::newRow("plain only") << QList<int>{9600, 19200, 115200} << 9600
                                << std::optional<bool>(false) << QList<Expected>{a, c};
    QTest::newRow("check only") << QList<int>{9600, 19200, 115200} << 9600
                                << std::optional<bool>(true) << QList<Expected>{b};
}

void TestBaudSearch::finds_nodes_at_every_rate() {
    QFETCH(QList<int>, rates);
    QFETCH(int, own_rate);
    QFETCH(std::optional<bool>, mode);
    QFETCH(QList<Expected>, expected);

    SimBus line(three_rates, own_rate);
    const auto owned = line.search();
    BaudSearch& search = *owned;
    search.set_rates(rates);
    search.set_mode(mode);
    QList<std::pair<int, QString>> progress;
    QList<BaudSearch::Found> reported;
    search.on_progress([&](int rate, const QString& address) {
        progress.append({rate, address});
        return true;
    });
    search.on_found([&](const BaudSearch::Found& f) { reported << f; });
    const QList<BaudSearch::Found> found = search.run();

    QCOMPARE(found.size(), expected.size());
    for (qsizetype i = 0; i < found.size(); ++i) {
        QCOMPARE(found[i].version.node_id, QString(QChar(48 + expected[i].address)));
        QCOMPARE(found[i].baudrate, expected[i].baud);
        QCOMPARE(found[i].version.checked, expected[i].checked);
        QCOMPARE(found[i].version.product_name, expected[i].product);
        QCOMPARE(reported[i].version, found[i].version);
    }
    // Every address at every rate, in order.
    QCOMPARE(progress.size(), rates.size() * 15);
    QCOMPARE(progress.first(), std::make_pair(rates.first(), QStringLiteral("1")));
    QCOMPARE(progress.last(), std::make_pair(rates.last(), QStringLiteral("?")));

    // Back at the own rate: the node there answers, the others do not.
    QVERIFY(!search.cancelled());
    QCOMPARE(line.sink.lost.load(), 0);
    for (const int address : {1, 4, 9}) {
        const NodeSnapshot node = *line.sim.snapshot(address);
        const auto v = line.service.get_version(QString(QChar(48 + address)));
        QCOMPARE(bool(v), node.settings.baud == own_rate);
        QCOMPARE(line.last_line_baud(), own_rate);
    }
}

void TestBaudSearch::cancel_between_addresses_data() {
    QTest::addColumn<bool>("by_flag"); // cancel() instead of returning false
    QTest::newRow("progress returns false") << false;
    QTest::newRow("cancel() called") << true;
}

void TestBaudSearch::cancel_between_addresses() {
    QFETCH(bool, by_flag);
    SimBus line(three_rates, 9600);
    const auto owned = line.search();
    BaudSearch& search = *owned;
    search.set_rates({9600, 19200, 115200});
    int calls = 0;
    search.on_progress([&](int rate, const QString& address) {
        ++calls;
        // Stop before address 6 at 19200: node 4 there is found, 115200 never tried.
        if (rate == 19200 && address == u"6") {
            if (!by_flag)
                return false;
            search.cancel();
        }
        return true;
    });
    const QList<BaudSearch::Found> found = search.run();
    QVERIFY(search.cancelled());
    QCOMPARE(found.size(), 2);
    QCOMPARE(found[1].baudrate, 19200);
    QCOMPARE(calls, 15 + 6);
    bool frame_after_cancel = false;
    for (const JournalEntry& e : line.sim.journal())
        frame_after_cancel =
            frame_after_cancel || e.line_baud == 115200 || (e.line_baud == 19200 && e.node >= 6);
    QVERIFY(!frame_after_cancel);
    QVERIFY(line.service.get_version("1"));
    QCOMPARE(line.last_line_baud(), 9600);
}

// The adapter is pulled in the middle of a search: the failure reaches the
// caller (no hang, no "nothing found"), and nothing is tried after it.
void TestBaudSearch::line_lost_during_the_search_fails_it() {
    // Known by a name of its own, as by a by-id link: once the adapter is
    // gone, another device takes the name, and the search leaves it alone.
    QTemporaryDir dir;
    BusSimulator::Options named;
    named.link_path = dir.filePath("adapter");
    auto first = std::make_unique<BusSimulator>(named);
    first->add_node(NodeSetup::parse("1:product=KVX208-A1"));
    first->start();
    CountingSink sink;
    RequestService service(&sink);
    service.connect_serial(named.link_path, 9600, "N", 8, 1);
    BaudSearch::LineSettings settings;
    settings.port = named.link_path;
    settings.baudrate = 9600;
    BaudSearch search(service, settings);
    search.set_reply_timeout_ms(reply_ms);
    search.set_rates({9600, 19200, 115200});

    std::unique_ptr<BusSimulator> other;
    int calls_after = 0;
    search.on_progress([&](int rate, const QString& address) {
        if (rate == 19200 && address == u"2") {
            first->vanish();
            other = std::make_unique<BusSimulator>(named);
            other->start();
        }
        if (rate == 115200)
            ++calls_after;
        return true;
    });
    QVERIFY_THROWS_EXCEPTION(SerialError, search.run());
    QCOMPARE(calls_after, 0);
    QVERIFY(!search.back_at_own_rate());
    // Not opened: its owner can still take it.
    QVERIFY(other);
    const int fd = ::open(QFile::encodeName(other->device_path()).constData(),
                          O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(fd >= 0);
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    QCOMPARE(::flock(fd, LOCK_EX | LOCK_NB), 0);
}

// A node whose replies are not text is named with its rate; the nodes after
// it are still found.
void TestBaudSearch::unreadable_node_is_reported_and_the_search_goes_on() {
    SimBus line(three_rates, 9600);
    FaultOptions faults;
    faults.bad_utf8_node = 4;
    line.sim.set_faults(faults);
    const auto owned = line.search();
    BaudSearch& search = *owned;
    search.set_rates({19200, 115200});
    QStringList problems;
    search.on_problem([&](int rate, const QString& address, const QString& what) {
        problems << QStringLiteral("%1 %2 %3").arg(rate).arg(address, what);
    });
    const QList<BaudSearch::Found> found = search.run();
    QCOMPARE(found.size(), 1);
    QCOMPARE(found[0].baudrate, 115200);
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems[0].startsWith("19200 4 "), qPrintable(problems[0]));
    QVERIFY(line.service.get_version("1"));
}

void TestBaudSearch::moves_a_node_to_the_own_rate_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("own_rate");
    QTest::addColumn<bool>("checked");
    QTest::newRow("check-mode node from 19200 to 9600") << "4" << 19200 << 9600 << true;
    QTest::newRow("plain node from 115200 to 9600") << "9" << 115200 << 9600 << false;
    QTest::newRow("plain node from 9600 to 115200") << "1" << 9600 << 115200 << false;
}

void TestBaudSearch::moves_a_node_to_the_own_rate() {
    QFETCH(QString, address);
    QFETCH(int, from);
    QFETCH(int, own_rate);
    QFETCH(bool, checked);
    SimBus line(three_rates, own_rate);
    const auto owned = line.search();
    BaudSearch& search = *owned;
    const std::optional<KVX208_version> v = search.move_to_own_rate(address, from);
    QVERIFY(v);
    QCOMPARE(v->checked, checked);
    const int number = address[0].unicode() - 48;
    QCOMPARE(line.sim.snapshot(number)->settings.baud, own_rate);
    QCOMPARE(line.sim.snapshot(number)->memory.settings->baud, own_rate);
    // The port stays at the own rate, and the mode is known for what follows.
    QCOMPARE(line.service.device().check_mode(address), std::optional<bool>(checked));
    QVERIFY(line.service.send_code(QStringLiteral("/%1?aS").arg(address)).ok());
    QCOMPARE(line.last_line_baud(), own_rate);

    // Nobody answers at the old rate now, and asking is refused.
    QVERIFY_THROWS_EXCEPTION(ProtocolError, search.move_to_own_rate(address, from));
    QVERIFY_THROWS_EXCEPTION(UsageError, search.move_to_own_rate(address, own_rate));
    QVERIFY(line.service.get_version(address));
}

// The node takes the baud frame but is not heard at the new rate: nothing is
// reported as moved.
void TestBaudSearch::move_fails_when_the_node_is_silent_after_the_change() {
    SimBus line(three_rates, 9600);
    line.sim.set_journal_callback([&](const JournalEntry& e) {
        if (e.text.contains("b9600")) {
            FaultOptions deaf;
            deaf.drop = 1.0;
            line.sim.set_faults(deaf);
        }
    });
    const auto owned = line.search();
    BaudSearch& search = *owned;
    QVERIFY(!search.move_to_own_rate("9", 115200));
    QCOMPARE(line.last_line_baud(), 9600);
}

void TestBaudSearch::empty_line_cost_data() {
    QTest::addColumn<QList<int>>("rates");
    QTest::addColumn<std::optional<bool>>("mode");
    QTest::addColumn<int>("stopbits");
    QTest::addColumn<double>("seconds");
    // Each address is asked twice, plain (4 characters) and in check mode
    // (6), each frame followed by a 0.2 s wait; 8N2 makes 11 bits a character.
    // 110 baud: 0.4 s + 110 bits / 110 = 1.4 s an address;
    // 9600 baud: 0.4 s + 110 / 9600 = 0.411458333... s an address;
    // 15 addresses x 1.811458333... s = 27.171875 s.
    QTest::newRow("110 and 9600 baud, both modes, two stop bits")
        << QList<int>{110, 9600} << std::optional<bool>() << 2 << 27.171875;
}

void TestBaudSearch::empty_line_cost() {
    QFETCH(QList<int>, rates);
    QFETCH(std::optional<bool>, mode);
    QFETCH(int, stopbits);
    QFETCH(double, seconds);
    RequestService service(nullptr);
    BaudSearch search(service, {QStringLiteral("unused"), 9600, "N", 8, double(stopbits)});
    search.set_rates(rates);
    search.set_mode(mode);
    QVERIFY2(qAbs(search.empty_line_seconds() - seconds) < 1e-9,
             qPrintable(QString::number(search.empty_line_seconds())));
}

void TestBaudSearch::port_catalogue_finds_the_adapter_again_data() {
    QTest::addColumn<QString>("serial_number");
    QTest::addColumn<QString>("by_id_name"); // relative names are in the fake folder
    QTest::addColumn<bool>("found");
    QTest::newRow("by-id full path") << ""
                                     << "<dir>/usb-Maker_Adapter_SN42-if00-port0" << true;
    QTest::newRow("by-id name") << ""
                                << "usb-Maker_Adapter_SN42-if00-port0" << true;
    // The system lists no pty with a serial number; a link name ending in
    // "_SN42" may be another maker's adapter.
    QTest::newRow("serial number") << "SN42"
                                   << "" << false;
    QTest::newRow("gone link, serial number") << "SN42"
                                              << "usb-Old_Gone_SN7-if00" << false;
    QTest::newRow("another serial number") << "N42"
                                           << "" << false;
    QTest::newRow("link to nothing") << ""
                                     << "usb-Old_Gone_SN7-if00" << false;
    QTest::newRow("serial number of a pulled adapter") << "SN7"
                                                       << "" << false;
    QTest::newRow("nothing to go by") << ""
                                      << "" << false;
}

void TestBaudSearch::port_catalogue_finds_the_adapter_again() {
    QFETCH(QString, serial_number);
    QFETCH(QString, by_id_name);
    QFETCH(bool, found);
    BusSimulator sim;
    sim.start();
    QTemporaryDir dir;
    const QString pty = QFileInfo(sim.device_path()).canonicalFilePath();
    QVERIFY(QFile::link(pty, dir.filePath("usb-Maker_Adapter_SN42-if00-port0")));
    QVERIFY(QFile::link(dir.filePath("ttyUSB9-gone"), dir.filePath("usb-Old_Gone_SN7-if00")));
    QVERIFY(QFile::link(pty, dir.filePath("not-a-udev-name")));

    const PortCatalog catalog(dir.path());
    by_id_name.replace(QStringLiteral("<dir>"), dir.path());
    const std::optional<QString> path =
        catalog.find({serial_number, by_id_name, PortCatalog::interface_of_link(by_id_name)});
    QCOMPARE(bool(path), found);
    if (found)
        QCOMPARE(*path, pty);

    // The links back to the pty, and what is remembered of it.
    const QStringList names = catalog.by_id_names(sim.device_path());
    QCOMPARE(names, (QStringList{dir.filePath("not-a-udev-name"),
                                 dir.filePath("usb-Maker_Adapter_SN42-if00-port0")}));
    QCOMPARE(catalog.identity_of(sim.device_path()).by_id_name, names.last());
    QCOMPARE(catalog.identity_of(sim.device_path()).interface_number, QStringLiteral("00"));
}

QTEST_GUILESS_MAIN(TestBaudSearch)
#include "test_baud_search.moc"
