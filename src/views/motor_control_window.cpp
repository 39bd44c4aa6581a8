#include "views/motor_control_window.h"

#include "services/axis_param_write.h"
#include "services/errors.h"
#include "services/request_service.h"
#include "services/value_checks.h"
#include "views/main_window.h"
#include "views/position_plot.h"
#include "views/status_light.h"
#include "views/strict_int_validator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>
#include <tuple>

namespace {

constexpr int debug_tab_index = 5;

const char* const axis_fields[] = {"work_current_ratio", "idle_current_ratio", "motor_position",
                                   "start_speed",        "stop_speed",         "max_speed",
                                   "acceleration_factor"};
const char* const encoder_fields[] = {"encoder_ratio", "allow_error", "encoder_position"};

void set_field(QWidget* tab, const char* field, qint64 value) {
    if (auto* edit = tab->findChild<QLineEdit*>(QString::fromLatin1(field)))
        edit->setText(QString::number(value));
}

QLineEdit* field_of(const QWidget* tab, const char* field) {
    return tab->findChild<QLineEdit*>(QString::fromLatin1(field));
}

// The caption the user sees beside a field, without its colon; the object
// name only for a field without one.
QString field_caption(const QString& name) {
    static const std::pair<const char*, const char*> captions[] = {
        {"work_current_ratio", QT_TRANSLATE_NOOP("MotorControlWindow", "工作电流比：")},
        {"idle_current_ratio", QT_TRANSLATE_NOOP("MotorControlWindow", "空闲电流比：")},
        {"start_speed", QT_TRANSLATE_NOOP("MotorControlWindow", "启动速度：")},
        {"stop_speed", QT_TRANSLATE_NOOP("MotorControlWindow", "停止速度：")},
        {"microstep", QT_TRANSLATE_NOOP("MotorControlWindow", "细分：")},
        {"motor_position", QT_TRANSLATE_NOOP("MotorControlWindow", "电机位置：")},
        {"max_speed", QT_TRANSLATE_NOOP("MotorControlWindow", "最大速度：")},
        {"acceleration_factor", QT_TRANSLATE_NOOP("MotorControlWindow", "加速度因子：")},
        {"encoder_ratio", QT_TRANSLATE_NOOP("MotorControlWindow", "编码器比率：")},
        {"retry_times", QT_TRANSLATE_NOOP("MotorControlWindow", "重试次数：")},
        {"allow_error", QT_TRANSLATE_NOOP("MotorControlWindow", "允许误差：")},
        {"encoder_position", QT_TRANSLATE_NOOP("MotorControlWindow", "编码器位置：")},
        {"solenoid1", QT_TRANSLATE_NOOP("MotorControlWindow", "电磁阀1设置：")},
        {"solenoid2", QT_TRANSLATE_NOOP("MotorControlWindow", "电磁阀2设置：")},
        {"posi_target_position", QT_TRANSLATE_NOOP("MotorControlWindow", "目标位置：")},
        {"pp_target_position", QT_TRANSLATE_NOOP("MotorControlWindow", "目标位置：")},
        {"pp_accel_coef", QT_TRANSLATE_NOOP("MotorControlWindow", "加速度因子：")},
        {"pv_accel_coef", QT_TRANSLATE_NOOP("MotorControlWindow", "加速度因子：")},
        {"pp_max_speed", QT_TRANSLATE_NOOP("MotorControlWindow", "最大速度：")},
        {"pv_max_speed", QT_TRANSLATE_NOOP("MotorControlWindow", "最大速度：")},
    };
    for (const auto& [field, caption] : captions) {
        if (name == QLatin1StringView(field)) {
            QString text = MotorControlWindow::tr(caption);
            while (text.endsWith(u'：') || text.endsWith(u':') || text.endsWith(u' '))
                text.chop(1);
            return text;
        }
    }
    return name;
}

} // namespace

MotorControlWindow::MotorControlWindow(RequestService* request_service, MainWindowApp* main_window,
                                       QWidget* parent)
    : QMainWindow(parent), request_service(request_service), main_window(main_window),
      tasks(request_service, main_window) {
    int_validator = new StrictIntValidator(value_checks::int32_range, this);
    int_validator->setObjectName(QStringLiteral("int_validator"));
    solenoid_validator = new StrictIntValidator(value_checks::solenoid_range, this);
    solenoid_validator->setObjectName(QStringLiteral("solenoid_validator"));
    // A plain child of its page stack, while that is cheap (no children yet);
    // the widgets are built by ensure_built().
    if (parentWidget())
        setWindowFlags(Qt::Widget);

    // Emitted by worker tasks; the slots always run later on this thread.
    connect(this, &MotorControlWindow::edit_status_monitor_ui_signal, this,
            &MotorControlWindow::edit_status_monitor_ui, Qt::QueuedConnection);
    connect(this, &MotorControlWindow::live_positions_signal, this,
            &MotorControlWindow::show_live_positions, Qt::QueuedConnection);
    connect(this, &MotorControlWindow::read_motor_position_signal, this,
            &MotorControlWindow::fill_motor_position, Qt::QueuedConnection);
    connect(this, &MotorControlWindow::enable_read_all_button_signal, this,
            &MotorControlWindow::enable_read_all_button, Qt::QueuedConnection);
    connect(this, &MotorControlWindow::enable_write_all_button_signal, this,
            &MotorControlWindow::enable_write_all_button, Qt::QueuedConnection);
    connect(this, &MotorControlWindow::enable_write_global_button_signal, this,
            &MotorControlWindow::enable_write_global_button, Qt::QueuedConnection);
    connect(this, &MotorControlWindow::fill_all_params_signal, this,
            &MotorControlWindow::fill_all_params, Qt::QueuedConnection);
    connect(this, &MotorControlWindow::motor5_tab_signal, this,
            &MotorControlWindow::apply_motor5_answer, Qt::QueuedConnection);
    connect(this, &MotorControlWindow::motor5_restore_signal, this,
            &MotorControlWindow::restore_motor5_box, Qt::QueuedConnection);
    connect(this, &MotorControlWindow::positions_written_signal, this,
            &MotorControlWindow::positions_written, Qt::QueuedConnection);
    connect(&node_id, &PageNode::changed_signal, this, &MotorControlWindow::on_node_changed);
}

void MotorControlWindow::ensure_built() {
    if (built)
        return;
    built = true;
    init_ui();
    // Nothing has been read yet: the lights and motor 5 say so.
    set_lights_unknown();
    enable_motor5_tab(std::nullopt);
    update_node_header();
    if (profile_modes_enabled) {
        pp_mode_tab->setEnabled(*profile_modes_enabled);
        pv_mode_tab->setEnabled(*profile_modes_enabled);
    }
    QTimer::singleShot(0, this, &MotorControlWindow::set_initial_ratio);
}

void MotorControlWindow::set_profile_modes_enabled(bool enable) {
    profile_modes_enabled = enable;
    if (built) {
        pp_mode_tab->setEnabled(enable);
        pv_mode_tab->setEnabled(enable);
    }
}

QWidget* MotorControlWindow::motor_tab(int motor_number) const {
    return motor_tabs->widget(motor_number - 1);
}

QCheckBox* MotorControlWindow::motor5_box() const {
    return motor_tab(5)->findChild<QCheckBox*>(QStringLiteral("motor5_enable"));
}

bool MotorControlWindow::holds_node_values() const {
    const std::optional<QString> node = node_id.get();
    return node && held_node == node;
}

std::optional<QString> MotorControlWindow::node_or_log() {
    std::optional<QString> node = node_id.get();
    if (!node)
        tasks.log(tr("请先选择站点."));
    return node;
}

std::optional<QString> MotorControlWindow::node_for_write() {
    std::optional<QString> node = node_or_log();
    if (!node)
        return std::nullopt;
    if (held_node != node) {
        tasks.log(tr("读取节点参数后再写入."));
        return std::nullopt;
    }
    return node;
}

std::optional<bool> MotorControlWindow::motor5_for_all_axes() {
    if (!motor5_known) {
        // Four values or five: the node's motor 5 decides, and it is unknown.
        tasks.log(tr("读取节点参数后再写入."));
        return std::nullopt;
    }
    return bool(is_motor5_enable);
}

std::optional<qint64> MotorControlWindow::number(const QLineEdit* edit) {
    if (const std::optional<qint64> value = field_number(edit))
        return value;
    const auto* strict = qobject_cast<const StrictIntValidator*>(edit->validator());
    const value_checks::Range range = strict ? strict->range() : value_checks::int32_range;
    QString name = field_caption(edit->objectName());
    for (int axis = 1; axis <= 5; ++axis) {
        if (motor_tab(axis)->isAncestorOf(edit))
            name = motor_tabs->tabText(axis - 1) + u' ' + name;
    }
    tasks.refuse(tr("未发送: {field} 的内容“{text}”不是 {min} 到 {max} 之间的整数.")
                     .replace(QStringLiteral("{field}"), name)
                     .replace(QStringLiteral("{text}"), edit->text())
                     .replace(QStringLiteral("{min}"), QString::number(range.min))
                     .replace(QStringLiteral("{max}"), QString::number(range.max)));
    return std::nullopt;
}

// The current node.

void MotorControlWindow::on_node_changed() {
    held_node.reset();
    fields_file.clear();
    position_edited = {};
    motor5_known = false;
    is_motor5_enable = false;
    // Unbuilt, the page has no values to clear: it is built showing none.
    if (built) {
        clear_node_values();
        enable_motor5_tab(std::nullopt);
        set_lights_unknown();
        set_positions_unknown();
        position_plot->clear();
        update_node_header();
    }
    last_live_msecs.reset();
    if (!main_window->into_motor_control)
        return;
    // On the page shown, a new node is read as on the first entry, and the
    // monitor follows it.
    if (node_id.has_value())
        read_all_params();
    on_status_monitor_changed();
}

void MotorControlWindow::showEvent(QShowEvent* event) {
    // Shown without being asked for first (the main window asks).
    ensure_built();
    QMainWindow::showEvent(event);
    const std::optional<QString> node = node_id.get();
    if (node && held_node != node && reading_node != node)
        read_all_params();
}

void MotorControlWindow::update_node_header() {
    const std::optional<QString> node = node_id.get();
    if (!node) {
        node_header->setText(tr("未选择节点"));
        return;
    }
    const std::optional<int> number = value_checks::node_number(*node);
    QString text = tr("节点 {number}（地址 {address}）")
                       .replace(QStringLiteral("{number}"),
                                number ? QString::number(*number) : QStringLiteral("?"))
                       .replace(QStringLiteral("{address}"), *node);
    if (held_node != node)
        text += u' ' + tr("（参数未读取）");
    else if (!fields_file.isEmpty())
        text += u' ' + tr("（来自文件 {file}）").replace(QStringLiteral("{file}"), fields_file);
    node_header->setText(text);
}

void MotorControlWindow::clear_node_values() {
    for (int axis = 1; axis <= 5; ++axis) {
        QWidget* tab = motor_tab(axis);
        for (const char* field : axis_fields)
            field_of(tab, field)->clear();
        if (axis <= 2) {
            for (const char* field : encoder_fields)
                field_of(tab, field)->clear();
        }
        tab->findChild<QComboBox*>(QStringLiteral("microstep"))->setCurrentIndex(-1);
    }
    // Unknown, not "off": set without a click, so nothing is sent.
    motor5_box()->setCheckState(Qt::PartiallyChecked);
}

// Reading all parameters.

void MotorControlWindow::read_all_params() {
    ensure_built();
    const std::optional<QString> node = node_id.get();
    read_btn->setEnabled(false);
    reading_node = node;
    ++reads_in_flight;
    tasks.submit(tr("读所有参数"), [this, node] { async_read_all_param(node); });
}

void MotorControlWindow::async_read_all_param(std::optional<QString> node) {
    const auto done = qScopeGuard([this] { emit enable_read_all_button_signal(); });
    if (!node)
        return;
    const QList<MotorParam> records = request_service->read_all_param(*node);
    const std::optional<bool> motor5 = request_service->is_motor5_enable(*node);
    emit fill_all_params_signal(*node, records, motor5);
}

void MotorControlWindow::fill_all_params(const QString& node, const QList<MotorParam>& motor_params,
                                         std::optional<bool> motor5_enable) {
    // A read of a node the page has left since belongs to no one.
    if (node_id.get() != node)
        return;
    for (const MotorParam& record : motor_params) {
        if (record.motor_number >= 1 && record.motor_number <= 5)
            fill_motor_param(motor_tab(int(record.motor_number)), record);
    }
    held_node = node;
    fields_file.clear();
    position_edited = {};
    // The node's own state is shown, not sent back; an unanswered query
    // leaves the box and the tab as they were.
    if (motor5_enable) {
        // Known now: the box leaves its third, "unknown" state for good.
        QCheckBox* box = motor5_box();
        box->setCheckState(*motor5_enable ? Qt::Checked : Qt::Unchecked);
        box->setTristate(false);
        is_motor5_enable = *motor5_enable;
        motor5_known = true;
        enable_motor5_tab(*motor5_enable);
    }
    update_node_header();
}

void MotorControlWindow::fill_motor_param(QWidget* motor_tab, const MotorParam& motor_param) {
    set_field(motor_tab, "work_current_ratio", motor_param.work_current_ratio);
    set_field(motor_tab, "idle_current_ratio", motor_param.idle_current_ratio);
    auto* microstep = motor_tab->findChild<QComboBox*>(QStringLiteral("microstep"));
    const int item = microstep->findText(QString::number(motor_param.microstep));
    if (item >= 0)
        microstep->setCurrentIndex(item);
    set_field(motor_tab, "motor_position", motor_param.motor_position);
    set_field(motor_tab, "start_speed", motor_param.start_speed);
    set_field(motor_tab, "stop_speed", motor_param.stop_speed);
    set_field(motor_tab, "max_speed", motor_param.max_speed);
    set_field(motor_tab, "acceleration_factor", motor_param.acceleration);
    if (motor_param.motor_number <= 2) {
        set_field(motor_tab, "encoder_ratio", motor_param.encoder_ratio);
        set_field(motor_tab, "allow_error", motor_param.encoder_allow_error);
        set_field(motor_tab, "encoder_position", motor_param.encoder_position);
    }
}

void MotorControlWindow::enable_motor5_tab(std::optional<bool> enable) {
    for (QWidget* widget : motor_tab(5)->findChildren<QWidget*>()) {
        if (widget->objectName() != u"motor5_enable")
            widget->setEnabled(enable.value_or(false));
    }
    // Motor 5 takes the solenoid outputs' place on the node; while that is
    // unknown, neither side can be used.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             solenoid1_checkbox, solenoid1, solenoid2_checkbox, solenoid2, solenoid_direction})
        widget->setEnabled(enable.has_value() && !*enable);
}

void MotorControlWindow::enable_read_all_button() {
    if (--reads_in_flight > 0)
        return;
    reads_in_flight = 0;
    read_btn->setEnabled(true);
    reading_node.reset();
}

// Writing and storing parameters.

std::optional<MotorParam> MotorControlWindow::get_motor_param(QWidget* motor_tab,
                                                              int motor_number) {
    MotorParam p;
    p.motor_number = motor_number;
    const auto read = [&](const char* field, qint64& into) {
        const std::optional<qint64> value = number(field_of(motor_tab, field));
        if (value)
            into = *value;
        return value.has_value();
    };
    if (!read("work_current_ratio", p.work_current_ratio) ||
        !read("idle_current_ratio", p.idle_current_ratio))
        return std::nullopt;
    // Empty after a change of node, and after a read of a value it does not list.
    const std::optional<qint64> microstep = value_checks::parse_integer(
        motor_tab->findChild<QComboBox*>(QStringLiteral("microstep"))->currentText());
    if (!microstep) {
        tasks.refuse(tr("未发送: {field} 没有选择.")
                         .replace(QStringLiteral("{field}"),
                                  motor_tabs->tabText(motor_number - 1) + u' ' +
                                      field_caption(QStringLiteral("microstep"))));
        return std::nullopt;
    }
    p.microstep = *microstep;
    // A position not edited since the read is not sent: it is stale as soon
    // as the axis moves.
    if (position_edited[motor_number - 1] && !read("motor_position", p.motor_position))
        return std::nullopt;
    if (!read("start_speed", p.start_speed) || !read("stop_speed", p.stop_speed) ||
        !read("max_speed", p.max_speed) || !read("acceleration_factor", p.acceleration))
        return std::nullopt;
    if (motor_number <= 2) {
        if (!read("encoder_ratio", p.encoder_ratio) ||
            !read("allow_error", p.encoder_allow_error) ||
            !read("encoder_position", p.encoder_position) || !read("retry_times", p.retry_times))
            return std::nullopt;
    }
    return p;
}

std::optional<QList<MotorParam>> MotorControlWindow::get_all_motor_param() {
    // The node's known motor 5 decides, as for the global write: the box may
    // show a choice the node has not taken.
    const std::optional<bool> motor5 = motor5_for_all_axes();
    if (!motor5)
        return std::nullopt;
    QList<MotorParam> records;
    const int axes = *motor5 ? 5 : 4;
    for (int axis = 1; axis <= axes; ++axis) {
        const std::optional<MotorParam> record = get_motor_param(motor_tab(axis), axis);
        if (!record)
            return std::nullopt;
        records << *record;
    }
    return records;
}

void MotorControlWindow::write_all_params() {
    ensure_built();
    const std::optional<QString> node = node_for_write();
    if (!node)
        return;
    const std::optional<QList<MotorParam>> records = get_all_motor_param();
    if (!records)
        return;
    QSet<int> positions;
    for (const MotorParam& record : *records) {
        if (position_edited[record.motor_number - 1])
            positions.insert(int(record.motor_number));
    }
    write_btn->setEnabled(false);
    tasks.submit(tr("写所有轴参数"), [this, node = *node, records = *records, positions] {
        async_write_all_param(node, records, positions);
    });
}

void MotorControlWindow::async_write_all_param(QString node, QList<MotorParam> records,
                                               QSet<int> positions) {
    const auto done = qScopeGuard([this] { emit enable_write_all_button_signal(); });
    axis_param_write::write(*request_service, node, records, positions);
    if (!positions.isEmpty())
        emit positions_written_signal(node, positions.values());
}

void MotorControlWindow::positions_written(const QString& node, const QList<int>& motor_numbers) {
    // Written once: from now on the field is as stale as a read one once the
    // axis moves, and is not sent again unless typed again.
    if (node_id.get() != node)
        return;
    for (const int motor_number : motor_numbers)
        position_edited[motor_number - 1] = false;
}

void MotorControlWindow::enable_write_all_button() {
    write_btn->setEnabled(true);
}

std::optional<GlobalParam> MotorControlWindow::get_global_param() {
    GlobalParam g;
    if (is_motor5_enable) {
        g.solenoid1_enable.reset();
        g.solenoid1_value.reset();
        g.solenoid2_enable.reset();
        g.solenoid2_value.reset();
        g.solenoid_dir.reset();
    } else {
        const std::optional<qint64> value1 = number(solenoid1);
        if (!value1)
            return std::nullopt;
        const std::optional<qint64> value2 = number(solenoid2);
        if (!value2)
            return std::nullopt;
        g.solenoid1_enable = solenoid1_checkbox->isChecked() ? 1 : 0;
        g.solenoid1_value = int(*value1);
        g.solenoid2_enable = solenoid2_checkbox->isChecked() ? 1 : 0;
        g.solenoid2_value = int(*value2);
        g.solenoid_dir = solenoid_direction->currentIndex();
    }
    g.exti_enable = exit_enable->isChecked() ? 1 : 0;
    g.led_enable = led_checkbox->isChecked() ? 1 : 0;
    g.exti_switch = global_exti_enable->isChecked() ? 1 : 0;
    g.exti_mode = global_exti1->currentIndex();
    return g;
}

void MotorControlWindow::write_global_params() {
    ensure_built();
    const std::optional<QString> node = node_for_write();
    if (!node)
        return;
    // With or without the solenoid part: motor 5's state on the node decides.
    if (!motor5_for_all_axes())
        return;
    const std::optional<GlobalParam> record = get_global_param();
    if (!record)
        return;
    write_global_btn->setEnabled(false);
    tasks.submit(tr("写全局参数"), [this, node = *node, record = *record] {
        async_write_global_param(node, record);
    });
}

void MotorControlWindow::async_write_global_param(QString node, GlobalParam record) {
    const auto done = qScopeGuard([this] { emit enable_write_global_button_signal(); });
    request_service->write_global_param(node, record);
}

void MotorControlWindow::enable_write_global_button() {
    write_global_btn->setEnabled(true);
}

void MotorControlWindow::save_all_params() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    tasks.submit(tr("掉电保存所有参数"),
                 [service, node = *node] { service->save_param_power_down(node); });
}

// Controls that act at once.

void MotorControlWindow::motor_enable_changed(bool enable) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    tasks.submit(tr("电机使能"), [service, node = *node, axis = current_motor, enable] {
        service->set_motor_enable(node, axis, enable ? 1 : 0);
    });
}

void MotorControlWindow::motor5_enable_changed(bool enable) {
    ensure_built();
    // A click from "unknown" lands on checked; from now on the box has two states.
    motor5_box()->setTristate(false);
    const std::optional<QString> node = node_or_log();
    if (!node) {
        // Nothing was told to any node: the box goes back to unknown.
        motor5_box()->setCheckState(Qt::PartiallyChecked);
        return;
    }
    tasks.submit(tr("电机5使能"),
                 [this, node = *node, enable] { async_motor5_enable(node, enable); });
}

void MotorControlWindow::async_motor5_enable(QString node, bool enable) {
    // Refused before the frame went out (no open line): the box goes back
    // to what the node was known to be. Otherwise it shows the read-back,
    // unknown when there is none.
    auto restore = qScopeGuard([this, node] { emit motor5_restore_signal(node); });
    std::optional<bool> answer;
    try {
        answer = request_service->set_motor5_enable(node, enable ? 1 : 0);
    } catch (const NoAnswerError&) {
        // The frame went out unanswered: the node may have taken it or not.
        restore.dismiss();
        emit motor5_tab_signal(node, std::nullopt);
        throw;
    } catch (const stop_point::TaskStopped&) {
        // Stopped before the change or before its read-back: not known which.
        restore.dismiss();
        emit motor5_tab_signal(node, std::nullopt);
        throw;
    }
    restore.dismiss();
    emit motor5_tab_signal(node, answer);
}

void MotorControlWindow::apply_motor5_answer(const QString& node, std::optional<bool> enable) {
    if (node_id.get() != node)
        return;
    // The box and the tab show what the node said, and nothing it did not say.
    motor5_known = enable.has_value();
    is_motor5_enable = enable.value_or(false);
    show_motor5_box();
    enable_motor5_tab(enable);
}

void MotorControlWindow::show_motor5_box() {
    // Set without a click, so nothing is sent.
    QCheckBox* box = motor5_box();
    if (motor5_known) {
        box->setTristate(false);
        box->setCheckState(is_motor5_enable ? Qt::Checked : Qt::Unchecked);
    } else {
        box->setCheckState(Qt::PartiallyChecked);
    }
}

void MotorControlWindow::restore_motor5_box(const QString& node) {
    if (node_id.get() == node)
        show_motor5_box();
}

void MotorControlWindow::read_motor_position() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    tasks.submit(tr("读电机位置"), [this, node = *node, axis = current_motor] {
        async_read_motor_position(node, axis);
    });
}

void MotorControlWindow::async_read_motor_position(QString node, int motor_number) {
    const std::optional<qint64> position = request_service->read_motor_position(node, motor_number);
    if (position)
        emit read_motor_position_signal(node, motor_number, *position);
}

void MotorControlWindow::fill_motor_position(const QString& node, int motor_number, qint64 posi) {
    // Into the tab of the axis that was read, whatever tab is shown now.
    if (node_id.get() != node || motor_number < 1 || motor_number > 5)
        return;
    set_field(motor_tab(motor_number), "motor_position", posi);
    position_edited[motor_number - 1] = false;
}

void MotorControlWindow::edit_motor_limit(int motor_number, int limit) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    const auto& values = value_checks::axis_limit_values;
    const int value = limit >= 0 && limit < int(values.size()) ? int(values[limit]) : 0;
    RequestService* service = request_service;
    tasks.submit(tr("限位设置"), [service, node = *node, motor_number, value] {
        service->edit_motor_limit(node, motor_number, value);
    });
}

void MotorControlWindow::clear_limit5() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    tasks.submit(tr("清除限位"), [service, node = *node] { service->clear_limit5(node); });
}

void MotorControlWindow::enable_encoder_setting(bool enable) {
    ensure_built();
    for (int axis = 1; axis <= 2; ++axis) {
        QWidget* tab = motor_tab(axis);
        for (const char* field : {"encoder_ratio", "retry_times", "allow_error", "encoder_position",
                                  "encoder_position_button"}) {
            if (auto* widget = tab->findChild<QWidget*>(QString::fromLatin1(field)))
                widget->setEnabled(enable);
        }
    }
}

void MotorControlWindow::on_motor_tab_changed(int index) {
    if (index < 0 || index >= debug_tab_index)
        return;
    current_motor = index + 1;
    tasks.log(tr("选择轴{current_motor}")
                  .replace(QStringLiteral("{current_motor}"), QString::number(current_motor)));
}

// Status monitor.

void MotorControlWindow::on_status_monitor_changed() {
    ensure_built();
    AsyncLoop::TaskFn poll = [this, page = std::weak_ptr<const int>(lifetime)] {
        return async_status_monitor(page);
    };
    tasks.submit_poll(tr("状态监控"), std::move(poll));
}

std::optional<QString> MotorControlWindow::status_monitor_node() const {
    std::optional<QString> node = node_id.get();
    if (!node || !status_monitor_checked || !main_window->into_motor_control)
        return std::nullopt;
    return node;
}

QCoro::Task<> MotorControlWindow::async_status_monitor(std::weak_ptr<const int> page) {
    const auto now = [this] {
        return poll_clock ? poll_clock() : QDateTime::currentMSecsSinceEpoch();
    };
    // The monitor's end: what it showed is no longer known.
    const auto show_unknown = [this, &now] {
        const QString current = node_id.get().value_or(QString());
        emit edit_status_monitor_ui_signal(current, std::nullopt, std::nullopt, std::nullopt);
        emit live_positions_signal(current, std::nullopt, std::nullopt, now());
    };
    std::optional<QString> node = status_monitor_node();
    if (!node) {
        show_unknown();
        co_return;
    }
    // Every task runs on the worker thread and gives way only at the pause,
    // so this test and the count below cannot interleave with another
    // poller's: a running poller goes on, a second one would only double
    // the traffic on the line.
    if (status_pollers > 0)
        co_return;
    ++status_pollers;
    const auto count_down = qScopeGuard([this, page] {
        if (!page.expired())
            --status_pollers;
    });
    while (node) {
        std::optional<qint64> port_status;
        std::optional<qint64> run_status;
        std::optional<qint64> limit_flag;
        std::optional<QList<qint64>> positions;
        // Off, the poll sends exactly the frames it sent before positions were read.
        const bool live = live_positions_checked;
        bool stopped = false;
        try {
            // The lines of these exchanges are poll traffic; the scope ends
            // before the pause, where other tasks run.
            const MainWindowApp::PollScope poll;
            std::tie(port_status, run_status) = request_service->read_status(*node);
            if (is_motor5_enable)
                limit_flag = request_service->read_limit_flag(*node);
            if (live)
                positions = request_service->read_positions(*node);
        } catch (const stop_point::TaskStopped&) {
            // A stop goes first; this cycle's words are not read, and the
            // lights keep what they showed.
            stopped = true;
        } catch (const std::exception& e) {
            // A failed poll leaves its words unknown; the next one may succeed.
            std::fprintf(stderr, "%s\n", qPrintable(describe_trace(e)));
            std::fflush(stderr);
        }
        // The slots drop them if the page has left this node by the time they arrive.
        if (!stopped) {
            emit edit_status_monitor_ui_signal(*node, port_status, run_status, limit_flag);
            if (live)
                emit live_positions_signal(*node, positions, run_status, now());
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(poll_pause_ms.load()));
        if (page.expired())
            co_return;
        node = status_monitor_node();
    }
    show_unknown();
}

void MotorControlWindow::set_poll_timing(std::chrono::milliseconds pause,
                                         std::function<qint64()> clock) {
    poll_pause_ms = pause.count();
    poll_clock = std::move(clock);
}

void MotorControlWindow::set_lights_unknown() {
    for (StatusLight* led : findChildren<StatusLight*>())
        led->set_unknown();
}

void MotorControlWindow::edit_status_monitor_ui(const QString& node,
                                                std::optional<qint64> port_status,
                                                std::optional<qint64> run_status,
                                                std::optional<qint64> limit_flag) {
    ensure_built();
    // Queued behind a change of node, the words of the old one must not light the new one's.
    if (node_id.get().value_or(QString()) != node)
        return;
    struct Light {
        StatusLight* led;
        std::optional<qint64> word;
        int bit;
        bool motor5_only;
    };
    const Light lights[] = {
        {exti1_up_led, port_status, 16, false},  {exti1_down_led, port_status, 17, false},
        {exti2_up_led, port_status, 18, false},  {exti2_down_led, port_status, 19, false},
        {exti3_up_led, port_status, 20, false},  {exti3_down_led, port_status, 21, false},
        {exti4_up_led, port_status, 22, false},  {exti4_down_led, port_status, 23, false},
        {motor1_busy_led, run_status, 0, false}, {motor2_busy_led, run_status, 1, false},
        {motor3_busy_led, run_status, 2, false}, {motor4_busy_led, run_status, 3, false},
        {motor5_busy_led, run_status, 4, true},  {exti5_led, port_status, 24, true},
        {exti5_flag_led, limit_flag, 8, true},
    };
    const bool motor5 = is_motor5_enable;
    for (const Light& light : lights) {
        if (light.motor5_only && !motor5) {
            // Off or unknown: an earlier word no longer says anything of axis 5.
            light.led->set_unknown();
            continue;
        }
        if (light.word)
            light.led->setState((*light.word >> light.bit) & 1);
        else
            light.led->set_unknown();
    }
}

// Live positions.

void MotorControlWindow::set_positions_unknown() {
    for (int axis = 1; axis <= 5; ++axis) {
        QLabel* field = position_fields[std::size_t(axis - 1)];
        field->setText(QStringLiteral("?"));
        field->setToolTip(tr("轴%1位置：未知").arg(axis));
    }
}

void MotorControlWindow::show_live_positions(const QString& node,
                                             std::optional<QList<qint64>> positions,
                                             std::optional<qint64> run_status,
                                             qint64 msecs_since_epoch) {
    // Of a node the page has left, or read before the box was unticked; an
    // unbuilt page has no row or plot to show it in.
    if (!built || node_id.get().value_or(QString()) != node || !live_positions_box->isChecked())
        return;
    for (int axis = 1; axis <= 5; ++axis) {
        QLabel* field = position_fields[std::size_t(axis - 1)];
        if (positions && axis <= positions->size()) {
            const QString value = QString::number(positions->at(axis - 1));
            // Cut with an ellipsis, never silently: a number missing its
            // leading or trailing digits would read as another number.
            const int room = field->contentsRect().width() - 6;
            field->setText(field->fontMetrics().elidedText(value, Qt::ElideRight, room));
            field->setToolTip(tr("轴%1位置：%2").arg(axis).arg(value));
        } else {
            field->setText(QStringLiteral("?"));
            field->setToolTip(tr("轴%1位置：未知").arg(axis));
        }
    }
    QList<std::optional<qint64>> sample;
    if (positions) {
        position_plot->set_axis_count(int(positions->size()));
        for (const qint64 position : *positions)
            sample << position;
    }
    const std::optional<quint32> busy =
        run_status ? std::optional<quint32>(quint32(*run_status)) : std::nullopt;
    position_plot->add_sample(msecs_since_epoch, sample, busy);
    last_live_msecs = msecs_since_epoch;
}

void MotorControlWindow::on_live_positions_changed(bool checked) {
    live_positions_checked = checked;
    for (QLabel* field : position_fields)
        field->setEnabled(checked);
    set_positions_unknown();
    // Off, the curves end here: a later sample starts new ones, not a line
    // across the time nothing was read.
    if (!checked && last_live_msecs)
        position_plot->add_sample(*last_live_msecs, {}, std::nullopt);
    position_plot->setVisible(checked);
    fit_live_split();
}

// Mode box.

void MotorControlWindow::switch_window(int index) {
    ensure_built();
    QPushButton* const buttons[] = {normal_mode_btn, pp_mode_btn, pv_mode_btn};
    if (index < 0 || index > 2)
        return;
    for (QPushButton* button : buttons)
        button->setChecked(false);
    buttons[index]->setChecked(true);
    stacked_widget->setCurrentIndex(index);
}
