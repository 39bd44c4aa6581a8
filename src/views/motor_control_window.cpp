#include "views/motor_control_window.h"

#include "services/errors.h"
#include "services/reply_text.h"
#include "services/request_service.h"
#include "views/main_window.h"
#include "views/status_light.h"

#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <chrono>
#include <cstdio>
#include <tuple>

namespace {

constexpr int debug_tab_index = 5;
constexpr std::chrono::milliseconds status_poll_pause{500};

// Runs its action when the scope ends, whether by return or by failure.
template <typename F> class Finally {
public:
    explicit Finally(F action) : action_(std::move(action)) {}
    ~Finally() { action_(); }
    Finally(const Finally&) = delete;
    Finally& operator=(const Finally&) = delete;

private:
    F action_;
};

qint64 field_value(const QWidget* tab, const char* field, int motor_number) {
    const auto* edit = tab->findChild<QLineEdit*>(QString::fromLatin1(field));
    const QString text = edit ? edit->text() : QString();
    const std::optional<qint64> value = reply_text::parse_decimal(text);
    if (!value || text.trimmed() != text)
        throw UsageError(QStringLiteral("Axis %1: %2 holds no decimal integer: '%3'")
                             .arg(motor_number)
                             .arg(QString::fromLatin1(field), text));
    return *value;
}

int global_value(const QLineEdit* edit) {
    const QString text = edit->text();
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok || text.trimmed() != text)
        throw UsageError(
            QStringLiteral("%1 holds no decimal integer: '%2'").arg(edit->objectName(), text));
    return value;
}

void set_field(QWidget* tab, const char* field, qint64 value) {
    if (auto* edit = tab->findChild<QLineEdit*>(QString::fromLatin1(field)))
        edit->setText(QString::number(value));
}

} // namespace

MotorControlWindow::MotorControlWindow(RequestService* request_service, MainWindowApp* main_window,
                                       QWidget* parent)
    : QMainWindow(parent), request_service(request_service), main_window(main_window) {
    int_validator = new QIntValidator(this);
    init_ui();

    // Emitted by worker tasks; the slots always run later on this thread.
    connect(this, &MotorControlWindow::edit_status_monitor_ui_signal, this,
            &MotorControlWindow::edit_status_monitor_ui, Qt::QueuedConnection);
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
            &MotorControlWindow::enable_motor5_tab, Qt::QueuedConnection);

    QTimer::singleShot(0, this, &MotorControlWindow::set_initial_ratio);
}

QWidget* MotorControlWindow::motor_tab(int motor_number) const {
    return motor_tabs->widget(motor_number - 1);
}

std::optional<QString> MotorControlWindow::node_or_log() {
    std::optional<QString> node = node_id.get();
    if (!node)
        main_window->log_message(tr("请先选择站点."));
    return node;
}

void MotorControlWindow::submit(std::function<void()> body) {
    RequestService* service = request_service;
    on_task_done(main_window->loop()->submit(std::move(body)),
                 [service](const TaskHandle& done) { service->handle_async_exception(done); });
}

// Reading all parameters.

void MotorControlWindow::read_all_params() {
    read_btn->setEnabled(false);
    submit([this, node = node_id.get()] { async_read_all_param(node); });
}

void MotorControlWindow::async_read_all_param(std::optional<QString> node) {
    Finally done([this] { emit enable_read_all_button_signal(); });
    if (!node)
        return;
    const QList<MotorParam> records = request_service->read_all_param(*node);
    const bool motor5_enable = request_service->is_motor5_enable(*node);
    emit fill_all_params_signal(records, motor5_enable);
}

void MotorControlWindow::fill_all_params(const QList<MotorParam>& motor_params,
                                         bool motor5_enable) {
    for (const MotorParam& record : motor_params) {
        if (record.motor_number >= 1 && record.motor_number <= 5)
            fill_motor_param(motor_tab(int(record.motor_number)), record);
    }
    // A change of the box sends the motor 5 command as a click would.
    motor_tab(5)->findChild<QCheckBox*>(QStringLiteral("motor5_enable"))->setChecked(motor5_enable);
    enable_motor5_tab(motor5_enable);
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

void MotorControlWindow::enable_motor5_tab(bool enable) {
    for (QWidget* widget : motor_tab(5)->findChildren<QWidget*>()) {
        if (widget->objectName() != u"motor5_enable")
            widget->setEnabled(enable);
    }
    // Motor 5 takes the solenoid outputs' place on the node.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             solenoid1_checkbox, solenoid1, solenoid2_checkbox, solenoid2, solenoid_direction})
        widget->setEnabled(!enable);
}

void MotorControlWindow::enable_read_all_button() {
    read_btn->setEnabled(true);
}

// Writing and storing parameters.

MotorParam MotorControlWindow::get_motor_param(QWidget* motor_tab, int motor_number) const {
    MotorParam p;
    p.motor_number = motor_number;
    p.work_current_ratio = field_value(motor_tab, "work_current_ratio", motor_number);
    p.idle_current_ratio = field_value(motor_tab, "idle_current_ratio", motor_number);
    const QString microstep =
        motor_tab->findChild<QComboBox*>(QStringLiteral("microstep"))->currentText();
    p.microstep = reply_text::parse_decimal(microstep).value_or(0);
    p.motor_position = field_value(motor_tab, "motor_position", motor_number);
    p.start_speed = field_value(motor_tab, "start_speed", motor_number);
    p.stop_speed = field_value(motor_tab, "stop_speed", motor_number);
    p.max_speed = field_value(motor_tab, "max_speed", motor_number);
    p.acceleration = field_value(motor_tab, "acceleration_factor", motor_number);
    if (motor_number <= 2) {
        p.encoder_ratio = field_value(motor_tab, "encoder_ratio", motor_number);
        p.encoder_allow_error = field_value(motor_tab, "allow_error", motor_number);
        p.encoder_position = field_value(motor_tab, "encoder_position", motor_number);
        p.retry_times = field_value(motor_tab, "retry_times", motor_number);
    }
    return p;
}

QList<MotorParam> MotorControlWindow::get_all_motor_param() const {
    QList<MotorParam> records;
    for (int axis = 1; axis <= 4; ++axis)
        records << get_motor_param(motor_tab(axis), axis);
    // The box decides, not the node's last answer.
    if (motor_tab(5)->findChild<QCheckBox*>(QStringLiteral("motor5_enable"))->isChecked())
        records << get_motor_param(motor_tab(5), 5);
    return records;
}

void MotorControlWindow::write_all_params() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    write_btn->setEnabled(false);
    QList<MotorParam> records;
    std::exception_ptr failure;
    try {
        records = get_all_motor_param();
    } catch (...) {
        // Reported as the task's failure, so it is logged like any other.
        failure = std::current_exception();
    }
    submit(
        [this, node = *node, records, failure] { async_write_all_param(node, records, failure); });
}

void MotorControlWindow::async_write_all_param(QString node, QList<MotorParam> records,
                                               std::exception_ptr failure) {
    Finally done([this] { emit enable_write_all_button_signal(); });
    if (failure)
        std::rethrow_exception(failure);
    request_service->write_all_motor_param(node, records);
}

void MotorControlWindow::enable_write_all_button() {
    write_btn->setEnabled(true);
}

GlobalParam MotorControlWindow::get_global_param() const {
    GlobalParam g;
    if (is_motor5_enable) {
        g.solenoid1_enable.reset();
        g.solenoid1_value.reset();
        g.solenoid2_enable.reset();
        g.solenoid2_value.reset();
        g.solenoid_dir.reset();
    } else {
        g.solenoid1_enable = solenoid1_checkbox->isChecked() ? 1 : 0;
        g.solenoid1_value = global_value(solenoid1);
        g.solenoid2_enable = solenoid2_checkbox->isChecked() ? 1 : 0;
        g.solenoid2_value = global_value(solenoid2);
        g.solenoid_dir = solenoid_direction->currentIndex();
    }
    g.exti_enable = exit_enable->isChecked() ? 1 : 0;
    g.led_enable = led_checkbox->isChecked() ? 1 : 0;
    g.exti_switch = global_exti_enable->isChecked() ? 1 : 0;
    g.exti_mode = global_exti1->currentIndex();
    return g;
}

void MotorControlWindow::write_global_params() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    write_global_btn->setEnabled(false);
    GlobalParam record;
    std::exception_ptr failure;
    try {
        record = get_global_param();
    } catch (...) {
        failure = std::current_exception();
    }
    submit(
        [this, node = *node, record, failure] { async_write_global_param(node, record, failure); });
}

void MotorControlWindow::async_write_global_param(QString node, GlobalParam record,
                                                  std::exception_ptr failure) {
    Finally done([this] { emit enable_write_global_button_signal(); });
    if (failure)
        std::rethrow_exception(failure);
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
    submit([service, node = *node] { service->save_param_power_down(node); });
}

// Controls that act at once.

void MotorControlWindow::motor_enable_changed(bool enable) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    submit([service, node = *node, axis = current_motor, enable] {
        service->set_motor_enable(node, axis, enable ? 1 : 0);
    });
}

void MotorControlWindow::motor5_enable_changed(bool enable) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    submit([this, node = *node, enable] { async_motor5_enable(node, enable); });
}

void MotorControlWindow::async_motor5_enable(QString node, bool enable) {
    const bool state = request_service->set_motor5_enable(node, enable ? 1 : 0);
    is_motor5_enable = state;
    emit motor5_tab_signal(state);
}

void MotorControlWindow::read_motor_position() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    submit([this, node = *node, axis = current_motor] { async_read_motor_position(node, axis); });
}

void MotorControlWindow::async_read_motor_position(QString node, int motor_number) {
    const std::optional<qint64> position = request_service->read_motor_position(node, motor_number);
    if (position)
        emit read_motor_position_signal(*position);
}

void MotorControlWindow::fill_motor_position(qint64 posi) {
    set_field(motor_tab(current_motor), "motor_position", posi);
}

void MotorControlWindow::edit_motor_limit(int motor_number, int limit) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    static constexpr int limit_values[] = {0, 11, 22, 33};
    const int value = limit >= 0 && limit <= 3 ? limit_values[limit] : 0;
    RequestService* service = request_service;
    submit([service, node = *node, motor_number, value] {
        service->edit_motor_limit(node, motor_number, value);
    });
}

void MotorControlWindow::clear_limit5() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    submit([service, node = *node] { service->clear_limit5(node); });
}

void MotorControlWindow::enable_encoder_setting(bool enable) {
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
    main_window->log_message(
        tr("选择轴{current_motor}")
            .replace(QStringLiteral("{current_motor}"), QString::number(current_motor)));
}

// Status monitor.

void MotorControlWindow::on_status_monitor_changed() {
    AsyncLoop::TaskFn poll = [this, page = std::weak_ptr<const int>(lifetime)] {
        return async_status_monitor(page);
    };
    RequestService* service = request_service;
    on_task_done(main_window->loop()->submit(std::move(poll)),
                 [service](const TaskHandle& done) { service->handle_async_exception(done); });
}

std::optional<QString> MotorControlWindow::status_monitor_node() const {
    std::optional<QString> node = node_id.get();
    if (!node || !status_monitor_checked || !main_window->into_motor_control)
        return std::nullopt;
    return node;
}

QCoro::Task<> MotorControlWindow::async_status_monitor(std::weak_ptr<const int> page) {
    std::optional<QString> node = status_monitor_node();
    if (!node) {
        emit edit_status_monitor_ui_signal(0, 0, 0);
        co_return;
    }
    // Every task runs on the worker thread and gives way only at the pause,
    // so this test and the count below cannot interleave with another
    // poller's: a running poller goes on, a second one would only double
    // the traffic on the line.
    if (status_pollers > 0)
        co_return;
    ++status_pollers;
    Finally count_down([this, page] {
        if (!page.expired())
            --status_pollers;
    });
    while (node) {
        qint64 port_status = 0;
        qint64 run_status = 0;
        qint64 limit_flag = 0;
        try {
            std::tie(port_status, run_status) = request_service->read_status(*node);
            if (is_motor5_enable)
                limit_flag = request_service->read_limit_flag(*node);
        } catch (const std::exception& e) {
            // A failed poll only darkens the lights; the next one may succeed.
            std::fprintf(stderr, "%s\n", qPrintable(describe_trace(e)));
            std::fflush(stderr);
        }
        emit edit_status_monitor_ui_signal(port_status, run_status, limit_flag);
        co_await QCoro::sleepFor(status_poll_pause);
        if (page.expired())
            co_return;
        node = status_monitor_node();
    }
    emit edit_status_monitor_ui_signal(0, 0, 0);
}

void MotorControlWindow::edit_status_monitor_ui(qint64 port_status, qint64 run_status,
                                                qint64 limit_flag) {
    struct Light {
        StatusLight* led;
        qint64 word;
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
        if (light.motor5_only && !motor5)
            continue;
        light.led->setState((light.word >> light.bit) & 1);
    }
}

// Mode box.

void MotorControlWindow::switch_window(int index) {
    QPushButton* const buttons[] = {normal_mode_btn, pp_mode_btn, pv_mode_btn};
    if (index < 0 || index > 2)
        return;
    for (QPushButton* button : buttons)
        button->setChecked(false);
    buttons[index]->setChecked(true);
    stacked_widget->setCurrentIndex(index);
}
