// The motor page's parameter files on the simulated bus: export, import,
// compare and copy to other nodes, each against what the nodes hold.
#include "bus_simulator.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "services/param_document.h"
#include "support/gui_helpers.h"
#include "views/copy_to_nodes_dialog.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/status_monitor.h"
#include "views/param_compare_dialog.h"
#include "views/param_file_actions.h"
#include "views/station_info.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSemaphore>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Describes a simulated node with motor 5 fitted. motor5_enabled keeps its default, and a test
// that needs five axes switches it on itself.
NodeSetup node_setup(int address) {
    NodeSetup spec;
    spec.address = address;
    spec.product = QStringLiteral("KVX208-B4");
    spec.motor5_present = true;
    return spec;
}

// Gives an empty string when the file cannot be opened, so a missing file and an empty one look
// the same to a caller.
QString read_text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Each test drives the real window through clicks and actions, while the requests run on the
// loop's thread and reach a simulated bus. A test first opens a bus, then calls pick(), then
// triggers an action. It waits for a log line, a table entry or a node value, and then checks the
// bus snapshot and the journal. The loop and the folder serve the whole run; the window and the
// bus are made anew for each test, so no node setting or log line carries over.
class TestParamFileActions : public QObject {
    Q_OBJECT

private:
    // Handed both to the loop at its start and to each window made in init(), so they share one
    // flag.
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    std::unique_ptr<AsyncLoop> loop;
    // One folder for all tests, so files stay there from test to test. Give a new test its own
    // file name, or truncate the file as the bad-file import does.
    QTemporaryDir dir;
    std::unique_ptr<BusSimulator> bus;
    // Reset in cleanup() while the loop still runs. Declared after the loop and the bus, it would
    // also be destroyed before them.
    std::unique_ptr<MainWindowApp> window;
    // Borrowed from the window and set again in init(); not valid once the window is reset.
    MotorControlWindow* page = nullptr;
    // Found among the page's children by pick(), so a test must call pick() before using it or
    // copy_dialog_with().
    ParamFileActions* actions = nullptr;

    void settle() { settle_tasks(*loop); }

    QStringList log_lines() const { return shown_log_lines(*window); }

    // Looks for a part of a line, so a path or a few words are enough. Tests poll it with
    // QTRY_VERIFY to learn that a queued job has ended.
    bool logged(const QString& part) const {
        for (const QString& line : log_lines()) {
            if (line.contains(part))
                return true;
        }
        return false;
    }

    // The journal's frames since pick() last emptied it. An empty list therefore means that
    // nothing went on the line after the page's own read.
    QList<QByteArray> sent() const {
        QList<QByteArray> frames;
        for (const JournalEntry& entry : bus->journal())
            frames << entry.text;
        return frames;
    }

    // A bus with these nodes, the line open, and the stations listed as a
    // scan lists them; `absent` are listed but not on the line.
    void open_bus(const QList<int>& nodes, const QList<int>& absent = {}) {
        QList<NodeSetup> setups;
        for (const int address : nodes)
            setups << node_setup(address);
        open_bus_with(setups, absent);
    }

    // Only the nodes in `setups` exist on the simulator. The addresses in `absent` get a list
    // entry and nothing else, so a request to them goes unanswered.
    void open_bus_with(const QList<NodeSetup>& setups, const QList<int>& absent = {}) {
        QList<int> nodes;
        bus = std::make_unique<BusSimulator>();
        for (const NodeSetup& spec : setups) {
            bus->add_node(spec);
            nodes << spec.address;
        }
        // The simulator is started first because the connection below needs its device path.
        bus->start();
        const QString path = bus->device_path();
        // The line is opened on the loop's thread, and result() blocks until that is done, so the
        // window adopts a line that is already open.
        loop->submit([this, path] {
                window->request_service()->connect_serial(path, 9600, QStringLiteral("N"), 8, 1.0);
            })
            .result();
        window->adopt_open_line();
        QList<int> listed = nodes + absent;
        // Puts absent nodes in their place by address: nodes 1, 2, 3 and absent 5 give the rows 1,
        // 2, 3, 5. The copy tests rely on the last row being handled last.
        std::sort(listed.begin(), listed.end());
        for (const int address : listed) {
            // 48 is the character code of "0", so address 5 becomes "5". This gives a digit for 0
            // to 9 only; address 10 would become ":".
            const QString node = QString(QChar(48 + address));
            // The list widget takes ownership of the item, so nothing here deletes it.
            station_list_of(*window)->addItem(new StationInfo(
                KVX208_version{node, "KVX208-B4", "KVX208-B4 V2 0 4", "2024", false}));
        }
    }

    // Picks a listed node on the motor page with the monitor off and waits
    // for the page's read; the journal and the log emptied.
    void pick(const QString& node) {
        QListWidget* list = station_list_of(*window);
        for (int row = 0; row < list->count(); ++row) {
            // The cast holds because open_bus_with() fills the list with StationInfo items alone.
            if (static_cast<StationInfo*>(list->item(row))->version_info.node_id != node)
                continue;
            // A real click on the row, at its place in the viewport, so the window must already be
            // shown; init() waits for that.
            const QRect rect = list->visualItemRect(list->item(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        }
        // The page's widgets must exist before the monitor's box can be looked up.
        page->ensure_built();
        // Switched off before the page is opened, so that the monitor's polling does not add
        // frames to the journal that the tests examine.
        page->findChild<QCheckBox*>(QStringLiteral("port_status_monitor"))->setChecked(false);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        // The read button comes back when the page's read has ended, with values or, for a silent
        // node, without. A check that fails in here returns from pick() alone; the calling test
        // goes on.
        QTRY_VERIFY(page->findChild<QPushButton*>(QStringLiteral("read_btn"))->isEnabled());
        actions = page->findChild<ParamFileActions*>(QStringLiteral("param_file_actions"));
        QVERIFY(actions);
        // Lets queued work finish before the journal and the log are emptied; otherwise late
        // frames of the page's read would count as the test's own.
        settle();
        bus->clear_journal();
        window->clear_log_viewer();
    }

    // Sends a frame past the page, so the node's value changes while the fields keep the old one.
    // Waiting for the result makes the change complete before the next step.
    void send(const QString& frame) {
        loop->submit([this, frame] { window->request_service()->send_code(frame); }).result();
    }

    // Runs a menu action by its object name, without opening a menu. A misspelt name fails the
    // check here.
    void trigger(const char* action) {
        auto* a = page->findChild<QAction*>(QString::fromLatin1(action));
        QVERIFY(a);
        a->trigger();
    }

    // The same field names occur on every axis tab, so the search starts from the tab. `axis`
    // counts from 1 and its tab must exist, as the result is used unchecked.
    QLineEdit* field(int axis, const char* name) const {
        return page->findChild<QWidget*>(QStringLiteral("motor_tab_%1").arg(axis))
            ->findChild<QLineEdit*>(QString::fromLatin1(name));
    }

    QString header() const {
        return page->findChild<QLabel*>(QStringLiteral("node_header"))->text();
    }

    // Types key by key as a user would, so the edit's validator and its textEdited signal take
    // part. Selecting the old text first makes the typing replace it.
    void type_into(QLineEdit* edit, const QString& text) {
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }

    // The copy dialog's table row of `node`.
    int copy_row(QTableWidget* table, const QString& node) const {
        for (int r = 0; r < table->rowCount(); ++r) {
            if (table->item(r, 0)->data(Qt::UserRole).toString() == node)
                return r;
        }
        return -1;
    }

    // Reads the result stored with the row's second column, not its shown text. -1 means no result
    // yet, which lets a test poll from the start. The node must be in the table, since copy_row()
    // gives -1 for an unknown one and there is no such row.
    int outcome(QTableWidget* table, const QString& node) const {
        const QVariant v = table->item(copy_row(table, node), 1)->data(Qt::UserRole);
        return v.isValid() ? v.toInt() : -1;
    }

    // Opens the copy dialog and checks these nodes.
    QTableWidget* copy_dialog_with(const QStringList& nodes) {
        // The dialog is looked up as soon as the action returns, so opening it must not block.
        trigger("copy_params_action");
        CopyToNodesDialog* dialog = actions->copy_dialog();
        if (!dialog)
            return nullptr;
        auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("copy_nodes_table"));
        for (const QString& node : nodes)
            table->item(copy_row(table, node), 0)->setCheckState(Qt::Checked);
        return table;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // Started once for the run, as init() hands this same loop to each new window.
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
    }

    void init() {
        // The log is opened before the window is built and closed after the window is gone, so it
        // covers the window's whole life.
        QVERIFY(ErrorLog::open(dir.filePath("app.log")));
        window = make_test_window(loop.get(), running);
        page = window->motor_control_page();
        window->show();
        // Mouse clicks need a window that is on screen; without this wait the first click could
        // come too early.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // Takes things down from the user's side to the bus: leave the page, wait until its monitor
    // has no pollers, wind down and delete the window, let the loop finish, and only then remove
    // the bus. Removing the bus earlier would leave running requests without a line.
    void cleanup() {
        window->switch_window(0);
        QTRY_COMPARE(page->status_monitor()->pollers(), 0);
        if (window)
            wind_down(*window, *loop);
        window.reset();
        settle();
        bus.reset();
        ErrorLog::close();
    }

    void cleanupTestCase() { loop->stop(); }

    // The file holds what the node holds now, not what the fields show.
    void export_reads_the_node_fresh() {
        open_bus({1});
        pick(QStringLiteral("1"));
        // Changes axis 2 from 1000 to 777 after the page has read it, so the node and the page's
        // fields now disagree.
        send(QStringLiteral("/1aM2V777R"));
        const QString path = dir.filePath("node1.json");
        actions->set_next_path(path);
        trigger("export_params_action");
        // The log line that names the path marks the end of the export; before it, the file may
        // not exist yet.
        QTRY_VERIFY(logged(path));
        const ParamDocument doc = ParamDocument::read_file(path);
        const NodeSnapshot node = *bus->snapshot(1);
        // Motor 5 is fitted but not switched on by node_setup(), so the document has four axes.
        QCOMPARE(doc.motor_params.size(), 4);
        for (const MotorParam& p : doc.motor_params) {
            // Motor numbers count from 1 and the axes array from 0: motor 2 is axes[1].
            const AxisParams& axis = node.settings.axes[p.motor_number - 1];
            QCOMPARE(p.max_speed, axis.max_speed);
            QCOMPARE(p.work_current_ratio, axis.work_current_ratio);
            QCOMPARE(p.microstep, axis.microstep);
            QCOMPARE(p.acceleration, axis.acceleration);
        }
        QCOMPARE(doc.motor_params[1].max_speed, 777);
        // The page's fields were not touched by the export's read.
        QCOMPARE(field(2, "max_speed")->text(), QStringLiteral("1000"));
        // kvx208ctl's format: what the node does not report is left out.
        QVERIFY(!read_text(path).contains("retry_times"));
    }

    // A read that fails saves nothing: an earlier file stays as it was.
    void export_of_a_silent_node_saves_nothing() {
        open_bus({1}, {5});
        pick(QStringLiteral("5"));
        const QString path = dir.filePath("old.json");
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("old");
        }
        // The path is given before every file action in these tests, even when the same file is
        // used again.
        actions->set_next_path(path);
        trigger("export_params_action");
        QTRY_VERIFY(logged(QStringLiteral("未保存")));
        QCOMPARE(read_text(path), QStringLiteral("old"));
        // The pattern also finds hidden names that begin with old.json, so a temporary file left
        // behind by the failed save would make the count 2.
        QCOMPARE(QDir(dir.path()).entryList({"old.json*"}, QDir::Files | QDir::Hidden).size(), 1);
    }

    void compare_lists_what_changed_on_the_node() {
        open_bus({1});
        pick(QStringLiteral("1"));
        const QString path = dir.filePath("compare.json");
        actions->set_next_path(path);
        trigger("export_params_action");
        QTRY_VERIFY(logged(path));

        actions->set_next_path(path);
        trigger("compare_params_action");
        QTRY_VERIFY(actions->compare_dialog() && actions->compare_dialog()->isVisible());
        ParamCompareDialog* dialog = actions->compare_dialog();
        auto* table = dialog->findChild<QTableWidget*>(QStringLiteral("param_compare_table"));
        auto* summary = dialog->findChild<QLabel*>(QStringLiteral("param_compare_summary"));
        // The node has not changed since its export, so a fresh comparison must come out empty.
        QCOMPARE(table->rowCount(), 0);
        QCOMPARE(summary->text(), QStringLiteral("没有差别。"));

        send(QStringLiteral("/1aM2V777R"));
        window->clear_log_viewer();
        actions->set_next_path(path);
        trigger("compare_params_action");
        // The table found after the first comparison is polled again here, so the second
        // comparison has to refill the same dialog rather than make a new one.
        QTRY_COMPARE(table->rowCount(), 1);
        const QStringList row{table->item(0, 0)->text(), table->item(0, 1)->text(),
                              table->item(0, 2)->text(), table->item(0, 3)->text()};
        // The node's value comes before the file's: 777 was just sent to the node, and 1000 is
        // what the export saved.
        QCOMPARE(row, (QStringList{"轴2", "最大速度", "777", "1000"}));
        QCOMPARE(summary->text(), QStringLiteral("1 处差别。"));
    }

    // A node that does not answer is not "equal": no table, and the log says so.
    void compare_with_a_silent_node_shows_no_table() {
        open_bus({1}, {5});
        pick(QStringLiteral("1"));
        const QString path = dir.filePath("one.json");
        actions->set_next_path(path);
        trigger("export_params_action");
        QTRY_VERIFY(logged(path));
        // The file now holds node 1's values while the page stands on node 5, which is listed but
        // silent.
        pick(QStringLiteral("5"));
        actions->set_next_path(path);
        trigger("compare_params_action");
        QTRY_VERIFY(logged(QStringLiteral("未比较")));
        // Lets the remaining work finish, so a dialog that opened late would still be caught by
        // the next check.
        settle();
        QVERIFY(!actions->compare_dialog());
    }

    // The fields show the file for review; nothing goes on the line until
    // "写所有轴参数", and the file's positions are not sent.
    void import_fills_the_fields_and_sends_nothing() {
        open_bus({1});
        pick(QStringLiteral("1"));
        ParamDocument doc;
        // The values differ from axis to axis, so a mix-up shows: axis 3 gets a maximum speed of
        // 900 + 3 = 903, and axis 1 a working current of 60 + 1 = 61.
        for (int axis = 1; axis <= 4; ++axis) {
            MotorParam p;
            p.motor_number = axis;
            p.work_current_ratio = 60 + axis;
            p.idle_current_ratio = 30;
            p.microstep = 8;
            p.motor_position = 5555;
            p.start_speed = 120;
            p.stop_speed = 110;
            p.max_speed = 900 + axis;
            p.acceleration = 12;
            doc.motor_params << p;
        }
        const QString path = dir.filePath("import.json");
        doc.save(path);
        actions->set_next_path(path);
        trigger("import_params_action");
        settle();
        QCOMPARE(field(3, "max_speed")->text(), QStringLiteral("903"));
        QCOMPARE(field(1, "work_current_ratio")->text(), QStringLiteral("61"));
        QCOMPARE(field(1, "motor_position")->text(), QStringLiteral("5555"));
        QCOMPARE(page->findChild<QWidget*>(QStringLiteral("motor_tab_2"))
                     ->findChild<QComboBox*>(QStringLiteral("microstep"))
                     ->currentText(),
                 QStringLiteral("8"));
        // The header names the file, which tells the user that the fields no longer come from the
        // node.
        QVERIFY2(header().contains(QStringLiteral("import.json")), qPrintable(header()));
        QVERIFY(sent().isEmpty());

        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("write_btn")),
                          Qt::LeftButton);
        // axes[2] is axis 3. Its new speed shows that the write is under way; settle() then waits
        // for the rest before the other values are compared.
        QTRY_COMPARE(bus->snapshot(1)->settings.axes[2].max_speed, 903);
        settle();
        QCOMPARE(bus->snapshot(1)->settings.axes[0].work_current_ratio, 61);
        // The file and the fields say 5555 for axis 1, yet the node stays at 0: writing all axes
        // leaves positions out.
        QCOMPARE(bus->snapshot(1)->position(1), 0);
        for (const QByteArray& frame : sent())
            QVERIFY2(!frame.contains('z'), frame.constData());
    }

    void import_of_a_bad_file_changes_nothing_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("why");
        // The text breaks off inside the array, so it already fails as JSON, before any field is
        // looked at.
        QTest::newRow("not JSON") << QByteArray("{\"motor_params\": [") << QString();
        // Both entries are complete and have plain values, so the repeated motor number is the one
        // thing to refuse.
        QTest::newRow("axis twice")
            << QByteArray(R"({"motor_params": [)"
                          R"({"motor_number": 1, "work_current_ratio": 1, "idle_current_ratio": 1,)"
                          R"( "microstep": 8, "motor_position": 0, "start_speed": 1,)"
                          R"( "stop_speed": 1, "max_speed": 1, "acceleration": 1},)"
                          R"({"motor_number": 1, "work_current_ratio": 1, "idle_current_ratio": 1,)"
                          R"( "microstep": 8, "motor_position": 0, "start_speed": 1,)"
                          R"( "stop_speed": 1, "max_speed": 1, "acceleration": 1}]})")
            << QStringLiteral("axis 1 is given twice");
        // A ratio of 1.5 must be refused, not rounded to a whole number.
        QTest::newRow("fraction")
            << QByteArray(
                   R"({"motor_params": [)"
                   R"({"motor_number": 1, "work_current_ratio": 1.5, "idle_current_ratio": 1,)"
                   R"( "microstep": 8, "motor_position": 0, "start_speed": 1,)"
                   R"( "stop_speed": 1, "max_speed": 1, "acceleration": 1}]})")
            << QStringLiteral("whole number");
    }

    // A refused file has to leave no trace: the field and the header are noted before the import
    // and compared afterwards, and nothing may go on the line.
    void import_of_a_bad_file_changes_nothing() {
        QFETCH(QByteArray, content);
        QFETCH(QString, why);
        open_bus({1});
        pick(QStringLiteral("1"));
        const QString before = field(1, "max_speed")->text();
        const QString header_before = header();
        const QString path = dir.filePath("bad.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // Closing writes the buffered content to disk; the import opens the file by its path and
        // would otherwise find it incomplete.
        file.close();
        actions->set_next_path(path);
        trigger("import_params_action");
        settle();
        QVERIFY(logged(QStringLiteral("导入参数失败")));
        QVERIFY(logged(why));
        QCOMPARE(field(1, "max_speed")->text(), before);
        QCOMPARE(header(), header_before);
        QVERIFY(sent().isEmpty());
    }

    // Two nodes get the fields and hold them afterwards; a listed node that
    // does not answer is failed and gets no write frame. Positions go only
    // when asked.
    void copy_to_nodes_reads_back_data() {
        QTest::addColumn<bool>("positions");
        QTest::newRow("without positions") << false;
        QTest::newRow("with positions") << true;
    }

    void copy_to_nodes_reads_back() {
        QFETCH(bool, positions);
        open_bus({1, 2, 3}, {5});
        pick(QStringLiteral("1"));
        // The edits stay in the fields and are not written to node 1, so the copy must take its
        // values from the page and not from the source node.
        type_into(field(1, "max_speed"), QStringLiteral("1234"));
        type_into(field(4, "acceleration_factor"), QStringLiteral("7"));
        type_into(field(2, "motor_position"), QStringLiteral("4321"));
        QTableWidget* table = copy_dialog_with({"2", "3", "5"});
        QVERIFY(table);
        CopyToNodesDialog* dialog = actions->copy_dialog();
        auto* box = dialog->findChild<QCheckBox*>(QStringLiteral("copy_positions_box"));
        // Positions are left out unless the user ticks the box, so it must start unticked.
        QVERIFY(!box->isChecked());
        box->setChecked(positions);
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("copy_start_button")),
                          Qt::LeftButton);
        using Outcome = CopyToNodesDialog::Outcome;
        // Node 5 is the last row, so once it has failed, nodes 2 and 3 can be compared without
        // waiting. The long limit leaves room for a node that does not answer.
        QTRY_COMPARE_WITH_TIMEOUT(outcome(table, "5"), int(Outcome::failed), 20000);
        QCOMPARE(outcome(table, "2"), int(Outcome::verified));
        QCOMPARE(outcome(table, "3"), int(Outcome::verified));
        QTRY_VERIFY(
            dialog->findChild<QPushButton*>(QStringLiteral("copy_start_button"))->isEnabled());
        for (const int node : {2, 3}) {
            const NodeSnapshot s = *bus->snapshot(node);
            QCOMPARE(s.settings.axes[0].max_speed, 1234);
            QCOMPARE(s.settings.axes[3].acceleration, 7);
            // position() counts axes from 1, unlike axes[]: position(2) is the axis whose field
            // was set to 4321. Without the box it stays 0.
            QCOMPARE(s.position(2), positions ? 4321 : 0);
        }
        // The copy does not write to its source: node 1 keeps 1000 although its page shows 1234.
        QCOMPARE(bus->snapshot(1)->settings.axes[0].max_speed, 1000);
        // Node 5 was asked, never written.
        QList<QByteArray> to_5;
        for (const QByteArray& frame : sent()) {
            if (frame.startsWith("/5"))
                to_5 << frame;
        }
        // The list must match exactly: one question, not repeated, and no write after it.
        QCOMPARE(to_5, QList<QByteArray>{"/5?aN"});
        // The result names the question that got no answer, so the user can see at which step the
        // node failed.
        QVERIFY(table->item(copy_row(table, "5"), 1)->text().contains("?aN"));
    }

    // Five axes from a node with motor 5 on: a node without motor 5 gets
    // axes 1 to 4, read back, and its result says axis 5 was left out.
    void copy_leaves_axis_5_out_of_a_node_without_motor_5() {
        NodeSetup source = node_setup(1);
        // With motor 5 on, the page has a fifth axis to copy; the check after pick() makes sure of
        // it.
        source.motor5_enabled = true;
        NodeSetup four_axes = node_setup(2);
        four_axes.motor5_present = false;
        open_bus_with({source, four_axes, node_setup(3)});
        pick(QStringLiteral("1"));
        QVERIFY(page->motor5_enabled());
        type_into(field(1, "max_speed"), QStringLiteral("1234"));
        // A value no node holds, so it would show at once if axis 5 were written somewhere.
        type_into(field(5, "max_speed"), QStringLiteral("555"));
        QTableWidget* table = copy_dialog_with({"2", "3"});
        QTest::mouseClick(
            actions->copy_dialog()->findChild<QPushButton*>(QStringLiteral("copy_start_button")),
            Qt::LeftButton);
        using Outcome = CopyToNodesDialog::Outcome;
        // Node 3 has motor 5, switched off: axis 5 is left out there too.
        QTRY_COMPARE(outcome(table, "3"), int(Outcome::verified));
        QCOMPARE(outcome(table, "2"), int(Outcome::verified));
        for (const QString node : {"2", "3"}) {
            QVERIFY(table->item(copy_row(table, node), 1)
                        ->text()
                        .contains(QStringLiteral("轴5未写入")));
            QCOMPARE(bus->snapshot(node.toInt())->settings.axes[0].max_speed, 1234);
        }
        // axes[4] is axis 5, which keeps 1000 and not the 555 typed on the page.
        QCOMPARE(bus->snapshot(3)->settings.axes[4].max_speed, 1000);
        for (const QByteArray& frame : sent())
            QVERIFY2(!frame.contains("aM5m"), frame.constData());
    }

    // Stopped before it reached the line, by the dialog or by "Stop all":
    // every node says so, none is written.
    void copy_stopped_writes_nothing_data() {
        QTest::addColumn<bool>("stop_all");
        QTest::newRow("dialog's stop") << false;
        QTest::newRow("Stop all") << true;
    }

    void copy_stopped_writes_nothing() {
        QFETCH(bool, stop_all);
        open_bus({1, 2, 3});
        pick(QStringLiteral("1"));
        type_into(field(1, "max_speed"), QStringLiteral("1234"));
        QTableWidget* table = copy_dialog_with({"2", "3"});
        CopyToNodesDialog* dialog = actions->copy_dialog();
        // The worker is held, so the copy waits in the queue.
        QSemaphore hold;
        // The job blocks the worker until hold.release(), so the stop is certain to come before
        // the copy starts. `hold` is captured by reference and must outlive the job.
        loop->submit([&hold] { hold.acquire(); });
        QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("copy_start_button")),
                          Qt::LeftButton);
        if (stop_all)
            window->findChild<QAction*>(QStringLiteral("stop_all_action"))->trigger();
        else
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("copy_stop_button")),
                              Qt::LeftButton);
        // Released only after the stop was requested; the other way round, the copy might already
        // have sent its first frames.
        hold.release();
        using Outcome = CopyToNodesDialog::Outcome;
        QTRY_COMPARE(outcome(table, "3"), int(Outcome::stopped));
        QCOMPARE(outcome(table, "2"), int(Outcome::stopped));
        settle();
        // Neither the copy's first question nor the typed speed may appear. Other frames are let
        // through here.
        for (const QByteArray& frame : sent())
            QVERIFY2(!frame.contains("?aN") && !frame.contains("V1234"), frame.constData());
        QCOMPARE(bus->snapshot(2)->settings.axes[0].max_speed, 1000);
        QVERIFY(logged(QStringLiteral("已停止")));
    }

    // A page that does not hold its node's values copies nothing.
    void copy_needs_the_nodes_values() {
        open_bus({1, 2}, {5});
        pick(QStringLiteral("5"));
        QTableWidget* table = copy_dialog_with({"2"});
        QTest::mouseClick(
            actions->copy_dialog()->findChild<QPushButton*>(QStringLiteral("copy_start_button")),
            Qt::LeftButton);
        // Node 2 is on the line and would answer. It fails because the page stands on silent node
        // 5 and has no values to give.
        QTRY_COMPARE(outcome(table, "2"), int(CopyToNodesDialog::Outcome::failed));
        settle();
        QVERIFY(sent().isEmpty());
        QVERIFY(logged(QStringLiteral("读取节点参数后再写入。")));
    }
};

// Makes a QApplication, which the widgets need, and runs the slots. The moc include after it is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestParamFileActions)
#include "test_param_file_actions.moc"
