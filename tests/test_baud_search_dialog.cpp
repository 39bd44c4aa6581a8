// The all-baud search in the window, against the in-process bus simulator:
// nodes found with their rates, one moved to the user's rate and listed by
// the rescan, cancels that leave the port at the user's rate, and a search
// that holds the line alone.
#include "bus_simulator.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "services/exchange_counters.h"
#include "support/gui_helpers.h"
#include "views/baud_search_dialog.h"
#include "views/baud_search_results.h"
#include "views/main_window.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

constexpr int own_rate = 9600;

// Node 1 answers at the user's rate in check mode; the others listen at
// other rates, one of them in check mode too.
const QStringList line_nodes{"1:check,product=KVX208-A1", "4:check,baud=19200,product=KVX208-B4",
                             "9:baud=115200,product=KVX208-C2"};

QModelIndex cell(const QTableView* table, int row, int column) {
    return table->model()->index(row, column);
}

QString cell_text(const QTableView* table, int row, int column) {
    return cell(table, row, column).data().toString();
}

// A row's last cell shows a move button (pressable or not).
bool move_offered(const QTableView* table, int row) {
    return cell(table, row, BaudSearchResults::action_column)
        .data(BaudSearchResults::button_role)
        .toBool();
}

bool move_pressable(const QTableView* table, int row) {
    const QModelIndex action = cell(table, row, BaudSearchResults::action_column);
    return move_offered(table, row) && action.flags().testFlag(Qt::ItemIsEnabled);
}

// A click on the button, where it is painted.
void click_move(QTableView* table, int row) {
    const QRect rect = table->visualRect(cell(table, row, BaudSearchResults::action_column));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
}

// From the keyboard: Tab into the table, the arrows to the button, then `key`.
void press_move(QTableView* table, int row, Qt::Key key) {
    table->window()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(table->window()));
    // The control before the table in the Tab chain, then Tab.
    QWidget* before = table->previousInFocusChain();
    while (before != table &&
           !(before->focusPolicy() & Qt::TabFocus && before->isEnabled() && before->isVisible()))
        before = before->previousInFocusChain();
    before->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(table->hasFocus());
    // From wherever the last visit left it, to the first cell.
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(table->currentIndex(), cell(table, 0, 0));
    for (int r = 0; r < row; ++r)
        QTest::keyClick(table, Qt::Key_Down);
    for (int c = 0; c < BaudSearchResults::action_column; ++c)
        QTest::keyClick(table, Qt::Key_Right);
    QCOMPARE(table->currentIndex(), cell(table, row, BaudSearchResults::action_column));
    QTest::keyClick(table, key);
}

} // namespace

namespace QTest {
template <> char* toString(const ExchangeCounters::Counts& c) {
    return qstrdup(QByteArray::number(c.exchanges) + " exchanges, " +
                   QByteArray::number(c.missing) + " missing");
}
} // namespace QTest

class TestBaudSearchDialog : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    std::unique_ptr<AsyncLoop> loop;
    QTemporaryDir dir;
    std::unique_ptr<BusSimulator> bus;
    std::unique_ptr<MainWindowApp> window;

    QStringList log_lines() const { return shown_log_lines(*window); }

    QString last_log_line() const {
        const QStringList lines = log_lines();
        return lines.isEmpty() ? QString() : lines.last();
    }

    QStringList stations() const {
        QStringList listed;
        for (int row = 0; row < station_list_of(*window)->count(); ++row)
            listed << station_list_of(*window)->item(row)->text();
        return listed;
    }

    // Connects the window at the user's rate and waits for its scan.
    void connect_window() {
        bus = std::make_unique<BusSimulator>();
        for (const QString& spec : line_nodes)
            bus->add_node(NodeSetup::parse(spec));
        bus->start();
        {
            MainWindowApp::SerialSettings settings = window->serial_settings();
            settings.port = bus->device_path();
            settings.baudrate = own_rate;
            settings.parity = QStringLiteral("None");
            settings.parity_short = QStringLiteral("N");
            settings.databits = 8;
            settings.stopbits = 1.0;
            window->set_serial_settings(settings);
        }
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        QCOMPARE(stations(), QStringList{"KVX208-A1#1"});
    }

    // Runs `work` on the worker, where the port lives, and waits for it.
    void on_worker(std::function<void(RequestService&)> work) {
        loop->submit([service = window->request_service(), work] { work(*service); }).result();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
    }

    void init() {
        QVERIFY(ErrorLog::open(dir.filePath("app.log")));
        window = make_test_window(loop.get(), running);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() {
        // A search left running by a failed check ends before its window goes.
        if (auto* dialog = window->findChild<BaudSearchDialog*>()) {
            dialog->cancel();
            QTRY_VERIFY_WITH_TIMEOUT(!dialog->busy(), 30000);
        }
        if (window)
            wind_down(*window, *loop);
        window.reset();
        settle_tasks(*loop);
        bus.reset();
        ErrorLog::close();
    }

    void cleanupTestCase() { loop->stop(); }

    void refused_without_a_connection() {
        window->findChild<QAction*>("search_all_bauds_action")->trigger();
        QTRY_COMPARE(last_log_line(), QStringLiteral("请先连接串口."));
        QVERIFY(!window->findChild<BaudSearchDialog*>());
    }

    // Nodes at 9600 (the user's rate), 19200 and 115200 are found with their
    // rates; a task asked for during the search runs after it, at the user's
    // rate; the nodes moved to the user's rate are then in the station list.
    void finds_nodes_and_moves_them_to_the_current_rate() {
        connect_window();
        bus->clear_journal();
        auto* dialog = new BaudSearchDialog(window.get());
        dialog->set_rates({own_rate, 19200, 115200});
        dialog->show();
        QVERIFY(dialog->start());
        // What the status monitor would do meanwhile.
        TaskHandle poll = loop->submit(
            [service = window->request_service()] { service->device().transmit("/1?aS"); });
        QSignalSpy ended(dialog, &BaudSearchDialog::ended_signal);
        QVERIFY(ended.wait(60000));
        QCOMPARE(dialog->outcome(), BaudSearchDialog::Outcome::done);
        poll.result();

        auto* table = dialog->findChild<QTableView*>("baud_search_table");
        QCOMPARE(table->model()->rowCount(), 3);
        const QList<QStringList> expected{
            {"1", "KVX208-A1", "9600"}, {"4", "KVX208-B4", "19200"}, {"9", "KVX208-C2", "115200"}};
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 3; ++column)
                QCOMPARE(cell_text(table, row, column), expected[row][column]);
        }
        QVERIFY(!move_offered(table, 0));
        QCOMPARE(cell_text(table, 0, 3), QStringLiteral("当前波特率"));
        for (const int row : {1, 2}) {
            QVERIFY(move_pressable(table, row));
            QCOMPARE(cell_text(table, row, 3), QStringLiteral("改为当前波特率"));
        }
        auto* progress = dialog->findChild<QProgressBar*>("baud_search_progress");
        QCOMPARE(progress->value(), progress->maximum());
        QCOMPARE(progress->maximum(), 45);
        QCOMPARE(dialog->findChild<QLabel*>("baud_search_status_label")->text(),
                 QStringLiteral("搜索完成：找到 3 个站点，串口已回到 9600 波特。"));

        // The poll's frame came after every frame of the search, at the
        // user's rate, and node 1 is still addressed in check mode although
        // the port was reopened.
        const QList<JournalEntry> journal = bus->journal();
        QCOMPARE(journal.last().text, QByteArray("/1?aS"));
        QCOMPARE(journal.last().line_baud, own_rate);
        QCOMPARE(journal.last().crc, JournalEntry::Crc::right);
        QVERIFY(journal.last().answered);
        // Two attempts per address, one for node 9 (plain), a confirming
        // identification for each of the three nodes found, then the poll.
        QCOMPARE(journal.count(), 45 * 2 - 1 + 3 + 1);
        QSet<int> rates;
        for (const JournalEntry& e : journal)
            rates << e.line_baud;
        QCOMPARE(rates, (QSet<int>{own_rate, 19200, 115200}));

        // Moving node 4 (check mode) with the mouse and node 9 with Enter:
        // each move ends in a rescan at the user's rate that lists the node.
        for (const auto& [row, listed] :
             {std::pair{1, QStringList{"KVX208-A1#1", "KVX208-B4#4"}},
              std::pair{2, QStringList{"KVX208-A1#1", "KVX208-B4#4", "KVX208-C2#9"}}}) {
            window->clear_log_viewer();
            QSignalSpy moved(dialog, &BaudSearchDialog::moved_signal);
            bus->clear_journal();
            if (row == 1)
                click_move(table, row);
            else
                press_move(table, row, Qt::Key_Enter);
            if (QTest::currentTestFailed())
                return;
            // A poll queued behind the move still addresses node 1
            // in check mode, although the port was reopened.
            TaskHandle poll = loop->submit(
                [service = window->request_service()] { service->device().transmit("/1?aS"); });
            QCOMPARE(cell_text(table, row, 3), QStringLiteral("正在修改…"));
            QVERIFY(!move_pressable(table, 3 - row));
            QVERIFY(moved.wait(20000));
            QCOMPARE(moved.takeFirst().at(0).toInt(), row);
            // Enter went to the button, not on to the dialog's "开始".
            QCOMPARE(dialog->outcome(), BaudSearchDialog::Outcome::done);
            QCOMPARE(cell_text(table, row, 2), QStringLiteral("9600"));
            QCOMPARE(cell_text(table, row, 3), QStringLiteral("当前波特率"));
            QTRY_COMPARE_WITH_TIMEOUT(last_log_line(),
                                      QStringLiteral("发现%1个站点.").arg(listed.size()), 20000);
            QCOMPARE(stations(), listed);
            poll.result();
            const QList<JournalEntry> frames = bus->journal();
            const auto polled = std::find_if(frames.begin(), frames.end(), [](const JournalEntry& e) {
                return e.text == "/1?aS";
            });
            QVERIFY(polled != frames.end());
            QCOMPARE(polled->crc, JournalEntry::Crc::right);
            QVERIFY(polled->answered);
        }
        QCOMPARE(bus->snapshot(4)->settings.baud, own_rate);
        QCOMPARE(bus->snapshot(9)->settings.baud, own_rate);
        QVERIFY(window->connected());
        QVERIFY(error_log_records(dir.filePath("app.log")).isEmpty());
    }

    // A node that answers on the address at the user's rate keeps it to
    // itself: the move sends nothing at the other rate.
    void move_refused_onto_a_taken_address() {
        connect_window();
        auto* dialog = new BaudSearchDialog(window.get());
        dialog->set_rates({19200});
        dialog->show();
        // Check mode chosen: one attempt per address, with the CRC.
        dialog->findChild<QComboBox*>("baud_search_mode_combo")->setCurrentIndex(2);
        bus->clear_journal();
        QSignalSpy ended(dialog, &BaudSearchDialog::ended_signal);
        QVERIFY(dialog->start());
        QVERIFY(ended.wait(60000));
        auto* table = dialog->findChild<QTableView*>("baud_search_table");
        QCOMPARE(table->model()->rowCount(), 1);
        QCOMPARE(cell_text(table, 0, 0), QStringLiteral("4"));
        // One attempt per address, and the confirmation of the node found.
        const QList<JournalEntry> searched = bus->journal();
        QCOMPARE(searched.size(), 15 + 1);
        for (const JournalEntry& e : searched)
            QCOMPARE(e.crc, JournalEntry::Crc::right);
        // Not to a rate that is no longer the connection's.
        {
            MainWindowApp::SerialSettings settings = window->serial_settings();
            settings.baudrate = 38400;
            window->set_serial_settings(settings);
        }
        bus->clear_journal();
        click_move(table, 0);
        QCOMPARE(dialog->findChild<QLabel*>("baud_search_status_label")->text(),
                 QStringLiteral("连接的波特率已改变，请重新搜索。"));
        QVERIFY(!dialog->busy());
        {
            MainWindowApp::SerialSettings settings = window->serial_settings();
            settings.baudrate = own_rate;
            window->set_serial_settings(settings);
        }
        settle_tasks(*loop);
        QVERIFY(bus->journal().isEmpty());
        // Meanwhile another node on address 4 has come up at 9600.
        bus->add_node(NodeSetup::parse("4:product=KVX208-Z9"));
        bus->clear_journal();
        QSignalSpy moved(dialog, &BaudSearchDialog::moved_signal);
        press_move(table, 0, Qt::Key_Space);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(moved.wait(20000));
        QCOMPARE(cell_text(table, 0, 3), QStringLiteral("修改失败"));
        QVERIFY(!move_offered(table, 0));
        const QString tip = cell(table, 0, 3).data(Qt::ToolTipRole).toString();
        QVERIFY2(tip.contains("already answers at 9600 baud"), qPrintable(tip));
        QCOMPARE(cell_text(table, 0, 2), QStringLiteral("19200"));
        for (const JournalEntry& e : bus->journal()) {
            QCOMPARE(e.line_baud, own_rate);
            QVERIFY2(!e.text.contains('b'), e.text.constData());
        }
        // No rescan after a refused move: the station list stays as it was.
        QCOMPARE(stations(), QStringList{"KVX208-A1#1"});
    }

    // The counts are the connection's, which the search does not end: they
    // go on through it, counting only what was asked at the user's rate (a
    // node silent at a rate it does not listen at has missed nothing).
    void exchange_counts_survive_the_search() {
        connect_window();
        const auto counts = [this] {
            QList<ExchangeCounters::Counts> all;
            for (int node = 0; node <= ExchangeCounters::max_node_number; ++node)
                all << window->request_service()->exchange_counters().snapshot(node);
            return all;
        };
        QList<ExchangeCounters::Counts> expected = counts();
        QVERIFY(expected[1].exchanges > 0);
        window->on_station_clicked(station_list_of(*window)->item(0));
        auto* label = window->findChild<QLabel*>("status_counters_label");
        QCOMPARE(label->text(), ExchangeCounters::describe(expected[1]));

        bus->clear_journal();
        auto* dialog = new BaudSearchDialog(window.get());
        dialog->set_rates({own_rate, 19200});
        dialog->set_reply_timeout_ms(40);
        dialog->show();
        QSignalSpy ended(dialog, &BaudSearchDialog::ended_signal);
        QVERIFY(dialog->start());
        QVERIFY(ended.wait(60000));
        QCOMPARE(dialog->outcome(), BaudSearchDialog::Outcome::done);
        int foreign = 0;
        for (const JournalEntry& e : bus->journal()) {
            if (e.line_baud != own_rate) {
                ++foreign;
                continue;
            }
            QVERIFY(e.node >= 1 && e.node <= 15);
            ++expected[e.node].exchanges;
            expected[e.node].missing += e.answered ? 0 : 1;
        }
        QVERIFY(foreign > 0);
        QCOMPARE(counts(), expected);
        QTRY_COMPARE(label->text(), ExchangeCounters::describe(expected[1]));

        // And the next exchange adds to them.
        on_worker([](RequestService& service) { service.send_code("/1?aS"); });
        ++expected[1].exchanges;
        QCOMPARE(counts(), expected);
        QVERIFY(error_log_records(dir.filePath("app.log")).isEmpty());
    }

    void cancel_leaves_the_port_at_the_own_rate_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("cancel button") << "button";
        QTest::newRow("escape") << "escape";
        QTest::newRow("close") << "close";
    }

    void cancel_leaves_the_port_at_the_own_rate() {
        QFETCH(QString, how);
        connect_window();
        bus->clear_journal();
        auto* dialog = new BaudSearchDialog(window.get());
        dialog->set_rates({115200, 19200});
        dialog->show();
        // The cancel comes while the port listens at 115200.
        connect(dialog, &BaudSearchDialog::asking_signal, this, [&](int rate, int number) {
            if (rate != 115200 || number != 2)
                return;
            if (how == u"button")
                QTest::mouseClick(dialog->findChild<QPushButton*>("baud_search_cancel_button"),
                                  Qt::LeftButton);
            else if (how == u"escape")
                QTest::keyClick(dialog, Qt::Key_Escape);
            else
                dialog->close();
        });
        QSignalSpy ended(dialog, &BaudSearchDialog::ended_signal);
        QVERIFY(dialog->start());
        QVERIFY(ended.wait(60000));
        QCOMPARE(dialog->outcome(), BaudSearchDialog::Outcome::stopped);
        QCOMPARE(dialog->findChild<QLabel*>("baud_search_status_label")->text(),
                 QStringLiteral("搜索已停止：找到 0 个站点，串口已回到 9600 波特。"));
        QCOMPARE(dialog->isVisible(), how == u"button");

        // Stopped near address 2: the search asked few addresses at 115200
        // and never reached 19200. The simulator reads the line's rate when
        // it takes a frame; a simulator thread starved by a busy machine may
        // take the last frame or two only while the port is being put back to
        // its own rate (a terminal between close and open reads 38400). A
        // search that went on after the cancel would send a dozen more.
        const QList<JournalEntry> journal = bus->journal();
        int at_115200 = 0;
        qsizetype last_at_115200 = -1;
        for (qsizetype i = 0; i < journal.size(); ++i) {
            const int rate = journal[i].line_baud;
            QVERIFY2(rate != 19200, qPrintable(QStringLiteral("frame %1 at 19200 baud").arg(i)));
            if (rate == 115200) {
                ++at_115200;
                last_at_115200 = i;
            }
        }
        for (qsizetype i = 0; i < last_at_115200; ++i)
            QVERIFY2(
                journal[i].line_baud == 115200,
                qPrintable(QStringLiteral("frame %1 at %2 baud").arg(i).arg(journal[i].line_baud)));
        QVERIFY2(journal.size() - 1 - last_at_115200 <= 2,
                 qPrintable(QStringLiteral("%1 frames after the last at 115200")
                                .arg(journal.size() - 1 - last_at_115200)));
        QVERIFY2(at_115200 >= 2 && at_115200 <= 8, qPrintable(QString::number(at_115200)));
        // The port is back at the user's rate and the window still connected.
        bus->clear_journal();
        std::optional<KVX208_version> found;
        on_worker([&](RequestService& service) { found = service.get_version("1"); });
        QVERIFY(found);
        QCOMPARE(found->product_name, QStringLiteral("KVX208-A1"));
        QCOMPARE(bus->journal().last().line_baud, own_rate);
        QVERIFY(window->connected());
        QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::connected);
    }

    // A cancel ends the reply wait under way: with a long wait, the check-mode
    // attempt that would follow the plain one is never sent.
    void cancel_ends_the_reply_wait_under_way() {
        connect_window();
        auto* dialog = new BaudSearchDialog(window.get());
        dialog->set_rates({115200});
        dialog->set_reply_timeout_ms(20000);
        dialog->show();
        bus->clear_journal();
        // Once the first frame is on the line, the tool waits for its reply.
        bus->set_journal_callback([dialog](const JournalEntry&) {
            QMetaObject::invokeMethod(dialog, &BaudSearchDialog::cancel, Qt::QueuedConnection);
        });
        QSignalSpy ended(dialog, &BaudSearchDialog::ended_signal);
        QVERIFY(dialog->start());
        QVERIFY(ended.wait(15000));
        QCOMPARE(dialog->outcome(), BaudSearchDialog::Outcome::stopped);
        const QList<JournalEntry> journal = bus->journal();
        QCOMPARE(journal.size(), 1);
        QCOMPARE(journal.first().text, QByteArray("/1&"));
        QCOMPARE(journal.first().crc, JournalEntry::Crc::none);
        bus->set_journal_callback({});
    }

    // "Stop all" during the search ends it; the stop frame goes out after
    // it, at the user's rate, in the node's check mode.
    void stop_all_ends_the_search_first() {
        connect_window();
        auto* dialog = new BaudSearchDialog(window.get());
        dialog->set_rates({19200, 115200});
        dialog->show();
        connect(dialog, &BaudSearchDialog::asking_signal, this, [&](int rate, int number) {
            if (rate == 19200 && number == 3)
                window->findChild<QAction*>("stop_all_action")->trigger();
        });
        bus->clear_journal();
        QSignalSpy ended(dialog, &BaudSearchDialog::ended_signal);
        QVERIFY(dialog->start());
        QVERIFY(ended.wait(60000));
        QCOMPARE(dialog->outcome(), BaudSearchDialog::Outcome::stopped);
        settle_tasks(*loop);
        const QList<JournalEntry> journal = bus->journal();
        QVERIFY(!journal.isEmpty());
        const JournalEntry& stop = journal.last();
        QCOMPARE(stop.text, QByteArray("/1TR"));
        QCOMPARE(stop.line_baud, own_rate);
        QCOMPARE(stop.crc, JournalEntry::Crc::right);
        QVERIFY(stop.answered);
        for (qsizetype i = 0; i + 1 < journal.size(); ++i) {
            QCOMPARE(journal[i].line_baud, 19200);
            QVERIFY2(journal[i].text.endsWith('&'), journal[i].text.constData());
        }
    }

    // The line vanishing under the search ends it as a failure, and the
    // window shows the connection as lost.
    void lost_line_ends_the_search() {
        connect_window();
        auto* dialog = new BaudSearchDialog(window.get());
        dialog->set_rates({19200, 115200});
        dialog->show();
        connect(dialog, &BaudSearchDialog::asking_signal, this, [&](int rate, int number) {
            if (rate == 115200 && number == 2)
                bus->vanish();
        });
        QSignalSpy ended(dialog, &BaudSearchDialog::ended_signal);
        QVERIFY(dialog->start());
        QVERIFY(ended.wait(60000));
        QCOMPARE(dialog->outcome(), BaudSearchDialog::Outcome::failed);
        const QString status = dialog->findChild<QLabel*>("baud_search_status_label")->text();
        QVERIFY2(status.startsWith(QStringLiteral("搜索失败：")), qPrintable(status));
        QTRY_COMPARE(window->connection_state(), MainWindowApp::ConnectionState::lost);
        QVERIFY(!window->connected());
        QCOMPARE(error_log_records(dir.filePath("app.log")).size(), 1);
        // Node 4, found before, stays listed; nothing can be moved on a lost line.
        auto* table = dialog->findChild<QTableView*>("baud_search_table");
        QCOMPARE(table->model()->rowCount(), 1);
        QVERIFY(move_offered(table, 0));
        QVERIFY(!move_pressable(table, 0));
        // A click on it does nothing: the move is not even refused.
        click_move(table, 0);
        QVERIFY(!dialog->busy());
        QCOMPARE(cell_text(table, 0, 3), QStringLiteral("改为当前波特率"));
        QCOMPARE(dialog->findChild<QLabel*>("baud_search_status_label")->text(), status);
    }

    // The action opens the dialog; the search waits behind the task that
    // holds the line and, cancelled meanwhile, never touches it.
    void waits_behind_a_running_task() {
        connect_window();
        bus->clear_journal();
        auto release = std::make_shared<std::atomic_bool>(false);
        TaskHandle holder = loop->submit([release] {
            while (!*release)
                QThread::msleep(1);
        });
        window->findChild<QAction*>("search_all_bauds_action")->trigger();
        auto* dialog = window->findChild<BaudSearchDialog*>("baud_search_dialog");
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(!dialog->busy());
        // Unknown mode: two attempts per address at fourteen rates.
        QCOMPARE(dialog->findChild<QLabel*>("baud_search_estimate_label")->text(),
                 QStringLiteral("无节点时约需 108 秒。"));
        dialog->findChild<QComboBox*>("baud_search_mode_combo")->setCurrentIndex(1);
        QCOMPARE(dialog->findChild<QLabel*>("baud_search_estimate_label")->text(),
                 QStringLiteral("无节点时约需 52 秒。"));
        dialog->findChild<QComboBox*>("baud_search_mode_combo")->setCurrentIndex(0);
        QTest::mouseClick(dialog->findChild<QPushButton*>("baud_search_start_button"),
                          Qt::LeftButton);
        QVERIFY(dialog->busy());
        QCOMPARE(dialog->findChild<QLabel*>("baud_search_status_label")->text(),
                 QStringLiteral("等待当前操作结束…"));
        QCOMPARE(dialog->outcome(), BaudSearchDialog::Outcome::waiting);
        // A second request shows the same dialog.
        window->findChild<QAction*>("search_all_bauds_action")->trigger();
        QCOMPARE(window->findChildren<BaudSearchDialog*>().size(), 1);
        QTest::keyClick(dialog, Qt::Key_Escape);
        QSignalSpy ended(dialog, &BaudSearchDialog::ended_signal);
        *release = true;
        holder.result();
        QVERIFY(ended.wait(10000));
        QCOMPARE(dialog->outcome(), BaudSearchDialog::Outcome::stopped);
        QVERIFY(bus->journal().isEmpty());
    }
};

QTEST_MAIN(TestBaudSearchDialog)
#include "test_baud_search_dialog.moc"
