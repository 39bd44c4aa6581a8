// What assistive technology finds on each page and dialog, walked through
// QAccessible as a screen reader would: every control a user acts on has a
// name, every status light says its state, "全部停止" is there, and the
// communication log gives its lines.
#include "services/async_loop.h"
#include "support/gui_helpers.h"
#include "views/baud_search_dialog.h"
#include "views/copy_to_nodes_dialog.h"
#include "views/log_view.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/offline_program_window.h"
#include "views/param_compare_dialog.h"
#include "views/serial_settings_dialog.h"
#include "views/status_light.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QHash>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabBar>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>

namespace {

// Reads windows, dialogs, lights and the log back through the interfaces Qt hands to a screen
// reader. A recursive walk collects controls without a name and lights without a state word into a
// report, and the tests that walk pass only when that report is empty. The tests share one worker
// loop, started before the first test and stopped after the last, and one translator, swapped
// before a test builds its widgets. The predicate here decides which roles must carry a name;
// static text, groups and other roles fall to the default and may stay nameless.
bool interactive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::PageTab:
    case QAccessible::PageTabList:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::Slider:
        return true;
    default:
        return false;
    }
}

// One complaint of the walk: the path is what the report prints, the object is a plain pointer
// that is not owned and may be null, since an interface need not stand for a QObject.
struct Finding {
    QString path;
    QObject* object;
};

// Everything below `root` that is unnamed though interactive, or a light
// without its state; `visit` sees every interface.
struct Walk {
    // Endings accepted as a light's state, in the language on show; with the list left empty, each
    // light would be reported.
    QStringList state_words;
    QList<Finding> unnamed;
    QList<Finding> stateless_lights;
    int lights = 0;
    std::function<void(QAccessibleInterface*)> visit;

    // Depth first: the visitor, then the checks, then the children. A null or invalid interface
    // ends its branch without a finding, so a caller has to make sure that its root exists. The
    // depth limit ends a chain of interfaces that leads back into itself; the root is level 0, so
    // levels 0 to 60 are looked at.
    void run(QAccessibleInterface* iface, const QString& path, int depth = 0) {
        if (!iface || !iface->isValid() || depth > 60)
            return;
        // Called ahead of the checks, so the visitor also sees interfaces that have no fault or no
        // role of interest.
        if (visit)
            visit(iface);
        const QString name = iface->text(QAccessible::Name).trimmed();
        QObject* object = iface->object();
        // Each step of the path is the object name, or the role in hexadecimal where there is
        // none: an unnamed push button shows as 2b.
        const QString here =
            path + u'/' +
            (object && !object->objectName().isEmpty() ? object->objectName()
                                                       : QString::number(int(iface->role()), 16));
        // Lights are told by their class, not by their role, and are counted and checked even
        // while invisible; the other controls are excused while they are invisible.
        if (auto* light = qobject_cast<StatusLight*>(object)) {
            ++lights;
            const bool says = std::any_of(state_words.begin(), state_words.end(),
                                          [&](const QString& w) { return name.endsWith(w); });
            // The name has to end with a state word and be longer than two characters, so a bare 关
            // or "on", which does not say what the light stands for, is reported too.
            if (!says || name.size() <= 2)
                stateless_lights << Finding{here + QStringLiteral(" \"") + name + u'"', light};
        } else if (interactive(iface->role()) && name.isEmpty() && !iface->state().invisible) {
            unnamed << Finding{here, object};
        }
        // The log's rows are its own test's; a long list is not walked row by row.
        const int children = iface->childCount();
        // A list with 200 children has its first 50 walked; other roles have all their children
        // walked.
        const int walked = iface->role() == QAccessible::List ? qMin(children, 50) : children;
        for (int i = 0; i < walked; ++i)
            run(iface->child(i), here, depth + 1);
    }

    // Empty when nothing was found, which is what the tests check; otherwise one line per finding,
    // used as the failure message.
    QString report() const {
        QStringList lines;
        for (const Finding& f : unnamed)
            lines << QStringLiteral("unnamed: ") + f.path;
        for (const Finding& f : stateless_lights)
            lines << QStringLiteral("light without state: ") + f.path;
        return lines.join(u'\n');
    }
};

} // namespace

// The fixture. Qt Test runs the private slots as tests, except the init and cleanup slots and
// those ending in _data, which supply rows to the test of the same name.
class TestAccessibility : public QObject {
    Q_OBJECT

    std::unique_ptr<AsyncLoop> loop;
    // Handed to the loop and to each main window made here, so they all look at the same flag.
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    // A member because QApplication keeps only a pointer to an installed translator: it has to
    // live as long as it is installed.
    QTranslator translator;

    // The same state words that lights_say_their_state expects at the end of a light's name; a
    // change of wording has to be made in both places.
    QStringList state_words(bool english) const {
        return english ? QStringList{"on", "off", "Unknown"} : QStringList{"开", "关", "未知"};
    }

    // Removes the translator first, so a Chinese row after an English one starts from the source
    // texts again. A failed QVERIFY returns from this helper only, which is why the callers that
    // may ask for English look at currentTestFailed() before going on.
    void use_language(bool english) {
        QApplication::removeTranslator(&translator);
        if (english) {
            // Relative to the working directory, so the test has to be started where
            // resources/i18n/en_US.qm can be reached.
            QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
            QApplication::installTranslator(&translator);
        }
    }

private slots:
    void initTestCase() {
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
        // Switches accessibility on by hand, as no screen reader is attached to do so during a
        // test run.
        QAccessible::setActive(true);
    }

    void cleanupTestCase() {
        QApplication::removeTranslator(&translator);
        loop->stop();
    }

    // Rows shared by the tests that run once per language; their own _data slots just forward
    // here.
    void languages_data() {
        QTest::addColumn<bool>("english");
        QTest::newRow("Chinese") << false;
        QTest::newRow("English") << true;
    }

    void pages_data() { languages_data(); }

    // Each page shown in turn; the walk starts at the window, as a reader's does.
    void pages() {
        QFETCH(bool, english);
        use_language(english);
        if (QTest::currentTestFailed())
            return;
        // Built after the language is set, so its texts come up in that language from the start.
        auto window = make_test_window(loop.get(), running);
        window->resize(1024, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // The log's find bar open, as Ctrl+F leaves it.
        log_view_of(*window)->open_find_bar();
        // The offline page is left to a test of its own, which fills its table first.
        const char* const pages[] = {"node_config_btn", "motor_control_btn"};
        for (const char* page : pages) {
            page_button_of(*window, page)->click();
            QApplication::processEvents();
            // A fresh walk for each page, so the findings and the light count of one page do not
            // carry over to the next.
            Walk walk{state_words(english), {}, {}, 0, {}};
            bool stop_all_found = false;
            // Looks for the button by the name a reader would speak, in the language of the row.
            // The result is or-ed, so one match anywhere below the window is enough and later
            // buttons cannot undo it.
            walk.visit = [&](QAccessibleInterface* iface) {
                if (iface->role() == QAccessible::Button ||
                    iface->role() == QAccessible::PushButton)
                    stop_all_found |=
                        iface->text(QAccessible::Name) ==
                        (english ? QStringLiteral("Stop all") : QStringLiteral("全部停止"));
            };
            walk.run(QAccessible::queryAccessibleInterface(window.get()), QString());
            QVERIFY2(walk.report().isEmpty(), qPrintable(page + (u'\n' + walk.report())));
            QVERIFY2(stop_all_found, page);
            // An empty report would also come from a walk that never reached the lights; the exact
            // count shows that it did. Adding a light to the motor page or taking one away means
            // changing this number.
            if (QByteArrayView(page) == "motor_control_btn")
                QCOMPARE(walk.lights, 15);
        }
        wind_down(*window, *loop);
    }

    // Every button of every page has a key, shown in its tooltip; no two
    // buttons shown together share one, nor one with a menu key or "全部停止".
    void keys_reach_every_action() {
        use_language(false);
        auto window = make_test_window(loop.get(), running);
        window->resize(1024, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Keys held by actions anywhere below the window. They work beside the buttons of each
        // page, so they count as taken on all three pages.
        QHash<QKeySequence, QString> window_keys;
        for (const QAction* action : window->findChildren<QAction*>()) {
            if (!action->shortcut().isEmpty())
                window_keys.insert(action->shortcut(), action->objectName());
        }
        // Ctrl+. and F5 have to be among the collected keys; were the collection empty, the
        // comparison with the buttons below would prove nothing.
        QVERIFY(window_keys.contains(QKeySequence(Qt::CTRL | Qt::Key_Period)));
        QVERIFY(window_keys.contains(QKeySequence(Qt::Key_F5)));
        const char* const pages[] = {"node_config_btn", "motor_control_btn", "offline_prog_btn"};
        for (const char* page : pages) {
            page_button_of(*window, page)->click();
            QApplication::processEvents();
            // Starts again from the window's keys for each page: two buttons on different pages
            // may use the same key, two visible together may not.
            QHash<QKeySequence, QString> shown = window_keys;
            int keyed = 0;
            // Searches the whole window, so buttons outside the page are checked again on each
            // round; the visibility test leaves out those of the pages not on show.
            for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
                // Parts of other controls (a table's corner, a tab bar's
                // arrows, a field's clear button) are not the page's buttons.
                const QWidget* parent = b->parentWidget();
                if (!b->isVisible() || qobject_cast<const QAbstractItemView*>(parent) ||
                    qobject_cast<const QTabBar*>(parent) || qobject_cast<const QLineEdit*>(parent))
                    continue;
                // One arg() call with three values fills the places in a single pass, so a percent
                // sign in a button's text is not taken for a place marker.
                const QString where =
                    QStringLiteral("%1: %2 \"%3\"").arg(page, b->objectName(), b->text());
                // A test of one bit: StrongFocus is 3 and 3 & 1 is 1, which passes; ClickFocus is
                // 2 and 2 & 1 is 0, which fails, as the keyboard could not reach the button.
                QVERIFY2(b->focusPolicy() & Qt::TabFocus, qPrintable(where));
                if (b->shortcut().isEmpty()) {
                    // Check boxes and radio buttons that only set a field are
                    // reached with Tab; every push button acts, so has a key.
                    QVERIFY2(!qobject_cast<QPushButton*>(b) || !b->isEnabled(), qPrintable(where));
                    // Not counted as keyed and not entered among the taken keys. A push button
                    // gets this far only while it is disabled.
                    continue;
                }
                ++keyed;
                // Compared in the platform's own spelling of the key, the form a user reads in the
                // tooltip.
                QVERIFY2(b->toolTip().contains(b->shortcut().toString(QKeySequence::NativeText)),
                         qPrintable(where));
                QVERIFY2(!b->accessibleName().isEmpty(), qPrintable(where));
                // Looked up before the button's own key is inserted below; the other way round
                // each button would collide with itself.
                const auto taken = shown.constFind(b->shortcut());
                // The message can be built even when the check holds, so the end iterator must not
                // be dereferenced in it.
                QVERIFY2(taken == shown.constEnd(),
                         qPrintable(where + QStringLiteral(" shares its key with ") +
                                    (taken == shown.constEnd() ? QString() : *taken)));
                shown.insert(b->shortcut(), b->objectName());
            }
            // At least four buttons with a key, so a page whose buttons were not found at all
            // cannot pass.
            QVERIFY2(keyed > 3, page);
        }

        // The keys do what the buttons do: Ctrl+2 shows the motor page, Alt+2
        // its PP mode, from whatever field has the focus.
        page_button_of(*window, "node_config_btn")->click();
        // Starts from the node page, so that the motor page becoming visible is the work of the
        // key.
        QTest::keyClick(window.get(), Qt::Key_2, Qt::ControlModifier);
        QTRY_VERIFY(window->motor_control_page()->isVisible());
        auto* target = window->motor_control_page()->findChild<QLineEdit*>(
            QStringLiteral("posi_target_position"));
        QVERIFY(target);
        // Puts the focus in a text field, the place where a key press could be taken as typing
        // instead of reaching the mode's shortcut.
        target->setFocus();
        QTest::keyClick(target, Qt::Key_2, Qt::AltModifier);
        QTRY_VERIFY(window->motor_control_page()
                        ->findChild<QWidget*>(QStringLiteral("pp_mode_tab"))
                        ->isVisible());
        wind_down(*window, *loop);
    }

    void offline_page_data() { languages_data(); }

    // The offline page with program rows, one of them being edited: the
    // table is a model, its editor exists only while a cell is edited, and
    // that editor is named as every control is.
    void offline_page() {
        QFETCH(bool, english);
        use_language(english);
        if (QTest::currentTestFailed())
            return;
        auto window = make_test_window(loop.get(), running);
        window->resize(1024, 700);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        OfflineProgramWindow* page = window->offline_program_page();
        // Enabled by hand: click() does nothing on a disabled button, and the buttons of a
        // disabled page are disabled with it.
        page->setEnabled(true);
        page_button_of(*window, "offline_prog_btn")->click();
        QApplication::processEvents();
        for (int row = 0; row < 2; ++row)
            page->findChild<QPushButton*>(QStringLiteral("add_button"))->click();
        auto* table = page->findChild<QTableView*>(QStringLiteral("table"));
        QCOMPARE(table->model()->rowCount(), 2);
        // Keyboard focus belongs to the active window, so the window is activated before the table
        // gets the focus and the key.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        table->setFocus(Qt::TabFocusReason);
        // The command of the second row (column 1), as the user opens it: F2.
        const QModelIndex command = table->model()->index(1, 1);
        table->setCurrentIndex(command);
        QTest::keyClick(table, Qt::Key_F2);
        QApplication::processEvents();
        // Makes sure that F2 opened an editor. Without one the second walk below would get a null
        // interface, return at once and report nothing.
        QVERIFY(table->indexWidget(command));
        // One walk serves both the page and the editor; the findings add up, and one report covers
        // them.
        Walk walk{state_words(english), {}, {}, 0, {}};
        walk.run(QAccessible::queryAccessibleInterface(page), QString());
        // A table lists its cells, not the editor over one: a reader meets
        // the editor through the focus, so it is walked from there.
        walk.run(QAccessible::queryAccessibleInterface(table->indexWidget(command)),
                 QStringLiteral("editor"));
        QVERIFY2(walk.report().isEmpty(), qPrintable(walk.report()));
        wind_down(*window, *loop);
    }

    void dialogs_data() { languages_data(); }

    // Fills each dialog with sample data before the walk, so that rows and buttons which exist
    // only with content are looked at too.
    void dialogs() {
        QFETCH(bool, english);
        use_language(english);
        if (QTest::currentTestFailed())
            return;
        auto window = make_test_window(loop.get(), running);
        {
            // Sets the current rate to 9600, which the two found nodes below are measured against:
            // one is already there, the other is at 19200.
            MainWindowApp::SerialSettings settings = window->serial_settings();
            settings.baudrate = 9600;
            window->set_serial_settings(settings);
        }
        // The dialogs also have the window as parent. The vector is declared after the window and
        // so goes first, even on an early return, and a deleted child leaves its parent's list:
        // nothing is deleted twice.
        std::vector<std::unique_ptr<QWidget>> dialogs;
        dialogs.emplace_back(new SerialSettingsDialog(true, window.get()));
        auto* search = new BaudSearchDialog(window.get());
        dialogs.emplace_back(search);
        const KVX208_version node{QStringLiteral("1"), QStringLiteral("KVX208-A1"),
                                  QStringLiteral("V2.0.4"), QStringLiteral("2024-05-01"), false};
        const KVX208_version other{QStringLiteral("4"), QStringLiteral("KVX208-B4"),
                                   QStringLiteral("V2.0.4"), QStringLiteral("2024-05-01"), false};
        search->show_found(node, 9600);
        search->show_found(other, 19200);
        // The state is announced by emitting the signal directly; the matching "disconnected" goes
        // out at the end, once the dialogs are gone.
        emit window->connection_state_changed_signal(MainWindowApp::ConnectionState::connected);
        search->show_ended(BaudSearchDialog::Outcome::done, QString());
        dialogs.emplace_back(new CopyToNodesDialog(QStringLiteral("x"), {node}, window.get()));
        auto* compare = new ParamCompareDialog(window.get());
        compare->show_differences(QStringLiteral("x"),
                                  QList<QStringList>{QStringList{"1", "2", "3", "4"}});
        dialogs.emplace_back(compare);
        for (const auto& dialog : dialogs) {
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
            Walk walk{state_words(english), {}, {}, 0, {}};
            // The search's move button is a cell a reader finds by the node it moves.
            QStringList cells;
            // Gathers the names of enabled cells only, so a move cell that is there but disabled
            // does not satisfy the check below.
            walk.visit = [&](QAccessibleInterface* iface) {
                if (iface->role() == QAccessible::Cell && !iface->state().disabled)
                    cells << iface->text(QAccessible::Name);
            };
            walk.run(QAccessible::queryAccessibleInterface(dialog.get()), QString());
            QVERIFY2(walk.report().isEmpty(),
                     qPrintable(dialog->objectName() + u'\n' + walk.report()));
            if (dialog.get() == search) {
                // Station 4 and 19200 baud come from the second show_found() call above. The name
                // has to hold both, since a reader hears the cell without seeing its row.
                const QString move =
                    english ? QStringLiteral("Set to current rate: station 4, 19200 baud")
                            : QStringLiteral("改为当前波特率：站点 4，19200 波特");
                QVERIFY2(cells.contains(move), qPrintable(cells.join(u'|')));
                auto* table = search->findChild<QTableView*>(QStringLiteral("baud_search_table"));
                QVERIFY(table->focusPolicy() & Qt::TabFocus);
            }
            dialog->hide();
        }
        dialogs.clear();
        emit window->connection_state_changed_signal(MainWindowApp::ConnectionState::disconnected);
    }

    void log_lines_dialog_data() { languages_data(); }

    // The dialog of the lines the log keeps, opened from the log's menu as a
    // user opens it.
    void log_lines_dialog() {
        QFETCH(bool, english);
        use_language(english);
        if (QTest::currentTestFailed())
            return;
        auto window = make_test_window(loop.get(), running);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Starts as a failure text and is replaced only once the dialog has been walked, so a menu
        // or dialog that never appears fails the test.
        QString report = QStringLiteral("the dialog did not open");
        // The menu and the dialog each hold control until they are closed, so the steps are driven
        // from a timer that keeps firing meanwhile. Each tick does what the current state allows:
        // choose the menu entry, walk the dialog, or wait for the next tick.
        QTimer steps;
        steps.setInterval(5);
        connect(&steps, &QTimer::timeout, this, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* action : menu->actions()) {
                    if (action->objectName() == u"log_max_lines_action")
                        menu->setActiveAction(action);
                }
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal->objectName() != u"log_max_lines_dialog")
                return;
            // Stopped before the walk, so that no further tick starts a second one on the same
            // dialog.
            steps.stop();
            Walk walk{state_words(english), {}, {}, 0, {}};
            walk.run(QAccessible::queryAccessibleInterface(modal), QString());
            report = walk.report();
            // Closes the dialog without accepting it, which lets the emit below return.
            qobject_cast<QDialog*>(modal)->reject();
        });
        steps.start();
        emit log_view_of(*window)->customContextMenuRequested(QPoint(10, 10));
        steps.stop();
        QVERIFY2(report.isEmpty(), qPrintable(report));
        wind_down(*window, *loop);
    }

    // The caption is the same in both languages; the state word and the colon before it are what
    // the translation changes.
    void lights_say_their_state_data() {
        QTest::addColumn<bool>("english");
        QTest::addColumn<QStringList>("names"); // off, on, unknown
        QTest::newRow("Chinese") << false
                                 << QStringList{"上限位1：关", "上限位1：开", "上限位1：未知"};
        QTest::newRow("English") << true
                                 << QStringList{"上限位1: off", "上限位1: on", "上限位1: Unknown"};
    }

    // A light's name says its state, and changes with it.
    void lights_say_their_state() {
        QFETCH(bool, english);
        QFETCH(QStringList, names);
        use_language(english);
        if (QTest::currentTestFailed())
            return;
        StatusLight light;
        light.set_caption(QStringLiteral("上限位1"));
        // Fetched once and asked again after each change: the name has to be worked out when it is
        // read, not kept from the first time.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&light);
        // A new light counts as off: no state has been set on it yet.
        QCOMPARE(iface->text(QAccessible::Name), names[0]);
        light.setState(true);
        QCOMPARE(iface->text(QAccessible::Name), names[1]);
        light.set_unknown();
        QCOMPARE(iface->text(QAccessible::Name), names[2]);
    }

    // The log's rows are list items, made only as asked: three million
    // lines are read from the ends without building the others.
    void log_rows_are_list_items() {
        LogView view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const qsizetype lines = 3'000'000;
        // Raised before the lines are added, so that the first of them is still there to be read
        // at the end.
        view.set_max_lines(lines);
        for (qsizetype i = 0; i < lines; ++i)
            view.append_line(QStringLiteral("line %1").arg(i), false, 0);
        QApplication::processEvents();
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&view);
        QCOMPARE(list->role(), QAccessible::List);
        QVERIFY(!list->text(QAccessible::Name).isEmpty());
        // The list's children are some widgets of the view followed by the rows, so the difference
        // is the index of row 0. With 3,000,002 children and 3,000,000 rows it would be 2.
        const int widgets = list->childCount() - int(view.row_count());
        QVERIFY(widgets >= 0);
        QAccessibleInterface* first = list->child(widgets);
        QVERIFY(first);
        QCOMPARE(first->role(), QAccessible::ListItem);
        QCOMPARE(first->text(QAccessible::Name), view.row_text(0));
        // Index to item and item to index have to agree, or a reader stepping from one row to the
        // next would lose its place.
        QCOMPARE(list->indexOfChild(first), widgets);
        QCOMPARE(first->parent(), list);
        QAccessibleInterface* last = list->child(list->childCount() - 1);
        QCOMPARE(last->text(QAccessible::Name), QStringLiteral("line 2999999"));
        // One past the last child gives null, not an item for a row that does not exist.
        QVERIFY(!list->child(list->childCount()));
        // The same row asked again is the same item.
        QCOMPARE(list->child(widgets), first);
    }
};

// Creates a QApplication, which the widgets in these tests need.
QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
