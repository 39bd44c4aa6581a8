// The motor control page on the simulated bus: what each control sends, what
// a read shows, and how the status monitor follows the node.
#include "bus_simulator.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "support/gui_helpers.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/station_info.h"
#include "views/status_light.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

#include <memory>

namespace {

using Frames = QList<QByteArray>;

NodeSetup node_setup(int address, const QString& product = QStringLiteral("KVX208-B4"),
                     bool motor5_present = true, bool motor5_enabled = false) {
    NodeSetup spec;
    spec.address = address;
    spec.product = product;
    spec.motor5_present = motor5_present;
    spec.motor5_enabled = motor5_enabled;
    return spec;
}

// The frames of reading all parameters of node 1, with the motor 5 query.
Frames read_frames(int axes) {
    Frames frames{"/1?aA", "/1?1", "/1?3", "/1?aV", "/1?9"};
    for (int axis = 1; axis <= axes; ++axis) {
        frames << "/1aM" + QByteArray::number(axis) + "R"
               << "/1?6"
               << "/1?5"
               << "/1?7"
               << "/1?a8";
        if (axis <= 2)
            frames << "/1?8"
                   << "/1?aE"
                   << "/1?aC";
    }
    return frames << "/1?aN";
}

QByteArray pp_blocks(int axes, const QByteArray& block) {
    QByteArray frame = "/1";
    for (int axis = 1; axis <= axes; ++axis)
        frame += "aM" + QByteArray::number(axis) + block;
    return frame + "R";
}

QStringList combo_items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

class TestMotorControlWindow : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    std::unique_ptr<AsyncLoop> loop;
    QTemporaryDir dir;
    std::unique_ptr<BusSimulator> bus;
    std::unique_ptr<MainWindowApp> window;
    MotorControlWindow* page = nullptr;

    void settle() { settle_tasks(*loop); }

    QStringList log_lines() const { return shown_log_lines(*window); }

    QStringList error_records() const { return error_log_records(dir.filePath("app.log")); }

    Frames sent() const {
        Frames frames;
        for (const JournalEntry& entry : bus->journal())
            frames << entry.text;
        return frames;
    }

    // A bus with these nodes, the line open, and nothing scanned.
    void open_bus(const QList<NodeSetup>& nodes) {
        bus = std::make_unique<BusSimulator>();
        for (const NodeSetup& spec : nodes)
            bus->add_node(spec);
        bus->start();
        const QString path = bus->device_path();
        loop->submit([this, path] {
                window->request_service()->connect_serial(path, 9600, QStringLiteral("N"), 8, 1.0);
                window->is_connected = true;
            })
            .result();
    }

    // Lists a station and clicks it, as after a scan.
    void select_station(const QString& node, const QString& product) {
        window->station_list->addItem(
            new StationInfo(KVX208_version{node, product, product + " V2 0 4", "2024", false}));
        QListWidget* list = window->station_list;
        const QRect rect = list->visualItemRect(list->item(list->count() - 1));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Node 1 on the bus and selected; the page entered with the monitor off,
    // its first read done, the journal and the log emptied.
    void ready(const NodeSetup& spec = node_setup(1)) {
        open_bus({spec});
        select_station(QStringLiteral("1"), spec.product);
        page->port_status_monitor->setChecked(false);
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        QTRY_VERIFY(page->read_btn->isEnabled());
        settle();
        bus->clear_journal();
        window->clear_log_viewer();
    }

    QWidget* tab(int axis) const { return page->motor_tab(axis); }

    template <typename T = QWidget> T* child(QWidget* parent, const char* name) const {
        T* widget = parent->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    QLineEdit* field(int axis, const char* name) const { return child<QLineEdit>(tab(axis), name); }

    void show_tab(int index) {
        QTabBar* bar = page->motor_tabs->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QCOMPARE(page->motor_tabs->currentIndex(), index);
    }

    void click(QAbstractButton* button) {
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    // Checks motor 5 on the node and waits for the node's answer.
    void enable_motor5() {
        show_tab(4);
        click(child<QCheckBox>(tab(5), "motor5_enable"));
        QTRY_VERIFY(page->is_motor5_enable);
        QTRY_VERIFY(field(5, "work_current_ratio")->isEnabled());
        show_tab(0);
        bus->clear_journal();
        window->clear_log_viewer();
    }

    QList<StatusLight*> axis1_to_4_lights() const {
        return {page->exti1_up_led,    page->exti2_up_led,    page->exti3_up_led,
                page->exti4_up_led,    page->exti1_down_led,  page->exti2_down_led,
                page->exti3_down_led,  page->exti4_down_led,  page->motor1_busy_led,
                page->motor2_busy_led, page->motor3_busy_led, page->motor4_busy_led};
    }

    QStringList lit() const {
        QStringList names;
        for (StatusLight* led : page->findChildren<StatusLight*>()) {
            if (led->state().value_or(false))
                names << led->objectName();
        }
        names.sort();
        return names;
    }

    bool all_axis1_to_4_lights_off() const {
        for (StatusLight* led : axis1_to_4_lights()) {
            if (led->state().value_or(true))
                return false;
        }
        return true;
    }

    // Ends a running monitor: the page must outlive its polling task.
    void leave_page() {
        window->switch_window(0);
        QTRY_COMPARE(page->status_pollers.load(), 0);
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
    }

    void init() {
        QVERIFY(ErrorLog::open(dir.filePath("app.log")));
        window = std::make_unique<MainWindowApp>(loop.get(), running);
        page = window->motor_control;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() {
        if (window)
            leave_page();
        settle();
        window.reset();
        settle();
        bus.reset();
        ErrorLog::close();
    }

    void cleanupTestCase() { loop->stop(); }

    void building_the_page_sends_and_logs_nothing() {
        open_bus({node_setup(1)});
        settle();
        window = std::make_unique<MainWindowApp>(loop.get(), running);
        page = window->motor_control;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        settle();
        QVERIFY(sent().isEmpty());
        QVERIFY(log_lines().isEmpty());
        QCOMPARE(window->stacked_widget->widget(1), page);

        QCOMPARE(page->findChildren<StatusLight*>().size(), 15);
        for (StatusLight* led : page->findChildren<StatusLight*>()) {
            QCOMPARE(led->state(), std::optional<bool>(false));
            QCOMPARE(led->size(), QSize(16, 16));
        }
        QVERIFY(page->port_status_monitor->isChecked());
        QCOMPARE(page->current_motor, 1);
        QCOMPARE(page->motor_tabs->count(), 6);
        for (int axis = 1; axis <= 5; ++axis) {
            QCOMPARE(page->motor_tabs->tabText(axis - 1), QStringLiteral("轴%1").arg(axis));
            for (const char* name :
                 {"work_current_ratio", "start_speed", "idle_current_ratio", "stop_speed",
                  "motor_position", "max_speed", "acceleration_factor"}) {
                QVERIFY(field(axis, name)->text().isEmpty());
                QCOMPARE(field(axis, name)->validator(), page->int_validator);
            }
            QCOMPARE(combo_items(child<QComboBox>(tab(axis), "microstep")),
                     (QStringList{"0", "2", "4", "8", "16", "32", "64", "128"}));
            QVERIFY(child<QCheckBox>(tab(axis), "motor_enable")->isChecked());
            const bool encoder = axis <= 2;
            QCOMPARE(tab(axis)->findChild<QLineEdit*>("encoder_ratio") != nullptr, encoder);
            if (encoder) {
                QCOMPARE(field(axis, "retry_times")->text(), QStringLiteral("0"));
                QVERIFY(!field(axis, "encoder_ratio")->isEnabled());
                QVERIFY(!child(tab(axis), "encoder_position_button")->isEnabled());
            }
            QCOMPARE(tab(axis)->findChild<QCheckBox*>("motor5_enable") != nullptr, axis == 5);
        }
        QCOMPARE(page->motor_tabs->tabText(5), QStringLiteral("工厂调试"));
        QCOMPARE(combo_items(page->global_exti1),
                 (QStringList{"上升沿，内部上拉", "上升沿，内部下拉", "下降沿，内部上拉",
                              "下降沿，内部下拉"}));
        QCOMPARE(combo_items(page->solenoid_direction),
                 (QStringList{"1反，2反", "1正，2正", "1反，2正", "1正，2反"}));
        QVERIFY(page->normal_mode_btn->isChecked());
        QCOMPARE(page->stacked_widget->currentWidget(), page->normal_mode_tab);

        // The 60/40 start, applied at the first turn of the event loop; where
        // the fonts make the left side need more, it keeps its minimum.
        const QList<int> sizes = page->control_splitter->sizes();
        const int width = sizes[0] + sizes[1];
        const QWidget* left = page->control_splitter->widget(0);
        const int left_minimum = qMax(left->minimumWidth(), left->minimumSizeHint().width());
        QCOMPARE(sizes[0], qMax(int(width * 0.6), left_minimum));
    }

    void mode_buttons_keep_one_checked() {
        for (int index : {1, 1, 2, 0, 0}) {
            QPushButton* const buttons[] = {page->normal_mode_btn, page->pp_mode_btn,
                                            page->pv_mode_btn};
            QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
            QTest::mouseClick(buttons[index], Qt::LeftButton);
            QCOMPARE(page->stacked_widget->currentIndex(), index);
            for (int other = 0; other < 3; ++other)
                QCOMPARE(buttons[other]->isChecked(), other == index);
        }
    }

    void selection_reaches_the_page() {
        open_bus({node_setup(1), node_setup(2, QStringLiteral("KVX208"))});
        select_station(QStringLiteral("2"), QStringLiteral("KVX208"));
        QCOMPARE(page->node_id.get(), QStringLiteral("2"));
        QVERIFY(!page->pp_mode_tab->isEnabled());
        QVERIFY(!page->pv_mode_tab->isEnabled());
        QVERIFY(page->normal_mode_tab->isEnabled());

        // The disabled tab can be shown; its buttons do not react.
        page->port_status_monitor->setChecked(false);
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        QTRY_VERIFY(page->read_btn->isEnabled());
        settle();
        bus->clear_journal();
        QTest::mouseClick(page->pp_mode_btn, Qt::LeftButton);
        QCOMPARE(page->stacked_widget->currentWidget(), page->pp_mode_tab);
        QTest::mouseClick(child<QPushButton>(page->pp_mode_tab, "start_btn"), Qt::LeftButton);
        settle();
        QVERIFY(sent().isEmpty());

        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QCOMPARE(page->node_id.get(), QStringLiteral("1"));
        QVERIFY(page->pp_mode_tab->isEnabled());
        QVERIFY(page->pv_mode_tab->isEnabled());

        window->disconnect_serial();
        QTRY_VERIFY(!page->node_id.has_value());
    }

    void first_entry_reads_once() {
        open_bus({node_setup(1)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        page->port_status_monitor->setChecked(false);
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        QVERIFY(!page->read_btn->isEnabled());
        QTRY_VERIFY(page->read_btn->isEnabled());
        settle();
        QCOMPARE(sent(), read_frames(4));
        QTest::mouseClick(window->node_config_btn, Qt::LeftButton);
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        settle();
        QCOMPARE(sent(), read_frames(4));
    }

    void first_entry_without_node_reads_nothing() {
        open_bus({node_setup(1)});
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        QTRY_VERIFY(page->read_btn->isEnabled());
        settle();
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTest::mouseClick(window->node_config_btn, Qt::LeftButton);
        page->port_status_monitor->setChecked(false);
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        settle();
        QVERIFY(sent().isEmpty());
        QVERIFY(log_lines().isEmpty());
    }

    void motion_frames_data() {
        QTest::addColumn<int>("mode"); // 0 normal, 1 PP, 2 PV
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("together");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("motor5");
        QTest::addColumn<int>("axis");
        QTest::addColumn<bool>("via_debug_tab"); // the debug tab shown after the axis tab
        QTest::addColumn<QByteArray>("frame");

        const QByteArray pp_rel_fwd = "dL7dV300dM1dC50";
        const QByteArray pv_rev = "dL5dV200dM0dE0";
        // clang-format off
        QTest::newRow("normal zero, axis 2")
            << 0 << "to_zero_btn" << false << true << false << false << false << 2 << false
            << QByteArray("/1aM2Z100R");
        QTest::newRow("normal zero, all axes, motor 5 on: four values")
            << 0 << "to_zero_btn" << true << false << true << false << true << 1 << false
            << QByteArray("/1Z100,100,100,100R");
        QTest::newRow("normal relative forward, axis 1")
            << 0 << "start_btn" << false << true << false << false << false << 1 << false
            << QByteArray("/1aM1C100R");
        QTest::newRow("normal relative reverse, axis 3")
            << 0 << "start_btn" << false << false << false << false << false << 3 << false
            << QByteArray("/1aM3E100R");
        QTest::newRow("normal relative, debug tab shown after axis 3")
            << 0 << "start_btn" << false << true << false << false << false << 3 << true
            << QByteArray("/1aM3C100R");
        QTest::newRow("normal absolute ignores direction, axis 4")
            << 0 << "start_btn" << true << false << false << false << false << 4 << false
            << QByteArray("/1aM4B100R");
        QTest::newRow("normal absolute, all axes")
            << 0 << "start_btn" << true << true << true << false << false << 1 << false
            << QByteArray("/1B100,100,100,100R");
        QTest::newRow("normal absolute, all axes, motor 5 on")
            << 0 << "start_btn" << true << true << true << false << true << 1 << false
            << QByteArray("/1B100,100,100,100,100R");
        QTest::newRow("normal relative reverse, all axes, motor 5 on")
            << 0 << "start_btn" << false << false << true << false << true << 1 << false
            << QByteArray("/1E100,100,100,100,100R");
        QTest::newRow("normal stop, axis 2")
            << 0 << "stop_btn" << false << true << false << false << false << 2 << false
            << QByteArray("/1T2R");
        QTest::newRow("normal stop, all axes")
            << 0 << "stop_btn" << false << true << true << false << false << 2 << false
            << QByteArray("/1TR");
        QTest::newRow("PP relative forward at once, axis 1")
            << 1 << "start_btn" << false << true << false << true << false << 1 << false
            << QByteArray("/1aM1" + pp_rel_fwd + "R");
        QTest::newRow("PP absolute, axis 2")
            << 1 << "start_btn" << true << false << false << false << false << 2 << false
            << QByteArray("/1aM2dL7dV300dM0dB50R");
        QTest::newRow("PP relative forward, all axes")
            << 1 << "start_btn" << false << true << true << true << false << 1 << false
            << pp_blocks(4, pp_rel_fwd);
        QTest::newRow("PP relative forward, all axes, motor 5 on")
            << 1 << "start_btn" << false << true << true << true << true << 1 << false
            << pp_blocks(5, pp_rel_fwd);
        QTest::newRow("PP absolute, all axes, motor 5 on")
            << 1 << "start_btn" << true << false << true << false << true << 1 << false
            << pp_blocks(5, "dL7dV300dM0dB50");
        QTest::newRow("PP stop, axis 3")
            << 1 << "stop_btn" << false << true << false << false << false << 3 << false
            << QByteArray("/1T3R");
        QTest::newRow("PP stop, all axes")
            << 1 << "stop_btn" << false << true << true << false << false << 3 << false
            << QByteArray("/1TR");
        QTest::newRow("PV forward, axis 1")
            << 2 << "start_btn" << false << true << false << false << false << 1 << false
            << QByteArray("/1aM1dL5dV200dM0dC0R");
        QTest::newRow("PV reverse, axis 4")
            << 2 << "start_btn" << false << false << false << false << false << 4 << false
            << QByteArray("/1aM4" + pv_rev + "R");
        QTest::newRow("PV reverse, all axes")
            << 2 << "start_btn" << false << false << true << false << false << 1 << false
            << pp_blocks(4, pv_rev);
        QTest::newRow("PV reverse, all axes, motor 5 on")
            << 2 << "start_btn" << false << false << true << false << true << 1 << false
            << pp_blocks(5, pv_rev);
        QTest::newRow("PV speed, axis 2")
            << 2 << "update_speed_button" << false << true << false << false << false << 2 << false
            << QByteArray("/1aM2dV200R");
        QTest::newRow("PV speed, all axes, motor 5 on: four axes")
            << 2 << "update_speed_button" << false << true << true << false << true << 2 << false
            << QByteArray("/1aM1dV200aM2dV200aM3dV200aM4dV200R");
        QTest::newRow("PV stop, axis 5")
            << 2 << "stop_btn" << false << true << false << false << true << 5 << false
            << QByteArray("/1T5R");
        QTest::newRow("PV stop, all axes")
            << 2 << "stop_btn" << false << true << true << false << false << 1 << false
            << QByteArray("/1TR");
        // clang-format on
    }

    void motion_frames() {
        QFETCH(int, mode);
        QFETCH(QString, button);
        QFETCH(bool, absolute);
        QFETCH(bool, forward);
        QFETCH(bool, together);
        QFETCH(bool, control);
        QFETCH(bool, motor5);
        QFETCH(int, axis);
        QFETCH(bool, via_debug_tab);
        QFETCH(QByteArray, frame);
        ready();
        if (motor5)
            enable_motor5();

        QWidget* const mode_tabs[] = {page->normal_mode_tab, page->pp_mode_tab, page->pv_mode_tab};
        const char* const together_boxes[] = {"four_motor_together", "pp_four_motor_together",
                                              "pp_pv_four_motor_together"};
        QRadioButton* const forwards[] = {page->posi_forward_direction, page->pp_forward_direction,
                                          page->pv_forward_direction};
        QRadioButton* const reverses[] = {page->posi_reverse_direction, page->pp_reverse_direction,
                                          page->pv_reverse_direction};
        // Every other tab holds the opposite settings: a click must read its own tab only.
        for (int m = 0; m < 3; ++m) {
            const bool own = m == mode;
            child<QCheckBox>(mode_tabs[m], together_boxes[m])
                ->setChecked(own ? together : !together);
            (own == forward ? forwards[m] : reverses[m])->setChecked(true);
        }
        page->posi_isabsolute->setChecked(mode == 0 ? absolute : !absolute);
        page->pp_isabsolute->setChecked(mode == 1 ? absolute : !absolute);
        page->pp_control->setChecked(control);
        page->posi_target_position->setText("100");
        page->pp_accel_coef->setText("7");
        page->pp_max_speed->setText("300");
        page->pp_target_position->setText("50");
        page->pv_accel_coef->setText("5");
        page->pv_max_speed->setText("200");

        show_tab(axis - 1);
        if (via_debug_tab)
            show_tab(5);
        QPushButton* const mode_buttons[] = {page->normal_mode_btn, page->pp_mode_btn,
                                             page->pv_mode_btn};
        click(mode_buttons[mode]);
        settle();
        window->clear_log_viewer();
        bus->clear_journal();
        click(child<QPushButton>(mode_tabs[mode], button.toLatin1().constData()));
        QTRY_COMPARE(sent(), Frames{frame});
        settle();
        QCOMPARE(sent(), Frames{frame});
        QCOMPARE(log_lines().first(), QString::fromLatin1(">>>" + frame));
        QVERIFY(error_records().isEmpty());
    }

    void clicking_twice_sends_twice() {
        ready();
        click(child<QPushButton>(page->normal_mode_tab, "start_btn"));
        click(child<QPushButton>(page->normal_mode_tab, "start_btn"));
        QTRY_COMPARE(sent(), (Frames{"/1aM1C0R", "/1aM1C0R"}));
    }

    void debug_tab_sends_the_typed_frame_and_keeps_a_history() {
        ready();
        show_tab(5);
        auto* code = child<QLineEdit>(tab(1)->parentWidget(), "code_edit");
        auto* send = child<QPushButton>(tab(1)->parentWidget(), "send_button");
        QCOMPARE(send->width(), 80);
        for (const char* frame : {"/1aM2j8R", "/1?aA", "/1?aA"}) {
            code->setText(QString::fromLatin1(frame));
            click(send);
        }
        QTRY_COMPARE(sent(), (Frames{"/1aM2j8R", "/1?aA", "/1?aA"}));
        QCOMPARE(bus->snapshot(1)->settings.axes[1].microstep, 8);
        // Up and Down walk the frames sent, as in a terminal; a repeat is
        // one step, and the line being typed comes back at the end.
        code->setFocus();
        code->setText("/1T");
        QTest::keyClick(code, Qt::Key_Up);
        QCOMPARE(code->text(), QStringLiteral("/1?aA"));
        QTest::keyClick(code, Qt::Key_Up);
        QCOMPARE(code->text(), QStringLiteral("/1aM2j8R"));
        QTest::keyClick(code, Qt::Key_Up);
        QCOMPARE(code->text(), QStringLiteral("/1aM2j8R"));
        QTest::keyClick(code, Qt::Key_Down);
        QCOMPARE(code->text(), QStringLiteral("/1?aA"));
        QTest::keyClick(code, Qt::Key_Down);
        QCOMPARE(code->text(), QStringLiteral("/1T"));
        QTest::keyClick(code, Qt::Key_Down);
        QCOMPARE(code->text(), QStringLiteral("/1T"));
        QTest::keyClick(code, Qt::Key_Up);
        click(send);
        QTRY_COMPARE(sent().size(), 4);
        QCOMPARE(sent().last(), QByteArray("/1?aA"));
    }

    void without_a_node_nothing_is_sent_data() {
        QTest::addColumn<QString>("action");
        for (const char* action : {"start", "to zero", "stop", "pp start", "pv start", "pv speed",
                                   "write all", "write global", "save", "limit", "position",
                                   "clear limit 5", "motor enable", "motor 5 enable"})
            QTest::newRow(action) << action;
    }

    void without_a_node_nothing_is_sent() {
        QFETCH(QString, action);
        open_bus({node_setup(1)});
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        QTRY_VERIFY(page->read_btn->isEnabled());
        settle();
        window->clear_log_viewer();
        const auto in_mode = [this](int mode, QWidget* mode_tab, const char* name) {
            QPushButton* const buttons[] = {page->normal_mode_btn, page->pp_mode_btn,
                                            page->pv_mode_btn};
            click(buttons[mode]);
            click(child<QPushButton>(mode_tab, name));
        };
        if (action == u"start")
            in_mode(0, page->normal_mode_tab, "start_btn");
        else if (action == u"to zero")
            in_mode(0, page->normal_mode_tab, "to_zero_btn");
        else if (action == u"stop")
            in_mode(0, page->normal_mode_tab, "stop_btn");
        else if (action == u"pp start")
            in_mode(1, page->pp_mode_tab, "start_btn");
        else if (action == u"pv start")
            in_mode(2, page->pv_mode_tab, "start_btn");
        else if (action == u"pv speed")
            in_mode(2, page->pv_mode_tab, "update_speed_button");
        else if (action == u"write all")
            click(page->write_btn);
        else if (action == u"write global")
            click(page->write_global_btn);
        else if (action == u"save")
            click(page->save_btn);
        else if (action == u"limit")
            click(child<QPushButton>(tab(1), "limit_button"));
        else if (action == u"position")
            click(child<QPushButton>(tab(1), "motor_position_button"));
        else if (action == u"motor enable")
            click(child<QCheckBox>(tab(1), "motor_enable"));
        else if (action == u"clear limit 5")
            child<QPushButton>(tab(5), "clear_limit5_button")->click();
        else
            child<QCheckBox>(tab(5), "motor5_enable")->click();
        settle();
        QVERIFY(sent().isEmpty());
        QCOMPARE(log_lines(), QStringList{"请先选择站点."});
        QVERIFY(page->write_btn->isEnabled());
        QVERIFY(page->write_global_btn->isEnabled());
        QVERIFY(error_records().isEmpty());
    }

    void read_fills_the_tabs_data() {
        QTest::addColumn<bool>("five_axes");
        QTest::newRow("four axes") << false;
        QTest::newRow("five axes, motor 5 found enabled") << true;
    }

    void read_fills_the_tabs() {
        QFETCH(bool, five_axes);
        ready();
        // Motor 5 enabled on the node behind the page's back.
        if (five_axes)
            loop->submit([this] { window->request_service()->send_code("/1N1R"); }).result();
        QVERIFY(!child<QCheckBox>(tab(5), "motor5_enable")->isChecked());
        // Distinct values on every axis; axis 3's microstep is not an item.
        const int microsteps[] = {2, 4, 256, 128, 64};
        loop->submit([this, &microsteps] {
                RequestService* service = window->request_service();
                for (int axis = 1; axis <= 5; ++axis)
                    service->send_code(QStringLiteral("/1aM%1m6%1h3%1j%2v12%1c15%1L1%1V80%1z-4%1R")
                                           .arg(axis)
                                           .arg(microsteps[axis - 1]));
                service->send_code(QStringLiteral("/1aM2aE6aC8R"));
            })
            .result();
        child<QComboBox>(tab(3), "microstep")->setCurrentText("8");
        field(5, "work_current_ratio")->setText("777");
        bus->clear_journal();

        click(page->read_btn);
        QVERIFY(!page->read_btn->isEnabled());
        QTRY_VERIFY(page->read_btn->isEnabled());
        const int axes = five_axes ? 5 : 4;
        if (five_axes) {
            // The box follows the node and sends its command as a click would.
            QTRY_VERIFY(page->is_motor5_enable);
            settle();
            QCOMPARE(sent(), read_frames(5) + Frames({"/1N1R", "/1?aN"}));
        } else {
            settle();
            QCOMPARE(sent(), read_frames(4));
        }
        QCOMPARE(child<QCheckBox>(tab(5), "motor5_enable")->isChecked(), five_axes);
        for (int axis = 1; axis <= axes; ++axis) {
            const QString a = QString::number(axis);
            QCOMPARE(field(axis, "work_current_ratio")->text(), "6" + a);
            QCOMPARE(field(axis, "idle_current_ratio")->text(), "3" + a);
            QCOMPARE(field(axis, "start_speed")->text(), "12" + a);
            QCOMPARE(field(axis, "stop_speed")->text(), "15" + a);
            QCOMPARE(field(axis, "max_speed")->text(), "80" + a);
            QCOMPARE(field(axis, "acceleration_factor")->text(), "1" + a);
            QCOMPARE(field(axis, "motor_position")->text(), "-4" + a);
            QCOMPARE(child<QComboBox>(tab(axis), "microstep")->currentText(),
                     axis == 3 ? QStringLiteral("8") : QString::number(microsteps[axis - 1]));
        }
        QCOMPARE(field(1, "encoder_ratio")->text(), QStringLiteral("4"));
        QCOMPARE(field(1, "allow_error")->text(), QStringLiteral("10"));
        QCOMPARE(field(1, "encoder_position")->text(), QStringLiteral("-41"));
        QCOMPARE(field(2, "encoder_ratio")->text(), QStringLiteral("6"));
        QCOMPARE(field(2, "allow_error")->text(), QStringLiteral("8"));
        QCOMPARE(field(2, "encoder_position")->text(), QStringLiteral("-42"));
        QCOMPARE(field(1, "retry_times")->text(), QStringLiteral("0"));
        if (!five_axes)
            QCOMPARE(field(5, "work_current_ratio")->text(), QStringLiteral("777"));

        // Motor 5 state: the axis 5 tab, bar its box, and the solenoids opposite.
        QTRY_COMPARE(field(5, "max_speed")->isEnabled(), five_axes);
        for (QWidget* widget : tab(5)->findChildren<QWidget*>()) {
            if (widget->objectName() != u"motor5_enable")
                QCOMPARE(widget->isEnabled(), five_axes);
        }
        QVERIFY(child(tab(5), "motor5_enable")->isEnabled());
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 page->solenoid1_checkbox, page->solenoid1, page->solenoid2_checkbox,
                 page->solenoid2, page->solenoid_direction})
            QCOMPARE(widget->isEnabled(), !five_axes);
        QVERIFY(error_records().isEmpty());
    }

    void failed_read_changes_nothing() {
        ready();
        field(1, "work_current_ratio")->setText("5");
        field(2, "max_speed")->setText("123");
        FaultOptions faults;
        faults.drop = 1.0;
        bus->set_faults(faults);
        click(page->read_btn);
        QTRY_COMPARE(error_records().size(), 1);
        QTRY_VERIFY(page->read_btn->isEnabled());
        QVERIFY(error_records().first().contains(" - ERROR - An unexpected error occurred: "));
        QCOMPARE(sent(), Frames{"/1?aA"});
        QCOMPARE(field(1, "work_current_ratio")->text(), QStringLiteral("5"));
        QCOMPARE(field(2, "max_speed")->text(), QStringLiteral("123"));
    }

    void write_axis_parameters_data() {
        QTest::addColumn<bool>("motor5_box");
        QTest::addColumn<QString>("retry_axis1");
        QTest::addColumn<Frames>("frames");
        const auto axis_frame = [](int axis, const char* work) {
            return QByteArray("/1aM") + QByteArray::number(axis) + "m" + work +
                   "h20j16v100c100L10V1000z0R";
        };
        QTest::newRow("four axes") << false << "0"
                                   << Frames{axis_frame(1, "50"), axis_frame(2, "66"),
                                             axis_frame(3, "50"), axis_frame(4, "50")};
        QTest::newRow("motor 5 box checked")
            << true << "0"
            << Frames{axis_frame(1, "50"), axis_frame(2, "66"), axis_frame(3, "50"),
                      axis_frame(4, "50"), axis_frame(5, "50")};
        QTest::newRow("retry count given: encoder frame")
            << false << "3"
            << Frames{axis_frame(1, "50"), "/1aM1aE4aC10au3R", axis_frame(2, "66"),
                      axis_frame(3, "50"), axis_frame(4, "50")};
    }

    void write_axis_parameters() {
        QFETCH(bool, motor5_box);
        QFETCH(QString, retry_axis1);
        QFETCH(Frames, frames);
        ready(node_setup(1, "KVX208-B4", true, motor5_box));
        QCOMPARE(child<QCheckBox>(tab(5), "motor5_enable")->isChecked(), motor5_box);
        // The box decides, not the node's last answer.
        page->is_motor5_enable = !motor5_box;
        click(page->encoder_edit_enable);
        QVERIFY(field(1, "retry_times")->isEnabled());
        field(1, "retry_times")->setText(retry_axis1);
        field(2, "work_current_ratio")->setText("66");
        click(page->write_btn);
        QVERIFY(!page->write_btn->isEnabled());
        QTRY_VERIFY(page->write_btn->isEnabled());
        settle();
        QCOMPARE(sent(), frames);
        QCOMPARE(bus->snapshot(1)->settings.axes[1].work_current_ratio, 66);

        click(page->save_btn);
        QTRY_COMPARE(sent().last(), QByteArray("/1!"));
        QCOMPARE(bus->snapshot(1)->memory.settings->axes[1].work_current_ratio, 66);
        QVERIFY(error_records().isEmpty());
    }

    void unreadable_field_sends_nothing_data() {
        QTest::addColumn<bool>("read_first");
        QTest::addColumn<int>("axis");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::newRow("before any read") << false << 1 << "work_current_ratio"
                                         << "";
        QTest::newRow("empty field on axis 3") << true << 3 << "start_speed"
                                               << "";
        QTest::newRow("only a sign") << true << 4 << "motor_position"
                                     << "-";
        QTest::newRow("disabled encoder field") << true << 2 << "allow_error"
                                                << "";
    }

    void unreadable_field_sends_nothing() {
        QFETCH(bool, read_first);
        QFETCH(int, axis);
        QFETCH(QString, name);
        QFETCH(QString, text);
        ready();
        if (!read_first) {
            // A page whose first read has not filled the fields.
            for (int a = 1; a <= 5; ++a) {
                for (QLineEdit* edit : tab(a)->findChildren<QLineEdit*>()) {
                    if (edit->objectName() != u"retry_times")
                        edit->clear();
                }
            }
        }
        field(axis, name.toLatin1().constData())->setText(text);
        click(page->write_btn);
        QTRY_COMPARE(error_records().size(), 1);
        QTRY_VERIFY(page->write_btn->isEnabled());
        settle();
        QVERIFY(sent().isEmpty());
        QVERIFY(error_records().first().contains(" - ERROR - An unexpected error occurred: "));
    }

    void write_global_parameters_data() {
        QTest::addColumn<bool>("motor5");
        QTest::addColumn<QString>("solenoid1");
        QTest::addColumn<Frames>("frames");
        QTest::newRow("solenoids included") << false << "3" << Frames{"/1J771K2n3I03R"};
        QTest::newRow("motor 5 enabled: no solenoid part") << true << "3" << Frames{"/1n3I03R"};
        QTest::newRow("motor 5 enabled: solenoid field not read")
            << true << "" << Frames{"/1n3I03R"};
        QTest::newRow("empty solenoid field") << false << "" << Frames{};
    }

    void write_global_parameters() {
        QFETCH(bool, motor5);
        QFETCH(QString, solenoid1);
        QFETCH(Frames, frames);
        ready();
        page->solenoid1->setText(solenoid1);
        click(page->solenoid1_checkbox);
        click(page->solenoid2_checkbox);
        page->solenoid_direction->setCurrentIndex(2);
        click(page->exit_enable);
        page->global_exti1->setCurrentIndex(3);
        if (motor5)
            enable_motor5();
        click(page->write_global_btn);
        QVERIFY(!page->write_global_btn->isEnabled());
        QTRY_VERIFY(page->write_global_btn->isEnabled());
        settle();
        QCOMPARE(sent(), frames);
        QCOMPARE(error_records().size(), frames.isEmpty() ? 1 : 0);
        if (!frames.isEmpty())
            QCOMPARE(bus->snapshot(1)->settings.led_limit_word, 3);
    }

    void limit_setting_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("rising edge, pull-up") << 0 << QByteArray("/1aM3f0R");
        QTest::newRow("rising edge, pull-down") << 1 << QByteArray("/1aM3f11R");
        QTest::newRow("falling edge, pull-up") << 2 << QByteArray("/1aM3f22R");
        QTest::newRow("falling edge, pull-down") << 3 << QByteArray("/1aM3f33R");
    }

    void limit_setting() {
        QFETCH(int, index);
        QFETCH(QByteArray, frame);
        ready();
        show_tab(2);
        child<QComboBox>(tab(3), "ext_stop_mode")->setCurrentIndex(index);
        // The axis of the tab, whatever axis was chosen last.
        show_tab(0);
        child<QPushButton>(tab(3), "limit_button")->click();
        QTRY_COMPARE(sent(), Frames{frame});
        QCOMPARE(bus->snapshot(1)->settings.axes[2].limit_mode, frame.mid(6).chopped(1).toInt());
    }

    void controls_that_act_at_once() {
        ready(node_setup(1, "KVX208-B4", true, true));
        show_tab(1);
        QCOMPARE(log_lines(), QStringList{});
        settle();
        QCOMPARE(log_lines(), QStringList{"选择轴2"});
        click(child<QCheckBox>(tab(2), "motor_enable"));
        QTRY_COMPARE(sent(), Frames{"/1aM2O0R"});
        QVERIFY(!bus->snapshot(1)->settings.axes[1].enabled);

        bus->clear_journal();
        loop->submit([this] { window->request_service()->send_code("/1aM2z-40R"); }).result();
        field(2, "motor_position")->setText("7");
        click(child<QPushButton>(tab(2), "motor_position_button"));
        QTRY_COMPARE(field(2, "motor_position")->text(), QStringLiteral("-40"));

        // Showing the debug tab keeps the axis and logs nothing.
        window->clear_log_viewer();
        show_tab(5);
        settle();
        QVERIFY(log_lines().isEmpty());
        QCOMPARE(page->current_motor, 2);

        show_tab(4);
        bus->clear_journal();
        click(child<QPushButton>(tab(5), "clear_limit5_button"));
        QTRY_COMPARE(sent(), Frames{"/1aN1R"});

        bus->clear_journal();
        click(child<QCheckBox>(tab(5), "motor5_enable"));
        QTRY_COMPARE(sent(), (Frames{"/1N0R", "/1?aN"}));
        QTRY_VERIFY(!field(5, "max_speed")->isEnabled());
        QVERIFY(!page->is_motor5_enable);
        QVERIFY(page->solenoid1->isEnabled());

        click(page->encoder_edit_enable);
        QVERIFY(child(tab(2), "encoder_position_button")->isEnabled());
        click(page->encoder_edit_enable);
        QVERIFY(!field(1, "encoder_ratio")->isEnabled());
        QVERIFY(error_records().isEmpty());
    }

    void refused_motor5_keeps_the_box() {
        ready(node_setup(1, "KVX208-B4", false));
        show_tab(4);
        auto* box = child<QCheckBox>(tab(5), "motor5_enable");
        click(box);
        QTRY_COMPARE(sent(), (Frames{"/1N1R", "/1?aN"}));
        settle();
        QVERIFY(!page->is_motor5_enable);
        QVERIFY(box->isChecked());
        QVERIFY(!field(5, "max_speed")->isEnabled());
        QVERIFY(page->solenoid_direction->isEnabled());
    }

    void lights_follow_the_status_words_data() {
        QTest::addColumn<bool>("motor5");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<qint64>("run");
        QTest::addColumn<qint64>("flag");
        QTest::addColumn<QStringList>("lit");
        const QStringList kept{"exti5_flag_led", "exti5_led"};
        QTest::newRow("bit 16") << true << (qint64(1) << 16) << qint64(0) << qint64(0)
                                << QStringList{"exti1_up_led"};
        QTest::newRow("bit 17") << true << (qint64(1) << 17) << qint64(0) << qint64(0)
                                << QStringList{"exti1_down_led"};
        QTest::newRow("bits 16 to 24")
            << true << qint64(0x1FF0000) << qint64(0) << qint64(0)
            << QStringList{"exti1_down_led", "exti1_up_led",   "exti2_down_led",
                           "exti2_up_led",   "exti3_down_led", "exti3_up_led",
                           "exti4_down_led", "exti4_up_led",   "exti5_led"};
        QTest::newRow("run 21, motor 5 on")
            << true << qint64(0) << qint64(21) << qint64(0)
            << QStringList{"motor1_busy_led", "motor3_busy_led", "motor5_busy_led"};
        QTest::newRow("run 21, motor 5 off: axis 5 lights untouched")
            << false << qint64(0) << qint64(21) << qint64(0)
            << kept + QStringList{"motor1_busy_led", "motor3_busy_led"};
        QTest::newRow("bit 24 and flag off, motor 5 off: untouched")
            << false << qint64(0) << qint64(0) << qint64(0) << kept;
        QTest::newRow("limit flag 256")
            << true << qint64(0) << qint64(0) << qint64(256) << QStringList{"exti5_flag_led"};
        QTest::newRow("limit flag 1")
            << true << qint64(0) << qint64(0) << qint64(1) << QStringList{};
    }

    void lights_follow_the_status_words() {
        QFETCH(bool, motor5);
        QFETCH(qint64, port);
        QFETCH(qint64, run);
        QFETCH(qint64, flag);
        QFETCH(QStringList, lit);
        // Axis 5's limit lights left on while motor 5 was enabled.
        page->is_motor5_enable = true;
        page->edit_status_monitor_ui(1 << 24, 0, 256);
        page->is_motor5_enable = motor5;
        page->edit_status_monitor_ui(port, run, flag);
        QCOMPARE(this->lit(), lit);
        QCOMPARE(
            page->motor1_busy_led->styleSheet(),
            QStringLiteral("background-color: %1; border-radius: 8px; border: 1px solid black;")
                .arg((run & 1) ? "#00FF00" : "gray"));
    }

    void lights_follow_a_moving_axis_and_limit_inputs() {
        NodeSetup spec = node_setup(1, "KVX208-B4", true, true);
        spec.travel_max = 400;
        spec.max_speed = 200;
        open_bus({spec});
        select_station(QStringLiteral("1"), spec.product);
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        QTRY_VERIFY(page->is_motor5_enable);
        QTRY_COMPARE(page->status_pollers.load(), 1);

        // Axis 2 moves to the end of its travel: busy, then at its upper limit.
        show_tab(1);
        page->posi_target_position->setText("1000");
        click(page->posi_isabsolute);
        click(child<QPushButton>(page->normal_mode_tab, "start_btn"));
        QTRY_COMPARE(lit(), QStringList{"motor2_busy_led"});
        QTRY_COMPARE(lit(), QStringList{"exti2_up_led"});

        // Limit inputs from the wiring, and motor 5's own limit.
        bus->set_limit_inputs(1, (1u << 23) | (1u << 24));
        bus->set_limit5_flag(1, true);
        QTRY_COMPARE(
            lit(), (QStringList{"exti2_up_led", "exti4_down_led", "exti5_flag_led", "exti5_led"}));
        bus->set_limit_inputs(1, 0);
        bus->set_limit5_flag(1, false);
        QTRY_COMPARE(lit(), QStringList{"exti2_up_led"});

        // A velocity run on axis 5 lights until it is stopped.
        show_tab(4);
        click(page->pv_mode_btn);
        page->pv_max_speed->setText("50");
        click(child<QPushButton>(page->pv_mode_tab, "start_btn"));
        QTRY_COMPARE(lit(), (QStringList{"exti2_up_led", "motor5_busy_led"}));
        click(child<QPushButton>(page->pv_mode_tab, "stop_btn"));
        QTRY_COMPARE(lit(), QStringList{"exti2_up_led"});
        QVERIFY(error_records().isEmpty());
    }

    void monitor_ends_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("page left") << "leave";
        QTest::newRow("box unchecked") << "uncheck";
        QTest::newRow("line disconnected") << "disconnect";
    }

    void monitor_ends() {
        QFETCH(QString, how);
        open_bus({node_setup(1)});
        bus->set_limit_inputs(1, 1u << 16);
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        QTRY_COMPARE(lit(), QStringList{"exti1_up_led"});
        QCOMPARE(page->status_pollers.load(), 1);
        if (how == u"leave")
            QTest::mouseClick(window->node_config_btn, Qt::LeftButton);
        else if (how == u"uncheck")
            click(page->port_status_monitor);
        else
            window->disconnect_serial();
        QTRY_VERIFY(all_axis1_to_4_lights_off());
        QTRY_COMPARE(page->status_pollers.load(), 0);
        // No poller is left to send: the journal stays as it is.
        const qsizetype frames = bus->journal().size();
        settle();
        QCOMPARE(bus->journal().size(), frames);
        // Failed polls of a closed line go to standard error only.
        QVERIFY(error_records().isEmpty());
    }

    void one_poller_however_often_the_page_is_entered() {
        open_bus({node_setup(1)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        for (int i = 0; i < 5; ++i)
            QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        // Unchecked and checked again while the poller pauses.
        click(page->port_status_monitor);
        click(page->port_status_monitor);
        QVERIFY(page->port_status_monitor->isChecked());
        QTRY_VERIFY(sent().count("/1?4") >= 4);
        QCOMPARE(page->status_pollers.load(), 1);
        // One poller: every poll follows the previous one's pause.
        QList<qint64> times;
        for (const JournalEntry& entry : bus->journal()) {
            if (entry.text == "/1?4")
                times << entry.time_us;
        }
        for (qsizetype i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] > 400000,
                     qPrintable(QStringLiteral("polls %1 us apart").arg(times[i] - times[i - 1])));
    }

    // A new user's road: connect and scan from the menu, select node 1, open
    // the page, read, move axis 1 in each mode, stop it, write and store.
    void new_user_road() {
        bus = std::make_unique<BusSimulator>();
        bus->add_node(node_setup(1));
        bus->start();
        window->selected_port = bus->device_path();
        window->selected_baudrate = 9600;
        window->selected_parity = QStringLiteral("None");
        window->selected_parity_short = QStringLiteral("N");
        window->selected_databits = 8;
        window->selected_stopbits = 1.0;
        window->connect_serial();
        QTRY_VERIFY_WITH_TIMEOUT(log_lines().contains("发现1个站点."), 30000);
        QListWidget* list = window->station_list;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        QTRY_COMPARE(field(1, "max_speed")->text(), QStringLiteral("1000"));
        QTRY_COMPARE(page->status_pollers.load(), 1);

        const auto move_and_stop = [this](QWidget* mode_tab) {
            click(child<QPushButton>(mode_tab, "start_btn"));
            QTRY_VERIFY(page->motor1_busy_led->state().value_or(false));
            click(child<QPushButton>(mode_tab, "stop_btn"));
            QTRY_VERIFY(!page->motor1_busy_led->state().value_or(true));
            click(child<QPushButton>(tab(1), "motor_position_button"));
            const qint64 position = bus->snapshot(1)->position(1);
            QVERIFY(position != 0);
            QTRY_COMPARE(field(1, "motor_position")->text(), QString::number(position));
            loop->submit([this] { window->request_service()->send_code("/1aM1z0R"); }).result();
        };
        page->posi_target_position->setText("100000");
        move_and_stop(page->normal_mode_tab);
        click(page->pp_mode_btn);
        page->pp_max_speed->setText("500");
        page->pp_target_position->setText("100000");
        click(page->pp_control);
        move_and_stop(page->pp_mode_tab);
        click(page->pv_mode_btn);
        page->pv_max_speed->setText("500");
        move_and_stop(page->pv_mode_tab);

        field(3, "max_speed")->setText("1500");
        field(1, "motor_position")->setText("0");
        click(page->write_btn);
        QTRY_COMPARE(bus->snapshot(1)->settings.axes[2].max_speed, 1500);
        click(page->save_btn);
        QTRY_VERIFY(bus->snapshot(1)->memory.settings.has_value());
        QCOMPARE(bus->snapshot(1)->memory.settings->axes[2].max_speed, 1500);
        QVERIFY(error_records().isEmpty());
    }

    void english_translation() {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
        window = std::make_unique<MainWindowApp>(loop.get(), running);
        page = window->motor_control;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(page->motor_tabs->tabText(0), QStringLiteral("Axis 1"));
        QCOMPARE(page->motor_tabs->tabText(5), QStringLiteral("Factory debug"));
        QCOMPARE(page->read_btn->text(), QStringLiteral("Read all parameters"));
        QCOMPARE(page->port_status_monitor->text(), QStringLiteral("Monitor"));
        QCOMPARE(page->pp_control->text(), QStringLiteral("At once"));
        QCOMPARE(page->global_exti1->itemText(3), QStringLiteral("Fall, pull-down"));
        QCOMPARE(page->solenoid_direction->itemText(2), QStringLiteral("1 rev, 2 fwd"));
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        show_tab(3);
        click(page->save_btn);
        settle();
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(log_lines(), (QStringList{"Axis 4 selected", "Please select a station first."}));
    }

    // Not a check: writes the page's picture when KVX_SCREENSHOT names a file.
    void screenshot() {
        const QString path = qEnvironmentVariable("KVX_SCREENSHOT");
        if (path.isEmpty())
            QSKIP("KVX_SCREENSHOT not set");
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
        window = std::make_unique<MainWindowApp>(loop.get(), running);
        page = window->motor_control;
        // Roomier than the smallest window, as on a desktop.
        window->resize(1400, 820);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        NodeSetup spec = node_setup(1, "KVX208-B4", true, true);
        spec.limit_inputs = 1u << 18;
        open_bus({spec});
        select_station(QStringLiteral("1"), spec.product);
        QTest::mouseClick(window->motor_control_btn, Qt::LeftButton);
        QTRY_VERIFY(page->is_motor5_enable);
        QTRY_VERIFY(page->read_btn->isEnabled());
        page->pv_max_speed->setText("20");
        click(page->pv_mode_btn);
        click(child<QPushButton>(page->pv_mode_tab, "start_btn"));
        QTRY_VERIFY(page->motor1_busy_led->state().value_or(false));
        settle();
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(window->grab().save(path));
    }
};

QTEST_MAIN(TestMotorControlWindow)
#include "test_motor_control_window.moc"
