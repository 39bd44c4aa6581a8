// The offline programming page inside the main window: the program table and
// its editors, command set files through the page's dialogs, and program
// transfer against the in-process bus simulator.
#include "bus_simulator.h"
#include "services/app_paths.h"
#include "services/async_loop.h"
#include "services/command_set_file.h"
#include "services/error_log.h"
#include "services/errors.h"
#include "services/stop_point.h"
#include "support/gui_helpers.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/offline_program_window.h"
#include "views/program_table_model.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QLabel>
#include <QProgressDialog>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QAccessible>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>
#include <semaphore>

namespace {

// The number defaults to 0 because most inputs take their place from the list they stand in.
// table_steps() numbers steps by row, so lists compared with it pass the number explicitly.
OfflineCmd step(const QString& cmd, int option, int value, int number = 0) {
    OfflineCmd s;
    s.number = number;
    s.cmd = cmd;
    s.option = option;
    s.value = value;
    return s;
}

// The 32-bit form of a step as the frames carry it: value from bit 16 up, option from bit 8,
// command letter at the bottom. For step("A", 1, 1000) that is 1000 * 65536 + 1 * 256 + 65 =
// 65536321. The command must not be empty, and nothing is masked: an option above 255 would run
// into the value bits.
quint32 word(const OfflineCmd& s) {
    return (quint32(s.value) << 16) | (quint32(s.option) << 8) | s.cmd[0].unicode();
}

// A file that cannot be opened yields a marker text instead of empty bytes, so a comparison fails
// with a readable reason. The marker's 9 bytes also fit none of the file sizes the tests expect.
QByteArray file_bytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed QVERIFY returns from this helper only and marks the test as failed; the caller's next
// line still runs. The file is flushed and closed when `file` goes out of scope, so the bytes are
// on disk when the helper returns.
void put_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// A program that uses every editor: number, single axis, axis set, axis and
// number, and a step whose range follows the program's length.
const QList<OfflineCmd> every_editor = {step("A", 1, 1000), step("Z", 0, 2), step("Z", 1, 5),
                                        step("W", 3, 519), step("J", 0, 1)};

} // namespace

// Qt Test runs each private slot as a test, once per row of the slot of the same name ending in
// _data where there is one. The worker loop, the folder and the modal watch last for the whole
// class; window, page and bus belong to one test. Most tests drive the page by clicks or by its
// row methods, then check it from three sides: the table, the frames the simulator journaled, and
// the log and error log.
class TestOfflineProgramWindow : public QObject {
    Q_OBJECT

    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    // One worker for all tests, started in initTestCase() and stopped in cleanupTestCase(). Each
    // window gets the raw pointer, so the loop has to outlive the windows.
    std::unique_ptr<AsyncLoop> loop;
    // Shared by all tests of the class, so a file written by one is still there for the next. It
    // also holds app.log, which init() opens and error_records() reads.
    QTemporaryDir dir;
    // Made anew by init() for each test and destroyed by cleanup().
    std::unique_ptr<MainWindowApp> window;
    // Borrowed from `window`, where it sits in the page stack. It is valid only from init() until
    // cleanup() resets the window.
    OfflineProgramWindow* page = nullptr;
    // Null until a test calls open_bus(); frames() and preload_node() need it.
    std::unique_ptr<BusSimulator> bus;
    // Runs on the next modal widget; a question box is answered Yes.
    std::function<void(QWidget*)> on_modal;
    // Answers the next message box when set; otherwise a box is answered Yes.
    std::function<void(QMessageBox*)> on_box;
    // Message boxes seen since init().
    int boxes_seen = 0;
    // A modal dialog keeps the test function waiting in a nested event loop. This timer still
    // fires there, which is how a dialog gets answered at all.
    QTimer modal_watch;

    QTableView* table() const { return page->findChild<QTableView*>(QStringLiteral("table")); }

    QModelIndex cell_index(int row, int column) const {
        return table()->model()->index(row, column);
    }

    QString cell(int row, int column) const { return cell_index(row, column).data().toString(); }

    int row_count() const { return table()->model()->rowCount(); }

    // Gives -1 when the table has no current cell, since an invalid index reports row -1.
    int current_row() const { return table()->currentIndex().row(); }

    // Row -1 has no valid index, so it leaves the table without a current cell;
    // row_operations_without_effect() relies on this.
    void set_current_row(int row) { table()->setCurrentIndex(cell_index(row, 0)); }

    QStringList log_lines() const { return shown_log_lines(*window); }

    QStringList error_records() const { return error_log_records(dir.filePath("app.log")); }

    void settle() { settle_tasks(*loop); }

    // The row as the user sees it: number, command, option, data, range,
    // description.
    QStringList row_view(int row) const {
        // The list index equals the column, so the tests slice it: mid(2, 3) is option, data and
        // range.
        QStringList texts;
        for (int column = 0; column < 6; ++column)
            texts << cell(row, column);
        return texts;
    }

    // The cell's editor, opened as the user does: the cell made current,
    // then F2.
    QWidget* open_editor(int row, int column) {
        const QModelIndex index = cell_index(row, column);
        table()->setCurrentIndex(index);
        // The cell may already hold an open editor from an earlier call. F2 is sent only when
        // there is none, so repeated calls return the same widget with its text intact.
        if (!table()->indexWidget(index))
            QTest::keyClick(table(), Qt::Key_F2);
        // Null for a cell that opens no editor. Making another cell current commits and closes
        // this one, so a caller should not keep the pointer across a call for a different cell.
        return table()->indexWidget(index);
    }

    QComboBox* selector(int row, int column) {
        return qobject_cast<QComboBox*>(open_editor(row, column));
    }

    // Picks `text` in the command or option drop-down of `row`.
    void choose(int row, int column, const QString& text) {
        QComboBox* combo = selector(row, column);
        QVERIFY(combo);
        // findText() compares the whole text with case and gives -1 when nothing matches; the
        // check below then prints the entry that was looked for.
        const int found = combo->findText(text);
        QVERIFY2(found >= 0, qPrintable(text));
        // A combo box emits its change signal only if the index differs, so choosing the entry
        // already shown does not count as a new choice.
        combo->setCurrentIndex(found);
    }

    // Takes the rows as the page captures them and converts each with step_of(), numbered from 0
    // by position. step_of() throws UsageError for an entry that is no value, so this suits only
    // tables whose entries are all valid.
    QList<OfflineCmd> table_steps() const {
        QList<OfflineCmd> steps;
        const auto rows = page->capture_rows();
        for (int r = 0; r < rows.size(); ++r)
            steps << OfflineProgramWindow::step_of(rows[r], r);
        return steps;
    }

    // Appends to what the table holds and ignores the number in each step. A step the catalogue
    // does not know adds no row, so the table can end up shorter than the list.
    void fill(const QList<OfflineCmd>& steps) {
        for (const OfflineCmd& s : steps)
            page->fill_row_by_value(s.cmd, s.option, s.value);
    }

    // The plain number editor is itself the line edit, while the axis-and-number editor holds one
    // as a child. findChild() looks at descendants only, hence the cast first. Null when the cell
    // has no editor or the editor has no line edit.
    QLineEdit* entry_of(int row) {
        QWidget* editor = open_editor(row, ProgramTableModel::data_column);
        if (auto* entry = qobject_cast<QLineEdit*>(editor))
            return entry;
        return editor ? editor->findChild<QLineEdit*>() : nullptr;
    }

    // Clicks a button whose file dialog then returns `path`.
    void through_file_dialog(QPushButton* button, const QString& path) {
        // Captured by reference, which works because the click below comes back only after the
        // dialog has closed. It stays false if no dialog opened or if a check inside the lambda
        // returned early, so the final check catches both.
        bool answered = false;
        on_modal = [&answered, path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            QVERIFY(dialog);
            QCOMPARE(dialog->nameFilters(),
                     QStringList{QStringLiteral("KVX208 command set files (*.mcmds)")});
            // Typed rather than selected: a selection is undone when the
            // dialog's folder finishes loading.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            QVERIFY(name);
            // The full path goes in, so the result does not depend on the folder the dialog opened
            // in.
            name->setText(path);
            // QFileDialog declares accept() protected, but QDialog's is public and virtual. The
            // cast gets past the access rule and still runs QFileDialog's own version, which works
            // out the chosen file.
            static_cast<QDialog*>(dialog)->accept(); // through the public slot
            answered = true;
        };
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(answered);
    }

    QCheckBox* execute_checkbox() const {
        return page->findChild<QCheckBox*>(QStringLiteral("execute_checkbox"));
    }

    // The progress dialog of the most recent write, null when there is none.
    QProgressDialog* progress_dialog() const {
        // Children keep their order of creation: the newest comes last.
        const QList<QProgressDialog*> dialogs = page->findChildren<QProgressDialog*>(
            QStringLiteral("write_buff_progress_dialog"), Qt::FindDirectChildrenOnly);
        return dialogs.isEmpty() ? nullptr : dialogs.last();
    }

    QPushButton* button(const char* name) const {
        return page->findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Opens the simulated line on the worker, as a connect does, without the
    // scan that follows it in the main window.
    void open_bus(const QStringList& specs = {"1:product=KVX208-B4"},
                  const BusSimulator::Options& options = {}) {
        // Replaces the simulator of an earlier call in the same test.
        bus = std::make_unique<BusSimulator>(options);
        for (const QString& spec : specs)
            bus->add_node(NodeSetup::parse(spec));
        // The nodes are in place before the line starts, and the device path is asked for only
        // afterwards.
        bus->start();
        RequestService* service = window->request_service();
        const QString path = bus->device_path();
        // Service calls belong on the worker. Pointer and path are captured by value, and waiting
        // for the result makes sure the line is open before the test clicks anything.
        loop->submit([service, path] { service->connect_serial(path, 9600, "N", 8, 1.0); })
            .result();
        // Stands in for choosing a station. With no node set the page sends nothing and only logs
        // a request to choose one, as without_node_nothing_is_sent() shows.
        page->node_id.set(QStringLiteral("1"));
    }

    // The journaled texts in the order they went out. Whether a frame was answered is left out
    // here; tests that need it read the journal entry itself.
    QByteArrayList frames() const {
        QByteArrayList texts;
        for (const JournalEntry& entry : bus->journal())
            texts << entry.text;
        return texts;
    }

    // Writes `steps` into node 1's buffer through the facade.
    void preload_node(const QList<OfflineCmd>& steps) {
        RequestService* service = window->request_service();
        loop->submit([service, steps] {
                // The count goes first, then the steps, the same order in which the page writes a
                // program.
                service->write_offline_cmd_num(QStringLiteral("1"), int(steps.size()));
                for (int i = 0; i < steps.size(); ++i) {
                    OfflineCmd s = steps[i];
                    // The position in the list decides the number, whatever the caller put in the
                    // step, so lists built with step() need no numbers.
                    s.number = i;
                    service->write_offline_cmd_to_buffer(QStringLiteral("1"), s);
                }
            })
            .result();
        // The preparation must not show up in the test's expectations: frames() afterwards holds
        // only what the page sent.
        bus->clear_journal();
    }

    // The failure the status bar shows last.
    QString failure_line() const {
        // The label keeps the last line of either kind, so tests also compare success lines with
        // this.
        auto* label = window->findChild<QLabel*>(QStringLiteral("status_message_label"));
        return label ? label->text() : QString();
    }

    // A program of `count` steps ending in "End of program".
    static QList<OfflineCmd> program(int count) {
        // `count` includes the End step: program(6) is five "A" steps with options 1, 2, 3, 4, 1
        // and values 100 to 104, then "E". The running values make all words different, so a word
        // in the wrong place shows. A count of 0 still gives the End step.
        QList<OfflineCmd> steps;
        for (int i = 0; i + 1 < count; ++i)
            steps << step("A", 1 + i % 4, 100 + i);
        steps << step("E", 0, 0);
        return steps;
    }

    // The frame that stores one step in node 1, with number and word in decimal. For step("A", 1,
    // 100) at number 0 the word is 6553600 + 256 + 65, so the frame reads /1F0H6553921R.
    static QByteArray step_frame(const OfflineCmd& s, int number) {
        return "/1F" + QByteArray::number(number) + "H" + QByteArray::number(word(s)) + "R";
    }

    // Fills the table with `steps`; their words.
    QList<quint32> fill_program(const QList<OfflineCmd>& steps) {
        // The words are computed from the steps passed in and not from the table, so comparing
        // them with the node's buffer also tests the page's own conversion.
        fill(steps);
        QList<quint32> words;
        for (const OfflineCmd& s : steps)
            words << word(s);
        return words;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
        // Short compared with the waits in the tests, so an open dialog hardly delays them.
        modal_watch.setInterval(5);
        connect(&modal_watch, &QTimer::timeout, this, [this] {
            // Only modal widgets are seen. The write's progress dialog is not modal and so is not
            // touched by this watch.
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                // A box stays the active modal widget over several ticks while its queued answer
                // waits to run. The mark keeps it from being counted and answered again every 5
                // ms.
                if (box->property("seen").toBool())
                    return;
                box->setProperty("seen", true);
                ++boxes_seen;
                if (on_box) {
                    // Outside this slot: the answer may run a nested event loop.
                    QMetaObject::invokeMethod(
                        this, [step = std::move(on_box), box] { step(box); },
                        Qt::QueuedConnection);
                    // A moved-from std::function is in an unspecified state, so it is emptied
                    // explicitly. From here on the next box gets the default answer.
                    on_box = nullptr;
                    return;
                }
                // A box without a Yes button is closed, so that an unexpected box cannot leave the
                // test waiting for ever.
                if (QAbstractButton* yes = box->button(QMessageBox::Yes))
                    yes->click();
                else
                    box->close();
                return;
            }
            // Without a step set, a modal dialog that is no message box is left open.
            if (on_modal) {
                // Outside this slot, so the watch can answer a box the step opens.
                QMetaObject::invokeMethod(
                    this, [step = std::move(on_modal), modal] { step(modal); },
                    Qt::QueuedConnection);
                // Emptied at once because the dialog is still the active modal widget at the next
                // tick; the step would otherwise run a second time on it.
                on_modal = nullptr;
            }
        });
        modal_watch.start();
    }

    void init() {
        boxes_seen = 0;
        // Opened before the window is made, so that errors from its construction are recorded too.
        QVERIFY(ErrorLog::open(dir.filePath("app.log")));
        window = make_test_window(loop.get(), running);
        page = window->offline_program_page();
        window->show();
        // Index 2 of the page stack is the offline programming page, as page_is_built_empty()
        // checks.
        window->switch_window(2);
        // Mouse and key events, and the check of what is in view, need a window that is really on
        // the screen.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() {
        // A step that was not used may hold references to locals of the finished test, so it must
        // not survive into the next one; the same goes for on_box.
        on_modal = nullptr;
        on_box = nullptr;
        // A test that left the program lets the next one talk again.
        stop_point::clear_leave();
        // The window is null when init() stopped at its check of the error log.
        if (window)
            wind_down(*window, *loop);
        // The order matters: the window goes first, then remaining tasks settle, and only then
        // does the simulator go, so that no task is left using a line that has vanished. The error
        // log closes last and can still take what the teardown reports.
        window.reset();
        settle();
        bus.reset();
        ErrorLog::close();
    }

    // By now cleanup() has destroyed the last window that held a pointer to the loop.
    void cleanupTestCase() { loop->stop(); }

    void page_is_built_empty() {
        // Ties the page to the stack index that init() switches to.
        QCOMPARE(page_stack_of(*window)->widget(2), page);
        QCOMPARE(page->windowTitle(), QStringLiteral("离线编程"));
        QCOMPARE(row_count(), 0);
        QCOMPARE(table()->model()->columnCount(), 6);
        QStringList headers;
        for (int c = 0; c < 6; ++c)
            headers << table()->model()->headerData(c, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"序号", "命令", "选项", "数据", "数据范围", "说明"}));
        // The selectors keep at least their 70 px; the data and range columns
        // take what their editors and texts need (test_layout_fit checks the fit).
        QVERIFY(table()->columnWidth(0) >= 40);
        QVERIFY(table()->columnWidth(1) >= 70);
        QVERIFY(table()->columnWidth(2) >= 70);
        QVERIFY(table()->horizontalHeader()->stretchLastSection());
        // The buttons are looked up by object name and compared by text, in one list, so a wrong
        // label shows together with its neighbours.
        QStringList buttons;
        for (const char* name :
             {"read_buffer_button", "add_button", "remove_button", "move_up_button",
              "move_down_button", "load_button", "save_button", "clear_button",
              "write_offline_cmd_to_buffer_button", "run_cur_cmd_button", "eeprom_button"})
            buttons << button(name)->text();
        QCOMPARE(buttons,
                 (QStringList{"读命令Buffer", "添加", "删除", "上移", "下移", "加载", "保存",
                              "清空", "写命令到Buffer", "试运行当前命令", "写入EEPROM"}));
        QCOMPARE(execute_checkbox()->text(), QStringLiteral("离线执行"));
        QVERIFY(!page->node_id.has_value());
        QVERIFY(!page->offline_config.subcommands.isEmpty());
    }

    void added_row_takes_first_command_and_defaults() {
        QTest::mouseClick(button("add_button"), Qt::LeftButton);
        // The new row holds the first command of the catalogue, that command's first option, and
        // the option's default, range and description.
        QCOMPARE(row_view(0), (QStringList{"0", "Move absolute", "Axis 1", "0", "0-65535",
                                           "Target position of axis 1 in steps"}));
        // Every entry of both selectors carries its own text as tooltip.
        QComboBox* commands = selector(0, ProgramTableModel::command_column);
        QCOMPARE(commands->count(), page->offline_config.subcommands.size());
        for (int i = 0; i < commands->count(); ++i)
            QCOMPARE(commands->itemData(i, Qt::ToolTipRole).toString(), commands->itemText(i));
        // Opening the option cell closes the command cell's editor, so `commands` must not be used
        // after this line.
        QComboBox* options = selector(0, ProgramTableModel::option_column);
        QCOMPARE(options->count(), 5);
        QCOMPARE(options->itemData(4, Qt::ToolTipRole).toString(), QStringLiteral("Motor 5"));
    }

    // A range up to "MaxCmdCount" counts the rows when its option is set and
    // keeps that text afterwards.
    void step_range_follows_row_count_when_set() {
        page->add_row();
        choose(0, ProgramTableModel::command_column, "Jump");
        // One row exists when the command is chosen, so the upper end of the range is 1.
        QCOMPARE(row_view(0).mid(2, 3), (QStringList{"Go to step", "0", "0-1"}));
        page->add_row();
        page->add_row();
        choose(2, ProgramTableModel::command_column, "Loop");
        choose(2, ProgramTableModel::option_column, "Repeat from step");
        // Three rows exist at this choice, so the end is 3.
        QCOMPARE(cell(2, 4), QStringLiteral("0-3"));
        // Deleting the middle row moves the Loop step from row 2 to row 1. Two rows remain, yet
        // its range still reads 0-3, because the text was fixed when the option was chosen.
        set_current_row(1);
        page->remove_row();
        QCOMPARE(cell(0, 4), QStringLiteral("0-1"));
        QCOMPARE(cell(1, 4), QStringLiteral("0-3"));
    }

    void selection_changes_reset_the_row() {
        page->add_row();
        page->add_row();
        // The text goes in without Enter; the step takes it all the same.
        entry_of(0)->setText("77");
        set_current_row(0);
        // Adding while row 0 is current leaves it alone.
        page->add_row();
        QCOMPARE(row_view(0)[3], QStringLiteral("77"));

        choose(1, ProgramTableModel::option_column, "Axis 3");
        QCOMPARE(row_view(1).mid(2),
                 (QStringList{"Axis 3", "0", "0-65535", "Target position of axis 3 in steps"}));
        entry_of(1)->setText("12");
        // Any change of option drops the typed 12 and brings back the new option's default of 0,
        // although both options have the same range.
        choose(1, ProgramTableModel::option_column, "Axis 4");
        QCOMPARE(row_view(1)[3], QStringLiteral("0"));

        // A change of command resets everything to its right: the first option of the new command,
        // with a default of 100 and a range that starts at 1.
        choose(1, ProgramTableModel::command_column, "Delay");
        QCOMPARE(row_view(1).mid(1, 4), (QStringList{"Delay", "Milliseconds", "100", "1-65535"}));
        QStringList options;
        // Opened again after the command change: the entries must be those of the new command.
        QComboBox* option_selector = selector(1, ProgramTableModel::option_column);
        for (int i = 0; i < option_selector->count(); ++i)
            options << option_selector->itemText(i);
        QCOMPARE(options, (QStringList{"Milliseconds", "Seconds"}));
        choose(1, ProgramTableModel::command_column, "Return to zero");
        // The selector shows axis names for the stored values 0 to 3, so the default 轴1 stands for
        // 0.
        QCOMPARE(row_view(1).mid(2, 3), (QStringList{"Single axis", "轴1", "0-3"}));
        choose(1, ProgramTableModel::option_column, "Several axes");
        QCOMPARE(row_view(1)[3], QStringLiteral("轴1+轴2+轴3+轴4"));
        // Each axis is one bit: 1 + 2 + 4 + 8 = 15 for all four.
        QCOMPARE(OfflineProgramWindow::get_table_value(page->capture_rows()[1]), 15);
        // Neither change reached the other rows.
        QCOMPARE(row_view(0)[3], QStringLiteral("77"));
        QCOMPARE(row_view(2)[1], QStringLiteral("Move absolute"));
    }

    void editors_show_and_read_back_data() {
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("read_back");
        QTest::newRow("number") << "A" << 1 << 1234 << "1234" << 1234;
        // The single-axis value counts from 0, so 2 is 轴3.
        QTest::newRow("single axis") << "Z" << 0 << 2 << "轴3" << 2;
        // No axis has the index 7. The cell stays blank and the value reads as -1 without an
        // exception.
        QTest::newRow("single axis out of range") << "Z" << 0 << 7 << "" << -1;
        // 5 is 1 + 4, the bits of the first and third axes.
        QTest::newRow("axis set 5") << "Z" << 1 << 5 << "轴1+轴3" << 5;
        QTest::newRow("axis set empty") << "W" << 0 << 0 << "" << 0;
        // The axis sits in the high byte and the number in the low byte: 519 = 2 * 256 + 7, which
        // is 轴3 with 7.
        QTest::newRow("axis and number 519") << "W" << 3 << 519 << "轴3 7" << 519;
        QTest::newRow("axis and number 0") << "W" << 3 << 0 << "轴1 0" << 0;
    }
    void editors_show_and_read_back() {
        QFETCH(QString, cmd);
        QFETCH(int, option);
        QFETCH(int, value);
        QFETCH(QString, shown);
        QFETCH(int, read_back);
        page->fill_row_by_value(cmd, option, value);
        QCOMPARE(row_count(), 1);
        QCOMPARE(row_view(0)[3], shown);
        QCOMPARE(OfflineProgramWindow::get_table_value(page->capture_rows()[0]), read_back);
    }

    // An entry holds exactly what was typed; what is no value of the step is
    // framed red and refused when the step is read.
    void number_entries_refuse_what_is_no_value_data() {
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<int>("option");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("valid");
        QTest::newRow("empty") << "A" << 1 << "" << false;
        // Steps hold 0 to 65535: no sign at all.
        QTest::newRow("lone minus") << "A" << 1 << "-" << false;
        QTest::newRow("lone plus") << "A" << 1 << "+" << false;
        QTest::newRow("group separator") << "A" << 1 << "1,000" << false;
        // One more than 16 bits hold; the next row is the largest value that fits.
        QTest::newRow("above a step value") << "A" << 1 << "65536" << false;
        QTest::newRow("the largest step value") << "A" << 1 << "65535" << true;
        QTest::newRow("letters") << "A" << 1 << "ab" << false;
        QTest::newRow("axis number empty") << "W" << 3 << "" << false;
        // The number shares its 16-bit value with the axis and has only the low byte, so 255 is
        // its limit.
        QTest::newRow("axis number above a byte") << "W" << 3 << "300" << false;
        QTest::newRow("axis number with a sign") << "W" << 3 << "-1" << false;
        QTest::newRow("axis number 255") << "W" << 3 << "255" << true;
    }
    void number_entries_refuse_what_is_no_value() {
        QFETCH(QString, cmd);
        QFETCH(int, option);
        QFETCH(QString, typed);
        QFETCH(bool, valid);
        // Value 0 puts an axis-and-number step on 轴1, whose high byte is 0. The step's value is
        // then the typed number itself, which is what the valid rows compare with.
        page->fill_row_by_value(cmd, option, 0);
        QLineEdit* entry = entry_of(0);
        entry->clear();
        // Typed key by key, so that anything filtering the input would act as it does for a user;
        // the next check shows that no character was swallowed.
        QTest::keyClicks(entry, typed);
        QCOMPARE(entry->text(), typed);
        // Empty is not yet wrong; it is refused when read.
        QCOMPARE(entry->property("invalid").toBool(), !valid && !typed.isEmpty());
        const auto row = page->capture_rows()[0];
        if (valid) {
            QCOMPARE(OfflineProgramWindow::get_table_value(row), typed.toInt());
            return;
        }
        // Both ways of reading a row must refuse it: the plain value and the complete step.
        QVERIFY_THROWS_EXCEPTION(UsageError, OfflineProgramWindow::get_table_value(row));
        QVERIFY_THROWS_EXCEPTION(UsageError, OfflineProgramWindow::step_of(row, 0));
    }

    void number_entry_reads_no_text_it_would_not_take() {
        page->fill_row_by_value("A", 1, 0);
        entry_of(0)->clear();
        QTest::keyClicks(entry_of(0), "-5");
        QCOMPARE(entry_of(0)->text(), QStringLiteral("-5"));
        // Put there by other means than typing, it is still refused.
        for (const char* text : {"-5", "1,000", "+5", " 5", "70000"}) {
            // QString::toInt() alone would read "+5" and " 5" as 5 and "-5" as a number too, so
            // the refusal has to come from a stricter test than whether the text converts.
            entry_of(0)->setText(QString::fromLatin1(text));
            const auto row = page->capture_rows()[0];
            QVERIFY_THROWS_EXCEPTION(UsageError, OfflineProgramWindow::get_table_value(row));
            QVERIFY_THROWS_EXCEPTION(UsageError, OfflineProgramWindow::step_of(row, 0));
        }
    }

    void moves_carry_the_whole_row() {
        // 513 is 2 * 256 + 1, that is 轴3 with the number 1.
        fill({step("A", 2, 10), step("J", 0, 0), step("W", 3, 513)});
        entry_of(2)->setText("9"); // edited, not the stored value
        const QStringList first = row_view(0);
        const QStringList jump = row_view(1);
        QStringList last = row_view(2);
        // The Jump was the second row when it was added, so its range ends at 2 although the table
        // now has three rows.
        QCOMPARE(jump[4], QStringLiteral("0-2"));

        set_current_row(2);
        QTest::mouseClick(button("move_up_button"), Qt::LeftButton);
        QCOMPARE(current_row(), 1);
        QCOMPARE(table()->currentIndex().column(), 0);
        // Apart from the position number the row must arrive unchanged, with its edited data and
        // its range text.
        last[0] = "1";
        QCOMPARE(row_view(1), last);
        QStringList moved_jump = jump;
        moved_jump[0] = "2";
        QCOMPARE(row_view(2), moved_jump);
        QCOMPARE(row_view(0), first);

        // Up once and down twice takes the row from 1 to 0, to 1 and to 2, so it passes both
        // neighbours and ends where it started.
        QTest::mouseClick(button("move_up_button"), Qt::LeftButton);
        QTest::mouseClick(button("move_down_button"), Qt::LeftButton);
        QTest::mouseClick(button("move_down_button"), Qt::LeftButton);
        QCOMPARE(current_row(), 2);
        last[0] = "2";
        QCOMPARE(row_view(2), last);
        // The edit to 9 makes the last value 2 * 256 + 9 = 521. The steps are numbered by where
        // they stand now.
        QCOMPARE(table_steps(), (QList<OfflineCmd>{step("A", 2, 10, 0), step("J", 0, 0, 1),
                                                   step("W", 3, 521, 2)}));

        // The moved selectors still change their own row at its new place.
        choose(2, ProgramTableModel::option_column, "Input high");
        QCOMPARE(row_view(2).mid(2),
                 (QStringList{"Input high", "1", "1-8", "Wait until this input (1 to 8) is high"}));
        choose(1, ProgramTableModel::command_column, "End of program");
        QCOMPARE(row_view(1)[2], QStringLiteral("Stop"));
        QCOMPARE(row_view(0), first);
    }

    void row_operations_without_effect_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("current");
        QTest::newRow("up on row 0") << "move_up_button" << 0;
        QTest::newRow("down on the last row") << "move_down_button" << 2;
        QTest::newRow("up without current row") << "move_up_button" << -1;
        QTest::newRow("down without current row") << "move_down_button" << -1;
        QTest::newRow("delete without current row") << "remove_button" << -1;
    }
    void row_operations_without_effect() {
        QFETCH(QString, button);
        QFETCH(int, current);
        fill({step("A", 1, 1), step("A", 2, 2), step("A", 3, 3)});
        // -1 leaves no current cell, see set_current_row().
        set_current_row(current);
        const QList<OfflineCmd> before = table_steps();
        // The test's own `button` is the name from the data row and hides the member function,
        // hence `this->`.
        QTest::mouseClick(this->button(button.toLatin1().constData()), Qt::LeftButton);
        QCOMPARE(table_steps(), before);
        QCOMPARE(current_row(), current);
    }

    void remove_and_clear() {
        fill({step("A", 1, 1), step("A", 2, 2), step("A", 3, 3)});
        set_current_row(1);
        QTest::mouseClick(button("remove_button"), Qt::LeftButton);
        // The third step moves up and takes number 1.
        QCOMPARE(table_steps(), (QList<OfflineCmd>{step("A", 1, 1, 0), step("A", 3, 3, 1)}));
        QCOMPARE(cell(1, 0), QStringLiteral("1"));
        QTest::mouseClick(button("clear_button"), Qt::LeftButton);
        QCOMPARE(row_count(), 0);
        // Clearing removes the rows but keeps the columns and their headers, and the next added
        // row counts from 0 again.
        QCOMPARE(table()->model()->columnCount(), 6);
        QCOMPARE(table()->model()->headerData(5, Qt::Horizontal).toString(), QStringLiteral("说明"));
        page->add_row();
        QCOMPARE(cell(0, 0), QStringLiteral("0"));
    }

    void position_numbers_are_read_only() {
        fill({step("A", 1, 1)});
        // Position number, range and description follow from the step and its place; only the
        // three columns between them open editors.
        for (int column : {0, 4, 5}) {
            QVERIFY(!(cell_index(0, column).flags() & Qt::ItemIsEditable));
            set_current_row(0);
            // The current cell goes through column 0 first, then to the column under test, so F2
            // meets exactly that cell.
            table()->setCurrentIndex(cell_index(0, column));
            QTest::keyClick(table(), Qt::Key_F2);
            QVERIFY(!table()->indexWidget(cell_index(0, column)));
        }
    }

    void stored_steps_unknown_to_the_catalogue_data() {
        QTest::addColumn<OfflineCmd>("middle");
        QTest::newRow("option the command lacks") << step("A", 9, 1);
        QTest::newRow("unknown command") << step("x", 1, 1);
    }
    void stored_steps_unknown_to_the_catalogue() {
        QFETCH(OfflineCmd, middle);
        fill({step("A", 1, 5), middle, step("E", 0, 0)});
        settle();
        // The unknown step stands between two good ones: it is left out, and the one after it
        // closes up to number 1 instead of keeping 2.
        QCOMPARE(row_count(), 2);
        QCOMPARE(table_steps(), (QList<OfflineCmd>{step("A", 1, 5, 0), step("E", 0, 0, 1)}));
        QCOMPARE(log_lines(), QStringList{"加载命令出错"});
    }

    void save_and_load_round_trip() {
        fill(every_editor);
        const QString path = dir.filePath("program.mcmds");
        through_file_dialog(button("save_button"), path);
        settle();
        // The saved bytes must equal the encoding of the original list, so the detour through
        // table and editors has changed no step.
        QCOMPARE(file_bytes(path), CommandSetFile::encode(every_editor));
        // 68 bytes come before the steps and each step takes 4, so this program of five makes 88.
        QCOMPARE(file_bytes(path).size(), 68 + 4 * every_editor.size());

        QTest::mouseClick(button("clear_button"), Qt::LeftButton);
        fill({step("E", 0, 0), step("E", 1, 0)});
        // Loading appends after what the table holds.
        through_file_dialog(button("load_button"), path);
        // The load runs as a task and its rows arrive through the event loop, so the test waits
        // for the count.
        QTRY_COMPARE(row_count(), 2 + every_editor.size());
        QList<OfflineCmd> expected{step("E", 0, 0, 0), step("E", 1, 0, 1)};
        for (int i = 0; i < every_editor.size(); ++i) {
            OfflineCmd s = every_editor[i];
            // The two rows already in the table push the loaded steps to numbers 2 to 6.
            s.number = i + 2;
            expected << s;
        }
        QCOMPARE(table_steps(), expected);
        for (int row = 0; row < row_count(); ++row)
            QCOMPARE(cell(row, 0), QString::number(row));
        settle();
        QCOMPARE(error_records(), QStringList());
    }

    void save_names_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("written");
        // The load dialog lists *.mcmds only: a bare name gets the extension.
        QTest::newRow("no extension") << "prog1"
                                      << "prog1.mcmds";
        QTest::newRow("own extension kept") << "prog2.bin"
                                            << "prog2.bin";
        QTest::newRow("already .mcmds") << "prog3.mcmds"
                                        << "prog3.mcmds";
    }
    void save_names() {
        QFETCH(QString, typed);
        QFETCH(QString, written);
        page->add_row();
        through_file_dialog(button("save_button"), dir.filePath(typed));
        settle();
        // One added row makes 72 bytes.
        QCOMPARE(file_bytes(dir.filePath(written)).size(), 68 + 4);
        // The bare name must not exist as well; otherwise the extension would have been added by
        // writing a second file.
        if (typed != written)
            QVERIFY(!QFile::exists(dir.filePath(typed)));
        QCOMPARE(error_records(), QStringList());
    }

    void save_sizes_data() {
        QTest::addColumn<int>("rows");
        // An empty table is saved as a valid file of 68 bytes with a count of 0.
        QTest::newRow("empty table") << 0;
        QTest::newRow("two rows") << 2;
    }
    void save_sizes() {
        QFETCH(int, rows);
        for (int i = 0; i < rows; ++i)
            page->add_row();
        const QString path = dir.filePath("sized.mcmds");
        through_file_dialog(button("save_button"), path);
        settle();
        const QByteArray bytes = file_bytes(path);
        QCOMPARE(bytes.size(), 68 + 4 * rows);
        QCOMPARE(bytes.left(21), QByteArray("tavo command set file"));
        // The 21 bytes of text are padded with zeros to 64; the step count starts at byte 64.
        QCOMPARE(bytes.mid(21, 43), QByteArray(43, '\0'));
        QCOMPARE(bytes.at(64), char(rows));
    }

    void failed_save_leaves_the_old_file() {
        const QString path = dir.filePath("kept.mcmds");
        const QByteArray old = CommandSetFile::encode({step("A", 1, 1)});
        put_file(path, old);
        fill({step("A", 1, 2), step("A", 1, 3)});
        // The second row is made invalid and the first stays good. A save that wrote each row as
        // it converted it would have replaced the old file by the time it met the error.
        entry_of(1)->clear();
        through_file_dialog(button("save_button"), path);
        settle();
        QCOMPARE(file_bytes(path), old);
        const QStringList records = error_records();
        QCOMPARE(records.size(), 1);
        // Rows are counted from 0 in messages, as in the table's first column, so the second row
        // is reported as 1.
        QVERIFY2(records[0].contains("An unexpected error occurred: 第 1 行："),
                 qPrintable(records[0]));
    }

    void load_failures_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("message");
        const QByteArray magic = QByteArray("tavo command set file").leftJustified(64, '\0');
        QByteArray wrong = magic;
        // Byte 40 lies in the zero padding behind the text, so the padding must match as well as
        // the words.
        wrong[40] = 'x';
        QTest::newRow("wrong magic")
            << wrong + QByteArray(4, '\0') << 1 << "文件头不匹配，可能不是有效的cmds文件。";
        QByteArray five =
            CommandSetFile::encode({step("A", 1, 1), step("A", 1, 2), step("A", 1, 3)});
        // The header now promises five steps while only three follow. Those three are loaded
        // before the error is noticed, so the table ends with 1 + 3 = 4 rows.
        five[64] = 5;
        QTest::newRow("count above the records") << five << 4 << "ends after 3 of its 5 steps";
        // A file that stops after the text and has no count adds no rows and records no error.
        QTest::newRow("magic alone") << QByteArray("tavo command set file") << 1 << "";
    }
    void load_failures() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rows);
        QFETCH(QString, message);
        const QString path = dir.filePath("bad.mcmds");
        put_file(path, bytes);
        fill({step("E", 0, 0)});
        through_file_dialog(button("load_button"), path);
        QTRY_COMPARE(row_count(), rows);
        settle();
        // Where the row count is right from the start, the wait above succeeds at once. This
        // second look, after the task has ended, would catch rows that came late.
        QCOMPARE(row_count(), rows);
        const QStringList records = error_records();
        if (message.isEmpty()) {
            QCOMPARE(records, QStringList());
        } else {
            QCOMPARE(records.size(), 1);
            QVERIFY2(records[0].contains(message), qPrintable(records[0]));
        }
    }

    void cancelled_dialogs_do_nothing() {
        fill({step("A", 1, 1)});
        // Counted beforehand because the folder is shared and holds the log and files of other
        // tests.
        const int files = QDir(dir.path()).entryList(QDir::Files).size();
        for (const char* name : {"save_button", "load_button"}) {
            on_modal = [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); };
            QTest::mouseClick(button(name), Qt::LeftButton);
        }
        settle();
        QCOMPARE(row_count(), 1);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), files);
    }

    // Other tasks run between the records of a load.
    void load_gives_way_after_each_record() {
        const QString path = dir.filePath("three.mcmds");
        put_file(path, CommandSetFile::encode({step("A", 1, 1), step("A", 1, 2), step("A", 1, 3)}));
        // Atomic because the direct connection below counts on the thread that emits the signal,
        // while the test's own code runs on another.
        std::atomic_int emitted{0};
        connect(
            page, &OfflineProgramWindow::fill_table_signal, page, [&] { ++emitted; },
            Qt::DirectConnection);
        // Hold the worker so the load and the task after it queue up together.
        std::binary_semaphore gate(0);
        // With the worker held, the load is queued first and the probe second, and neither has
        // started. Without this the load could be finished before the probe is submitted.
        loop->submit([&gate] { gate.acquire(); });
        through_file_dialog(button("load_button"), path);
        std::atomic_int seen{-1};
        TaskHandle probe = loop->submit([&] { seen = emitted.load(); });
        gate.release();
        probe.result();
        // After one record the load went to the back of the queue and the probe ran. A count of 3
        // would mean that the load kept the worker to itself.
        QCOMPARE(seen.load(), 1);
        QTRY_COMPARE(row_count(), 3);
    }

    void write_reaches_the_node_and_reads_back() {
        open_bus();
        fill(every_editor);
        QSignalSpy progress(page,
                            &OfflineProgramWindow::set_write_buff_progress_dialog_value_signal);
        QSignalSpy created(page, &OfflineProgramWindow::create_write_buff_progress_dialog_signal);
        // What the bar shows after each step (this runs after the page's slot).
        QList<int> shown;
        connect(
            page, &OfflineProgramWindow::set_write_buff_progress_dialog_value_signal, this,
            [&] { shown << progress_dialog()->value(); }, Qt::QueuedConnection);
        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        // Disabled as soon as the click returns, so a second click cannot start a second write; it
        // is enabled again when the task has ended.
        QVERIFY(!button("write_offline_cmd_to_buffer_button")->isEnabled());
        QTRY_VERIFY(button("write_offline_cmd_to_buffer_button")->isEnabled());

        // Auto-run is switched off first, then the number of steps is announced, then the steps
        // follow in order. The first one, A 1 1000, goes as /1F0H65536321R.
        QByteArrayList expected{"/1t0R", "/1i5R"};
        QList<quint32> words;
        for (int i = 0; i < every_editor.size(); ++i) {
            words << word(every_editor[i]);
            expected << QByteArray("/1F%1H%2R")
                            .replace("%1", QByteArray::number(i))
                            .replace("%2", QByteArray::number(words.last()));
        }
        QCOMPARE(frames(), expected);
        QCOMPARE(bus->snapshot(1)->offline_buffer, words);
        QCOMPARE(created.size(), 1);
        // The dialog is created once, with the number of steps as its maximum.
        QCOMPARE(created[0][0].toInt(), 5);
        QList<int> values;
        for (const QList<QVariant>& args : progress)
            values << args[0].toInt();
        QCOMPARE(values, (QList<int>{1, 2, 3, 4, 5}));
        // The signal's values and what the bar really displayed must agree at every step.
        QCOMPARE(shown, values);
        QProgressDialog* dialog = progress_dialog();
        QVERIFY(dialog);
        QVERIFY(dialog->parent() == page);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("写入中"));
        QCOMPARE(dialog->labelText(), QStringLiteral("正在写入缓冲区，请稍候..."));
        QCOMPARE(dialog->minimum(), 0);
        QCOMPARE(dialog->maximum(), 5);
        QCOMPARE(dialog->size(), QSize(460, 70));
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        // There is no cancel button in the dialog.
        QVERIFY(dialog->findChild<QPushButton*>() == nullptr);
        QVERIFY(!dialog->isVisible());
        // One result line, in the status bar and the log alike.
        const QString written = QStringLiteral("节点 1：已写入 5 步到缓冲区（自动运行已关闭）");
        QTRY_COMPARE(failure_line(), written);
        QTRY_COMPARE(log_lines().count(written), 1);

        // Read it back over a table holding something else.
        fill({step("E", 0, 0), step("E", 1, 0)});
        bus->clear_journal();
        QTest::mouseClick(button("read_buffer_button"), Qt::LeftButton);
        QVERIFY(!button("read_buffer_button")->isEnabled());
        QTRY_VERIFY(button("read_buffer_button")->isEnabled());
        // A read also begins by switching auto-run off, then asks for the number of steps. For
        // each step it names the number and then asks for the word, two frames apiece.
        expected = {"/1t0R", "/1?b2"};
        for (int i = 0; i < every_editor.size(); ++i)
            expected << "/1F" + QByteArray::number(i) + "R"
                     << "/1?b1";
        QCOMPARE(frames(), expected);
        QList<OfflineCmd> numbered;
        for (int i = 0; i < every_editor.size(); ++i)
            numbered << step(every_editor[i].cmd, every_editor[i].option, every_editor[i].value, i);
        // The two steps put into the table before the read are gone: a read replaces the contents,
        // whereas loading a file appends.
        QCOMPARE(table_steps(), numbered);
        const QString read = QStringLiteral("节点 1：已读取缓冲区中的 5 步");
        QTRY_COMPARE(failure_line(), read);
        QTRY_COMPARE(log_lines().count(read), 1);
        settle();
        QCOMPARE(error_records(), QStringList());
    }

    // A step count that never came is not an empty buffer: the read fails
    // and says so, and the table shows nothing.
    void read_without_a_step_count_fails() {
        open_bus();
        fill({step("E", 0, 0)});
        BusSimulator* sim = bus.get();
        bus->set_journal_callback([sim](const JournalEntry& entry) {
            FaultOptions faults;
            // Faults set at one frame apply to the reply to the next, so seeing /1t0R loses the
            // reply to /1?b2. They stay on after /1?b2 itself, so that a repeated question would
            // go unanswered too.
            faults.drop = entry.text == "/1t0R" || entry.text == "/1?b2" ? 1.0 : 0.0;
            sim->set_faults(faults);
        });
        QTest::mouseClick(button("read_buffer_button"), Qt::LeftButton);
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        // Removed so that the callback plays no part in the rest of the test.
        bus->set_journal_callback({});
        QVERIFY2(failure_line().startsWith(QStringLiteral("读命令Buffer失败：node 1 gave no step "
                                                          "count (/1?b2)")),
                 qPrintable(failure_line()));
        // The step that was in the table is gone as well, so a failed read does not pass old rows
        // off as the node's program.
        QCOMPARE(table_steps(), QList<OfflineCmd>());
    }

    void auto_run_box_follows_what_the_node_was_told() {
        open_bus();
        execute_checkbox()->click();
        settle();
        QCOMPARE(frames(), QByteArrayList{"/1t1R"});
        QVERIFY(bus->snapshot(1)->memory.auto_run);
        bus->clear_journal();

        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        QTRY_VERIFY(button("write_offline_cmd_to_buffer_button")->isEnabled());
        settle();
        // The write switched auto-run off on the node, and the box says so.
        QVERIFY(!execute_checkbox()->isChecked());
        // An empty table: the switch-off and a count of 0, nothing else.
        QCOMPARE(frames(), (QByteArrayList{"/1t0R", "/1i0R"}));
        // An empty program still creates the progress dialog, with a maximum of 0, but it must not
        // stay on the screen.
        QCOMPARE(progress_dialog()->maximum(), 0);
        QVERIFY(!progress_dialog()->isVisible());

        QVERIFY(!bus->snapshot(1)->memory.auto_run);
        // Ticked again so that the read has an auto-run to switch off; its frame is then removed
        // from the journal.
        execute_checkbox()->click();
        settle();
        bus->clear_journal();
        QVERIFY(execute_checkbox()->isChecked());
        QTest::mouseClick(button("read_buffer_button"), Qt::LeftButton);
        // Not unticked before the node was told.
        QVERIFY(execute_checkbox()->isChecked());
        QTRY_VERIFY(button("read_buffer_button")->isEnabled());
        settle();
        QVERIFY(!execute_checkbox()->isChecked());
        // The read's own switch-off only; the box's clearing sent nothing.
        QCOMPARE(frames(), (QByteArrayList{"/1t0R", "/1?b2"}));
        QCOMPARE(row_count(), 0);
    }

    void auto_run_box_keeps_what_the_node_was_told_after_a_failure_data() {
        QTest::addColumn<bool>("ticked"); // the box, and auto-run on the node, before
        QTest::addColumn<QString>("action");
        QTest::newRow("tick") << false << "toggle";
        QTest::newRow("untick") << true << "toggle";
        QTest::newRow("read of the buffer") << true << "read";
    }

    void auto_run_box_keeps_what_the_node_was_told_after_a_failure() {
        QFETCH(bool, ticked);
        QFETCH(QString, action);
        open_bus();
        if (ticked) {
            execute_checkbox()->click();
            QTRY_VERIFY(bus->snapshot(1)->memory.auto_run);
            settle();
        }
        QCOMPARE(execute_checkbox()->isChecked(), ticked);
        // The line is closed under the page: nothing reaches the node.
        RequestService* service = window->request_service();
        // Closed through the worker and waited for, so the action below surely finds no line.
        loop->submit([service] { service->disconnect_serial(); }).result();
        // Drops the frames of the preparation; from here on an empty journal means that nothing
        // went out.
        bus->clear_journal();
        if (action == u"toggle")
            execute_checkbox()->click();
        else
            QTest::mouseClick(button("read_buffer_button"), Qt::LeftButton);
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        QCOMPARE(frames(), QByteArrayList());
        QCOMPARE(bus->snapshot(1)->memory.auto_run, ticked);
        // For a toggle the click has already flipped the box, so after the failure it has to go
        // back to its earlier state. For the read it must not have been unticked.
        QCOMPARE(execute_checkbox()->isChecked(), ticked);
    }

    void bad_row_sends_nothing() {
        open_bus();
        fill({step("A", 1, 1), step("A", 1, 2)});
        entry_of(1)->setText("70000");
        QSignalSpy created(page, &OfflineProgramWindow::create_write_buff_progress_dialog_signal);
        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        QTRY_VERIFY(button("write_offline_cmd_to_buffer_button")->isEnabled());
        settle();
        // The first row is valid, but nothing is sent for it either: all rows are converted before
        // the first frame goes out.
        QCOMPARE(frames(), QByteArrayList());
        // The error also comes before the progress dialog is asked for.
        QCOMPARE(created.size(), 0);
        const QStringList records = error_records();
        QCOMPARE(records.size(), 1);
        QVERIFY2(records[0].contains("第 1 行：数据“70000”不是 0 到 65535 之间的整数"),
                 qPrintable(records[0]));
    }

    void read_skips_steps_the_catalogue_lacks() {
        open_bus();
        // The middle step has an option the command does not know.
        preload_node({step("A", 1, 7), step("A", 99, 0), step("T", 1, 3)});
        QTest::mouseClick(button("read_buffer_button"), Qt::LeftButton);
        QTRY_VERIFY(button("read_buffer_button")->isEnabled());
        settle();
        // The skipped step leaves no gap: the one after it becomes number 1 in the table although
        // the node holds it as 2.
        QCOMPARE(table_steps(), (QList<OfflineCmd>{step("A", 1, 7, 0), step("T", 1, 3, 1)}));
        QVERIFY(log_lines().contains("加载命令出错"));
    }

    void single_requests_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QByteArray>("frame");
        // The 2 in the frame is the current row, counted from 0.
        QTest::newRow("test run on row 2") << "run_cur_cmd_button" << QByteArray("/1F2r0R");
        QTest::newRow("EEPROM") << "eeprom_button" << QByteArray("/1S0R");
    }
    void single_requests() {
        QFETCH(QString, control);
        QFETCH(QByteArray, frame);
        open_bus();
        // The node gets its program directly, so that the click under test accounts for the whole
        // journal.
        preload_node({step("A", 1, 1), step("A", 1, 2), step("A", 1, 3)});
        fill({step("A", 1, 1), step("A", 1, 2), step("A", 1, 3)});
        set_current_row(2);
        QPushButton* clicked = button(control.toLatin1().constData());
        QTest::mouseClick(clicked, Qt::LeftButton);
        QVERIFY(!clicked->isEnabled());
        QTRY_VERIFY(clicked->isEnabled());
        settle();
        QCOMPARE(frames(), QByteArrayList{frame});
        const NodeSnapshot node = *bus->snapshot(1);
        if (control == u"eeprom_button") {
            // The stored program must exist and equal the buffer it was taken from.
            QVERIFY(node.memory.program);
            QCOMPARE(*node.memory.program, node.offline_buffer);
        } else {
            // -1 stands for no step run, so a missing run fails the comparison instead of reading
            // an empty optional.
            QCOMPARE(node.last_run_step.value_or(-1), 2);
        }
        QCOMPARE(error_records(), QStringList());
    }

    void test_run_without_current_row_sends_nothing() {
        open_bus();
        fill({step("A", 1, 1)});
        table()->setCurrentIndex(QModelIndex());
        QTest::mouseClick(button("run_cur_cmd_button"), Qt::LeftButton);
        QTRY_VERIFY(button("run_cur_cmd_button")->isEnabled());
        settle();
        QCOMPARE(frames(), QByteArrayList());
        // The missing selection is reported as an error although nothing was sent.
        QCOMPARE(error_records().size(), 1);
    }

    void auto_run_switch_follows_the_box() {
        open_bus();
        execute_checkbox()->click();
        settle();
        QVERIFY(bus->snapshot(1)->memory.auto_run);
        execute_checkbox()->click();
        settle();
        // One frame per click, in the order of the clicks.
        QCOMPARE(frames(), (QByteArrayList{"/1t1R", "/1t0R"}));
        QVERIFY(!bus->snapshot(1)->memory.auto_run);
    }

    void without_node_nothing_is_sent_data() {
        QTest::addColumn<QString>("control");
        QTest::newRow("read") << "read_buffer_button";
        QTest::newRow("write") << "write_offline_cmd_to_buffer_button";
        QTest::newRow("test run") << "run_cur_cmd_button";
        QTest::newRow("EEPROM") << "eeprom_button";
        QTest::newRow("auto-run") << "execute_checkbox";
    }
    void without_node_nothing_is_sent() {
        QFETCH(QString, control);
        // The line is open on purpose: if nothing goes out, it is because no node is set and not
        // because there is no connection.
        open_bus();
        page->node_id.reset();
        fill({step("A", 1, 1)});
        set_current_row(0);
        auto* widget = page->findChild<QAbstractButton*>(control);
        widget->click();
        settle();
        // The control must be usable again straight away, since no task is left to enable it
        // later.
        QVERIFY(widget->isEnabled());
        QCOMPARE(frames(), QByteArrayList());
        QCOMPARE(log_lines(), QStringList{"请先选择站点。"});
        QCOMPARE(row_count(), 1);
        // A missing choice is a hint for the user in the log and is not recorded as an error.
        QCOMPARE(error_records(), QStringList());
    }

    // A node that never answers: the write ends at its first frame, which
    // goes out once; the read ends there too and leaves the table alone.
    void silent_node() {
        open_bus();
        // Only node 1 exists on the simulated line, so every frame to node 3 stays unanswered.
        page->node_id.set(QStringLiteral("3"));
        fill({step("A", 1, 1), step("A", 1, 2)});
        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        // The wait for a missing reply is part of the task, so this allows more than the default 5
        // seconds.
        QTRY_VERIFY_WITH_TIMEOUT(button("write_offline_cmd_to_buffer_button")->isEnabled(), 10000);
        QVERIFY(!progress_dialog()->isVisible());
        QTRY_COMPARE(error_records().size(), 1);
        QVERIFY2(error_records()[0].contains(
                     "node 3: no reply to auto-run off (/3t0R); nothing written"),
                 qPrintable(error_records()[0]));
        // The single frame shows two things: it was not repeated, and neither count nor steps
        // followed.
        QCOMPARE(frames(), QByteArrayList{"/3t0R"});
        QTest::mouseClick(button("read_buffer_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button("read_buffer_button")->isEnabled(), 10000);
        QTRY_COMPARE(error_records().size(), 2);
        settle();
        // Unlike in read_without_a_step_count_fails(), the node did not even answer the first
        // frame, and the table keeps its rows.
        QCOMPARE(row_count(), 2);
        QVERIFY2(error_records()[1].contains("node 3: no reply to /3t0R"),
                 qPrintable(error_records()[1]));
        QTRY_VERIFY(failure_line().contains("node 3: no reply to /3t0R"));
    }

    // The write is done only when every frame was answered; the first one
    // that was not ends it, says what the buffer holds, and is not sent again.
    void write_reports_the_first_unanswered_frame_data() {
        QTest::addColumn<int>("lost");      // 0 auto-run off, 1 the count, 2 + n step n
        QTest::addColumn<QString>("fault"); // on the reply to that frame
        QTest::addColumn<QString>("sentence");
        QTest::newRow("auto-run off, no reply")
            << 0 << "drop" << "no reply to auto-run off (/1t0R); nothing written";
        QTest::newRow("step count, cut short")
            << 1 << "truncate" << "unreadable reply to the step count (/1i6R); no step written";
        QTest::newRow("first step, no reply")
            << 2 << "drop"
            << "no reply to step 0 of 6 (%1); the buffer holds none of the new steps";
        QTest::newRow("step 3, no reply")
            << 5 << "drop" << "no reply to step 3 of 6 (%1); the buffer holds steps 0 to 2";
        QTest::newRow("step 3, cut short")
            << 5 << "truncate"
            << "unreadable reply to step 3 of 6 (%1); the buffer holds steps 0 to 2";
        QTest::newRow("End step, no reply")
            << 7 << "drop" << "no reply to step 5 of 6 (%1); the buffer holds steps 0 to 4";
    }

    void write_reports_the_first_unanswered_frame() {
        QFETCH(int, lost);
        QFETCH(QString, fault);
        QFETCH(QString, sentence);
        open_bus();
        const QList<OfflineCmd> steps = program(6);
        const QList<quint32> words = fill_program(steps);
        // The frames of a complete write in order, so that `lost` is an index into this list: 0
        // and 1 are the opening frames, and step n stands at 2 + n.
        QByteArrayList all{"/1t0R", "/1i6R"};
        for (int i = 0; i < steps.size(); ++i)
            all << step_frame(steps[i], i);
        // The simulator takes the faults set when a frame is journaled for
        // the reply to the frame after it.
        BusSimulator* sim = bus.get();
        // The frame whose journaling switches the fault on. For lost = 5 it is all[4], the frame
        // of step 2, and the reply to step 3 is the one hit. Nothing comes before frame 0, so that
        // case is set up before the write starts.
        const QByteArray before = lost == 0 ? QByteArray() : all[lost - 1];
        const auto faults_for = [fault](bool on) {
            FaultOptions faults;
            if (on) {
                faults.drop = fault == u"drop" ? 1.0 : 0.0;
                faults.truncate = fault == u"truncate";
            }
            return faults;
        };
        bus->set_faults(faults_for(lost == 0));
        // Each journaled frame sets the faults afresh, on after `before` and off after any other,
        // so exactly one reply is affected. A repeated frame would be answered and would show up
        // in the journal.
        bus->set_journal_callback([sim, before, faults_for](const JournalEntry& entry) {
            sim->set_faults(faults_for(entry.text == before));
        });
        // What the bar shows after each step (this runs after the page's slot).
        QList<int> shown;
        connect(
            page, &OfflineProgramWindow::set_write_buff_progress_dialog_value_signal, this,
            [&] { shown << progress_dialog()->value(); }, Qt::QueuedConnection);
        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button("write_offline_cmd_to_buffer_button")->isEnabled(), 10000);
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        bus->set_journal_callback({});

        // The sentence's %1 is filled with the unanswered frame itself; for texts without it,
        // arg() leaves them as they are.
        const QString expected = "node 1: " + sentence.arg(QString::fromLatin1(all[lost]));
        QVERIFY2(error_records()[0].contains(expected), qPrintable(error_records()[0]));
        QTRY_VERIFY2(failure_line().contains(expected), qPrintable(failure_line()));
        // Nothing after the unanswered frame, and that frame once.
        QCOMPARE(frames(), all.mid(0, lost + 1));
        // The bar counts the answered steps only: never full.
        const int answered_steps = std::max(0, lost - 2);
        QList<int> counted;
        for (int i = 1; i <= answered_steps; ++i)
            counted << i;
        QCOMPARE(shown, counted);
        QProgressDialog* dialog = progress_dialog();
        QVERIFY(dialog);
        // The dialog exists even when the very first frame fails, and its maximum is the full
        // program.
        QCOMPARE(dialog->maximum(), 6);
        QVERIFY(!dialog->isVisible());
        // What the sentence says the buffer holds, it holds.
        const NodeSnapshot node = *bus->snapshot(1);
        // The comparison is "at least", because a lost reply does not mean a lost frame: the node
        // may hold more than was confirmed. Only the confirmed steps are compared below.
        QVERIFY(node.offline_buffer.size() >= answered_steps);
        QCOMPARE(node.offline_buffer.mid(0, answered_steps), words.mid(0, answered_steps));
    }

    // A write that ended short says what the node holds and offers to write
    // again; taken, the whole program goes again.
    void incomplete_write_offers_to_write_again() {
        open_bus();
        const QList<OfflineCmd> steps = program(6);
        const QList<quint32> words = fill_program(steps);
        BusSimulator* sim = bus.get();
        // Journaling step 2 makes the reply to step 3 go missing.
        const QByteArray before = step_frame(steps[2], 2);
        // The second write sends the same frame for step 2 again. This flag lets the fault strike
        // only the first time, so that the repeat can succeed; it is shared because the callback
        // keeps its own copy of the pointer.
        auto dropped = std::make_shared<bool>(false);
        bus->set_journal_callback([sim, before, dropped](const JournalEntry& entry) {
            FaultOptions faults;
            if (entry.text == before && !*dropped) {
                *dropped = true;
                faults.drop = 1.0;
            }
            sim->set_faults(faults);
        });
        QString offered;
        // Presses the button that writes again, found by its text, after noting what the box said.
        on_box = [&offered](QMessageBox* box) {
            QCOMPARE(box->objectName(), QStringLiteral("buffer_write_incomplete"));
            offered = box->informativeText();
            for (QAbstractButton* b : box->buttons()) {
                if (b->text() == QStringLiteral("重新写入"))
                    b->click();
            }
        };
        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        // The box is answered from the event loop, so the test waits until its text has been
        // noted.
        QTRY_VERIFY(!offered.isEmpty());
        QVERIFY2(offered.contains("the buffer holds steps 0 to 2"), qPrintable(offered));
        const QString written = QStringLiteral("节点 1：已写入 6 步到缓冲区（自动运行已关闭）");
        QTRY_COMPARE_WITH_TIMEOUT(failure_line(), written, 10000);
        bus->set_journal_callback({});
        QCOMPARE(bus->snapshot(1)->offline_buffer, words);
        // The second write succeeded, so no further offer appeared.
        QCOMPARE(boxes_seen, 1);
    }

    // The store is done only when the node answered it.
    void eeprom_store_unanswered_is_a_failure_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("what");
        QTest::newRow("no reply") << "drop" << "no reply";
        QTest::newRow("cut short") << "truncate" << "unreadable reply";
    }

    void eeprom_store_unanswered_is_a_failure() {
        QFETCH(QString, fault);
        QFETCH(QString, what);
        open_bus();
        preload_node({step("A", 1, 1), step("E", 0, 0)});
        FaultOptions faults;
        faults.drop = fault == u"drop" ? 1.0 : 0.0;
        faults.truncate = fault == u"truncate";
        // With no callback to change them, the faults stay on, so a repeated store command would
        // fail as well.
        bus->set_faults(faults);
        QTest::mouseClick(button("eeprom_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button("eeprom_button")->isEnabled(), 10000);
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        // The message names both outcomes because a missing reply does not tell whether the node
        // stored the program before the reply was lost.
        const QString expected = "node 1: " + what +
                                 " to the store command (/1S0R); the EEPROM may hold the old or "
                                 "the new program";
        QVERIFY2(error_records()[0].contains(expected), qPrintable(error_records()[0]));
        QTRY_VERIFY2(failure_line().contains(expected), qPrintable(failure_line()));
        // The store command is not sent a second time.
        QCOMPARE(frames(), QByteArrayList{"/1S0R"});
    }

    // "Stop all" in the middle of a write: the status bar and the offer to
    // write again say how far the node got, not an older success.
    void stop_all_during_a_write_says_what_the_node_holds() {
        BusSimulator::Options paced;
        paced.line_rate = -1; // the line's own 9600 baud
        open_bus({"1:product=KVX208-B4"}, paced);
        // At the line's real speed 200 steps take long enough to be interrupted in the middle.
        fill_program(program(200));
        QString offered;
        on_box = [&offered](QMessageBox* box) {
            offered = box->informativeText();
            // Closing the box declines the offer, so no second write starts.
            box->close();
        };
        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        // The dialog is created only after the task has begun, hence the null check before its
        // value is read. Ten answered steps show that the write is well under way.
        QTRY_VERIFY_WITH_TIMEOUT(progress_dialog() && progress_dialog()->value() >= 10, 10000);
        // What "Stop all" does with node 1 in the station list.
        window->motor_control_page()->stop_all({QStringLiteral("1")});
        // Ends before the step number, because where the stop falls depends on timing.
        const QString stopped = QStringLiteral("已停止：写命令到Buffer：node 1: program write "
                                               "stopped; the buffer holds steps 0 to ");
        QTRY_VERIFY2_WITH_TIMEOUT(failure_line().startsWith(stopped), qPrintable(failure_line()),
                                  10000);
        QTRY_VERIFY(offered.startsWith(QStringLiteral("node 1: program write stopped")));
        QCOMPARE(boxes_seen, 1);
    }

    // Closing the window in the middle of a long write at 9600 baud: asked,
    // stopped between two frames, and the log says what the node holds.
    void close_during_a_write_stops_between_frames() {
        BusSimulator::Options paced;
        paced.line_rate = -1; // the line's own 9600 baud
        open_bus({"1:product=KVX208-B4"}, paced);
        const QList<OfflineCmd> steps = program(200);
        const QList<quint32> words = fill_program(steps);
        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        // At least 20 answered steps here mean that the last step held is 19 or higher, which is
        // checked below.
        QTRY_VERIFY_WITH_TIMEOUT(progress_dialog() && progress_dialog()->value() >= 20, 10000);
        QString question;
        on_box = [&question](QMessageBox* box) {
            question = box->text();
            box->findChild<QPushButton*>(QStringLiteral("leave_stop_button"))->click();
        };
        // Returns only after the question is answered and the write has stopped, as the empty task
        // list right below confirms. It gives true because the window agreed to close.
        QVERIFY(window->close());
        QVERIFY(!window->isVisible());
        QCOMPARE(boxes_seen, 1);
        QVERIFY2(question.contains("写命令到Buffer"), qPrintable(question));
        QVERIFY(window->running_tasks().empty());

        // The log's sentence, and the error log's, say how far the node got.
        static const QRegularExpression said(QStringLiteral(
            "^已停止：写命令到Buffer：node 1: program write stopped; the buffer holds steps 0 "
            "to (\\d+) of the new program \\(its step count says 200, later steps are old\\); "
            "auto-run is off$"));
        QString line;
        for (const QString& l : log_lines())
            if (said.match(l).hasMatch())
                line = l;
        QVERIFY2(!line.isEmpty(), qPrintable(log_lines().join(u'\n')));
        // The number in the sentence drives all checks below: the steps from 0 up to this one are
        // said to be in the node.
        const int last = said.match(line).captured(1).toInt();
        // Below 199 the write really was cut short, and index last + 1 is valid for the comparison
        // further down.
        QVERIFY(last >= 19 && last < 199);
        QCOMPARE(error_records().size(), 1);
        // The part from "node 1:" on must be the same in both logs; only what stands before it may
        // differ.
        QVERIFY2(error_records()[0].contains(line.mid(line.indexOf(u"node 1:"))),
                 qPrintable(error_records()[0]));

        // Nothing went out after the step the sentence names; that frame was
        // whole and answered; the node holds exactly those steps.
        const QList<JournalEntry> journal = bus->journal();
        // Two opening frames plus the steps 0 to `last`: for last = 24 that makes 27 entries, the
        // final one being step 24.
        QCOMPARE(journal.size(), 2 + last + 1);
        QCOMPARE(journal.last().text, step_frame(steps[last], last));
        QVERIFY(journal.last().answered);
        QTRY_VERIFY(!bus->sends_pending());
        const NodeSnapshot node = *bus->snapshot(1);
        // The announced count has already set the buffer's length to 200, although later steps
        // were not written.
        QCOMPARE(node.offline_buffer.size(), 200);
        QCOMPARE(node.offline_buffer.mid(0, last + 1), words.mid(0, last + 1));
        // The next place still has its old contents. This tells something because the words of
        // program() all differ.
        QVERIFY(node.offline_buffer[last + 1] != words[last + 1]);
        QVERIFY(!node.memory.auto_run);
        // Later frames are refused before they are written.
        QVERIFY(stop_point::leave_requested());
        settle();
        QCOMPARE(bus->journal().size(), journal.size());
    }

    // "Keep running" leaves the window open and the write going.
    void close_kept_running_finishes_the_write() {
        BusSimulator::Options paced;
        paced.line_rate = -1;
        open_bus({"1:product=KVX208-B4"}, paced);
        // Shorter than in the tests that stop the write, since this one has to run to its end at
        // 9600 baud.
        const QList<OfflineCmd> steps = program(40);
        const QList<quint32> words = fill_program(steps);
        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(progress_dialog() && progress_dialog()->value() >= 5, 10000);
        on_box = [](QMessageBox* box) {
            box->findChild<QPushButton*>(QStringLiteral("leave_keep_button"))->click();
        };
        // The close was refused, so the same window and its task go on.
        QVERIFY(!window->close());
        QVERIFY(window->isVisible());
        QCOMPARE(boxes_seen, 1);
        // Had the request to leave been raised, the remaining frames would have been refused.
        QVERIFY(!stop_point::leave_requested());
        QTRY_VERIFY_WITH_TIMEOUT(button("write_offline_cmd_to_buffer_button")->isEnabled(), 15000);
        settle();
        QCOMPARE(bus->snapshot(1)->offline_buffer, words);
        QCOMPARE(error_records(), QStringList());
    }

    // Without a task running a close asks nothing and changes nothing.
    void close_without_a_task_asks_nothing() {
        open_bus();
        QVERIFY(window->running_tasks().empty());
        QVERIFY(window->close());
        // The window is gone without a question, and no request to leave remains that would block
        // later frames.
        QVERIFY(!window->isVisible());
        settle();
        QCOMPARE(boxes_seen, 0);
        QVERIFY(!stop_point::leave_requested());
        QCOMPARE(frames(), QByteArrayList());
        QCOMPARE(error_records(), QStringList());
    }

    void clearing_the_station_list_clears_the_node() {
        page->node_id.set(QStringLiteral("2"));
        window->clear_station_list();
        QVERIFY(!page->node_id.has_value());
    }

    // Each kind of editor, opened through the view and used as the user
    // does, changes its own step and no other.
    void editing_a_cell_changes_that_step_only() {
        fill(every_editor);
        QList<OfflineCmd> expected;
        for (int i = 0; i < every_editor.size(); ++i)
            expected << step(every_editor[i].cmd, every_editor[i].option, every_editor[i].value, i);
        const auto data = ProgramTableModel::data_column;

        // A number: typed over, then Enter.
        auto* entry = qobject_cast<QLineEdit*>(open_editor(0, data));
        QVERIFY(entry);
        // The whole text is selected so that typing replaces 1000 instead of adding to it.
        entry->selectAll();
        QTest::keyClicks(entry, "4321");
        QTest::keyClick(entry, Qt::Key_Return);
        // Enter closes the editor; its removal can take a turn of the event loop, hence the wait.
        QTRY_VERIFY(!table()->indexWidget(cell_index(0, data)));
        expected[0].value = 4321;
        QCOMPARE(table_steps(), expected);
        QCOMPARE(row_view(0)[3], QStringLiteral("4321"));

        // A box of the axis set: 轴1 and 轴3, then 轴2 as well.
        QWidget* boxes = open_editor(2, data);
        QVERIFY(boxes);
        // The box names count from 1, so this one is 轴2 with the bit 2; the value goes from 5 to 5
        // + 2 = 7.
        QTest::mouseClick(boxes->findChild<QCheckBox*>(QStringLiteral("axis_check_2")),
                          Qt::LeftButton);
        expected[2].value = 7;
        QCOMPARE(table_steps(), expected);

        // The axis of an axis-and-number editor, by keyboard: 轴3 to 轴4.
        QWidget* pair = open_editor(3, data);
        QVERIFY(pair);
        // The Down key moves the closed drop-down to its next entry. The high byte goes from 2 to
        // 3 and the 7 stays: 519 becomes 775.
        QTest::keyClick(pair->findChild<QComboBox*>(), Qt::Key_Down);
        expected[3].value = 3 * 256 + 7;
        QCOMPARE(table_steps(), expected);
        QCOMPARE(row_view(3)[3], QStringLiteral("轴4 7"));

        // The next command, by keyboard: its first option and default.
        QComboBox* command = selector(4, ProgramTableModel::command_column);
        QVERIFY(command);
        QCOMPARE(command->currentText(), QStringLiteral("Jump"));
        // The entry after Jump is Loop, and the row takes Loop's first option with its default of
        // 10.
        QTest::keyClick(command, Qt::Key_Down);
        expected[4] = step("C", 0, 10, 4);
        QCOMPARE(table_steps(), expected);
        QCOMPARE(row_view(4).mid(1, 4),
                 (QStringList{"Loop", "Set counter", "10", "1-65535"}));
        // Leaving the cell closes the last editor, and that must not write anything different into
        // the step.
        table()->setCurrentIndex(QModelIndex());
        QCOMPARE(table_steps(), expected);
    }

    // Steps a task sent before its clear are gone with it, those after it
    // stay; the clear button empties the table.
    void clear_empties_the_table() {
        fill(program(300));
        set_current_row(120);
        QTest::mouseClick(button("clear_button"), Qt::LeftButton);
        QCOMPARE(row_count(), 0);
        QVERIFY(page->capture_rows().isEmpty());
        // Three steps, a clear and one more step, handled in this order, leave only the last,
        // which becomes row 0. If the clear overtook the steps, four rows would remain.
        for (int i = 0; i < 3; ++i)
            emit page->fill_table_signal(QStringLiteral("A"), 1, i);
        emit page->clear_table_signal();
        emit page->fill_table_signal(QStringLiteral("A"), 2, 9);
        QTRY_COMPARE(row_count(), 1);
        settle();
        QCOMPARE(table_steps(), QList<OfflineCmd>{step("A", 2, 9, 0)});
        page->add_row();
        QCOMPARE(row_view(1)[0], QStringLiteral("1"));
    }

    // A full buffer's worth of steps from a file: every one reaches the
    // table in order, the write sends the frames each step has always made,
    // and a read gives the same program back.
    void thousand_steps_load_write_and_read_back() {
        QList<OfflineCmd> steps;
        for (int i = 0; i < 1000; ++i) {
            // The five kinds of step take turns, so each editor type comes up 200 times.
            switch (i % 5) {
            case 0:
                // Reaches 995 * 37 = 36815, so the values spread widely within the 16 bits.
                steps << step("A", 1 + i % 4, (i * 37) % 65536);
                break;
            case 1:
                steps << step("Z", 0, i % 4);
                break;
            case 2:
                steps << step("Z", 1, i % 16);
                break;
            case 3:
                // Axis in the high byte and number in the low byte: i = 3 gives 3 * 256 + 3 = 771.
                steps << step("W", 3, ((i % 4) << 8) | (i % 256));
                break;
            default:
                // A Jump to its own number, up to 999, which is within the range of 0 to i + 1 the
                // row gets when it is added.
                steps << step("J", 0, i);
                break;
            }
        }
        const QString path = dir.filePath("full.mcmds");
        put_file(path, CommandSetFile::encode(steps));
        through_file_dialog(button("load_button"), path);
        // A thousand rows arrive one record at a time, so the limits in this test are far above
        // the default.
        QTRY_COMPARE_WITH_TIMEOUT(row_count(), 1000, 30000);
        settle();
        QList<OfflineCmd> numbered;
        QByteArrayList written{"/1t0R", "/1i1000R"};
        QList<quint32> words;
        for (int i = 0; i < steps.size(); ++i) {
            numbered << step(steps[i].cmd, steps[i].option, steps[i].value, i);
            written << step_frame(steps[i], i);
            words << word(steps[i]);
        }
        QCOMPARE(table_steps(), numbered);
        QCOMPARE(row_view(999)[0], QStringLiteral("999"));
        // The rows came in view as they arrived.
        QVERIFY(table()->viewport()->rect().intersects(table()->visualRect(cell_index(999, 0))));

        // Opened only now: the load needs no line.
        open_bus();
        QTest::mouseClick(button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button("write_offline_cmd_to_buffer_button")->isEnabled(), 60000);
        settle();
        QCOMPARE(frames(), written);
        QCOMPARE(bus->snapshot(1)->offline_buffer, words);

        bus->clear_journal();
        QTest::mouseClick(button("read_buffer_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(button("read_buffer_button")->isEnabled(), 60000);
        settle();
        // Auto-run off and the question for the count, then two frames for each of the 1000 steps:
        // 2002 in all.
        QCOMPARE(frames().size(), 2 + 2 * 1000);
        QCOMPARE(table_steps(), numbered);
        QCOMPARE(error_records(), QStringList());
    }

    // What assistive technology and the keyboard reach: named controls with
    // keys, cells and headers read from the model, Tab out of the table.
    void controls_are_named_and_reachable() {
        fill({step("A", 1, 1000), step("Z", 1, 5)});
        // QCheckBox is a QAbstractButton too, so the auto-run box is covered as well.
        for (QAbstractButton* control : page->findChildren<QAbstractButton*>()) {
            if (table()->isAncestorOf(control))
                continue; // the view's own corner button
            QVERIFY2(control->accessibleName() == control->text(), qPrintable(control->text()));
            QVERIFY2(!control->shortcut().isEmpty(), qPrintable(control->text()));
            QVERIFY(control->focusPolicy() & Qt::TabFocus);
        }
        QCOMPARE(table()->accessibleName(), QStringLiteral("离线程序"));

        QAccessibleInterface* view = QAccessible::queryAccessibleInterface(table());
        QVERIFY(view && view->tableInterface());
        QAccessibleTableInterface* cells = view->tableInterface();
        QCOMPARE(cells->rowCount(), 2);
        QCOMPARE(cells->columnCount(), 6);
        const auto said = [cells](int row, int column) {
            QAccessibleInterface* cell = cells->cellAt(row, column);
            // A cell without an accessible interface gives a marker text, so the comparison fails
            // readably instead of following a null pointer.
            return cell ? cell->text(QAccessible::Name) : QStringLiteral("<none>");
        };
        QCOMPARE(said(0, 1), QStringLiteral("Move absolute"));
        QCOMPARE(said(0, 3), QStringLiteral("1000"));
        // For reading aloud the axes are joined with commas, where the table shows them with a
        // plus sign.
        QCOMPARE(said(1, 3), QStringLiteral("轴1, 轴3"));
        QAccessibleTableCellInterface* cell = cells->cellAt(1, 2)->tableCellInterface();
        QVERIFY(cell);
        const QList<QAccessibleInterface*> headers = cell->columnHeaderCells();
        QCOMPARE(headers.size(), 1);
        // Qt hands these out unowned: the cache takes them, to delete them.
        const QAccessible::Id header_id = QAccessible::registerAccessibleInterface(headers[0]);
        // Read before the next line deletes the interface.
        const QString header = headers[0]->text(QAccessible::Name);
        QAccessible::deleteAccessibleInterface(header_id);
        QCOMPARE(header, QStringLiteral("选项"));

        // QApplication::focusWidget() is null unless a window of the application is active, and
        // the checks below rely on it.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        table()->setFocus();
        set_current_row(0);
        QTest::keyClick(table(), Qt::Key_Down);
        QCOMPARE(current_row(), 1);
        // Tab leaves the table instead of moving to the next cell, so keyboard users are not held
        // inside it.
        QTest::keyClick(table(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), button("add_button"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(row_count(), 3);
        // A key presses its button as a click does: the click follows the
        // button's brief pressed look.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE(row_count(), 2);
        // Row 1 was the Z step. Seeing "Move absolute" there shows that the deleted row was not
        // the one just added.
        QCOMPARE(row_view(1)[1], QStringLiteral("Move absolute"));
    }

    // Catalogues other than the shipped ones, from a data folder of their own.
    void catalogue_edge_cases() {
        QTemporaryDir data;
        QVERIFY(QDir(data.path()).mkpath("config"));
        AppPaths::set_data_dir(data.path());
        // Runs on every way out, also when a check returns early. As it is declared after `data`,
        // the path is reset before the folder is removed.
        const auto restore = qScopeGuard([] { AppPaths::set_data_dir(QString()); });
        // The config folder exists but has no catalogue in it, so the constructor must throw
        // instead of producing a page without commands.
        QVERIFY_THROWS_EXCEPTION(FileFormatError, MainWindowApp(loop.get(), running));

        put_file(data.filePath("config/KVX208_offline_en.ini"),
                 "[offlinecfg]\nMaxCmdCount=4\n[subcommand]\nc1=Q,Odd,odd\n"
                 "[odd]\no1=0,Strange,9,3,0,1,no editor for this type\n");
        // A second window beside the one from init(), built on the same worker loop; its page is
        // `p`, not the member `page`.
        MainWindowApp odd(loop.get(), running);
        OfflineProgramWindow* p = odd.offline_program_page();
        p->add_row();
        const QAbstractItemModel* m = p->findChild<QTableView*>(QStringLiteral("table"))->model();
        // The option's type has no editor, so its data cell cannot be opened, while the row and
        // its range are still shown.
        QVERIFY(!(m->index(0, ProgramTableModel::data_column).flags() & Qt::ItemIsEditable));
        QCOMPARE(m->index(0, 4).data().toString(), QStringLiteral("0-1"));
        // With no editor type to interpret the data, reading the value is refused instead of
        // yielding a number.
        QVERIFY_THROWS_EXCEPTION(UsageError,
                                 OfflineProgramWindow::get_table_value(p->capture_rows()[0]));
    }
};

// Supplies main() with a QApplication. As the Q_OBJECT class is defined in this source file, moc's
// output has to be included after it; without that its meta-object would be undefined at link
// time.
QTEST_MAIN(TestOfflineProgramWindow)
#include "test_offline_program_window.moc"
