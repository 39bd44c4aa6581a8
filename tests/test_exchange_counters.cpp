// Exchanges and missing replies per node, counted from the port's thread and
// read from the user interface's.
#include "services/exchange_counters.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTest>
#include <QTranslator>

#include <latch>
#include <thread>
#include <vector>

using Counts = ExchangeCounters::Counts;

namespace {

char* as_text(const Counts& c) {
    return QTest::toString(
        QStringLiteral("%1 exchanges, %2 missing").arg(c.exchanges).arg(c.missing));
}

} // namespace

namespace QTest {
template <> char* toString(const Counts& c) {
    return as_text(c);
}
} // namespace QTest

class TestExchangeCounters : public QObject {
    Q_OBJECT

private slots:
    void counts_per_node_until_reset() {
        ExchangeCounters counters;
        counters.record(1, true);
        counters.record(1, false);
        counters.record(1, true);
        counters.record(15, false);
        counters.record(0, true); // "/0" reaches every node; it is its own address here
        QCOMPARE(counters.snapshot(1), (Counts{3, 1}));
        QCOMPARE(counters.snapshot(15), (Counts{1, 1}));
        QCOMPARE(counters.snapshot(0), (Counts{1, 0}));
        QCOMPARE(counters.snapshot(2), (Counts{0, 0}));

        // Frames without a node address are not anyone's exchanges.
        counters.record(-1, false);
        counters.record(16, false);
        QCOMPARE(counters.snapshot(-1), (Counts{0, 0}));
        QCOMPARE(counters.snapshot(16), (Counts{0, 0}));

        counters.reset();
        for (int node = 0; node <= ExchangeCounters::max_node_number; ++node)
            QCOMPARE(counters.snapshot(node), (Counts{0, 0}));
    }

    void records_from_several_threads_are_all_kept() {
        // The port's thread records while the user interface reads; a lost
        // update would show fewer exchanges than the line made.
        ExchangeCounters counters;
        constexpr int per_thread = 2000000;
        std::latch start(4);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&counters, &start] {
                start.arrive_and_wait();
                for (int i = 0; i < per_thread; ++i)
                    counters.record(1 + (i % 2), (i / 2) % 4 != 0);
            });
        quint64 seen = 0;
        for (int i = 0; i < 1000; ++i) {
            const Counts now = counters.snapshot(1);
            QVERIFY(now.missing <= now.exchanges);
            QVERIFY(now.exchanges >= seen);
            seen = now.exchanges;
        }
        for (std::thread& t : threads)
            t.join();
        // Each thread: half its records for each node, a quarter of those unanswered.
        QCOMPARE(counters.snapshot(1), (Counts{4 * per_thread / 2, 4 * per_thread / 8}));
        QCOMPARE(counters.snapshot(2), (Counts{4 * per_thread / 2, 4 * per_thread / 8}));
    }

    void describe_in_both_languages() {
        QCOMPARE(ExchangeCounters::describe(Counts{12, 3}),
                 QStringLiteral("已交换 12 次，无应答 3 次"));
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
        const auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        QCOMPARE(ExchangeCounters::describe(Counts{12, 3}),
                 QStringLiteral("exchanges: 12, no reply: 3"));
    }
};

QTEST_MAIN(TestExchangeCounters)
#include "test_exchange_counters.moc"
