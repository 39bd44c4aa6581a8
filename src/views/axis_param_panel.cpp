#include "views/axis_param_panel.h"

#include "services/axis_param_write.h"
#include "services/errors.h"
#include "services/request_service.h"
#include "services/value_checks.h"
#include "views/axis_param_fields.h"
#include "views/motor_control_window.h"
#include "views/page_node.h"
#include "views/page_widgets.h"

#include <QGroupBox>
#include <QKeySequence>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

using namespace page_widgets;

// Texts keep the page's translation context: MotorControlWindow::tr. Every
// task holds the service, its inputs and a PageReply, never this object.

AxisParamPanel::AxisParamPanel(RequestService* request_service, MainWindowApp* main_window,
                               const PageNode* node, QObject* parent)
    : QObject(parent), node(node), tasks(request_service, main_window, this),
      fields(new AxisParamFields(request_service, main_window, this)) {
    setObjectName(QStringLiteral("axis_param_panel"));
    connect(fields, &AxisParamFields::motor5_clicked, this, &AxisParamPanel::motor5_enable_changed);
    connect(fields, &AxisParamFields::motor_enable_toggled, this,
            &AxisParamPanel::motor_enable_changed);
    connect(fields, &AxisParamFields::read_position_clicked, this,
            &AxisParamPanel::read_motor_position);
    connect(fields, &AxisParamFields::limit_clicked, this, &AxisParamPanel::edit_motor_limit);
    connect(fields, &AxisParamFields::clear_limit5_clicked, this, &AxisParamPanel::clear_limit5);
}

QTabWidget* AxisParamPanel::build_axis_tabs(const QValidator* numbers, QGridLayout* axis5_lights,
                                            QWidget* debug_tab) {
    return fields->build_axis_tabs(numbers, axis5_lights, debug_tab);
}

QGroupBox* AxisParamPanel::build_global_group(const QValidator* solenoid_numbers) {
    return fields->build_global_group(solenoid_numbers);
}

QGroupBox* AxisParamPanel::build_button_group(QPushButton* file_button) {
    auto* button_group = new QGroupBox;
    button_group->setObjectName(QStringLiteral("button_group"));
    // As much room inside as before its title strip was dropped.
    button_group->setMinimumHeight(145);
    auto* buttons = new QVBoxLayout(button_group);
    buttons->setContentsMargins(4, 4, 4, 4);
    read_btn = button(MotorControlWindow::tr("读所有参数"), "read_btn");
    write_btn = button(MotorControlWindow::tr("写所有轴参数"), "write_btn");
    write_global_btn = button(MotorControlWindow::tr("写全局参数"), "write_global_btn");
    auto* save_btn = button(MotorControlWindow::tr("掉电保存所有参数"), "save_btn");
    // Five rows in the room four had: tighter spacing.
    buttons->setSpacing(2);
    for (QPushButton* b : {read_btn, write_btn, write_global_btn, save_btn, file_button}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(b);
    }
    give_key(read_btn, QKeySequence(Qt::ALT | Qt::Key_R));
    give_key(write_btn, QKeySequence(Qt::ALT | Qt::Key_W));
    give_key(write_global_btn, QKeySequence(Qt::ALT | Qt::Key_G));
    give_key(save_btn, QKeySequence(Qt::ALT | Qt::Key_S));
    give_key(file_button, QKeySequence(Qt::ALT | Qt::Key_F));
    connect(read_btn, &QPushButton::clicked, this, &AxisParamPanel::read_all_params);
    connect(write_btn, &QPushButton::clicked, this, &AxisParamPanel::write_all_params);
    connect(write_global_btn, &QPushButton::clicked, this, &AxisParamPanel::write_global_params);
    connect(save_btn, &QPushButton::clicked, this, &AxisParamPanel::save_all_params);
    return button_group;
}

int AxisParamPanel::current_axis() const {
    return fields->current_axis();
}

QString AxisParamPanel::axis_title(int axis) const {
    return fields->axis_title(axis);
}

bool AxisParamPanel::holds_node_values() const {
    const std::optional<QString> current = node->get();
    return current && held_node == current;
}

bool AxisParamPanel::has_unsaved_edits() const {
    if (!fields->built() || !holds_node_values())
        return false;
    return fields->axis_texts() != held_texts || !fields->edited_positions().isEmpty();
}

bool AxisParamPanel::needs_read() const {
    const std::optional<QString> current = node->get();
    return current && held_node != current && reading_node != current;
}

std::optional<QString> AxisParamPanel::node_or_log() {
    std::optional<QString> current = node->get();
    if (!current)
        tasks.log(MotorControlWindow::tr("请先选择站点。"));
    return current;
}

std::optional<QString> AxisParamPanel::node_for_write() {
    std::optional<QString> current = node_or_log();
    if (!current)
        return std::nullopt;
    if (held_node != current) {
        tasks.log(MotorControlWindow::tr("读取节点参数后再写入。"));
        return std::nullopt;
    }
    return current;
}

std::optional<bool> AxisParamPanel::motor5_for_all_axes() {
    if (!motor5_known) {
        // Four values or five: the node's motor 5 decides, and it is unknown.
        tasks.log(MotorControlWindow::tr("读取节点参数后再写入。"));
        return std::nullopt;
    }
    return motor5_on;
}

void AxisParamPanel::node_changed() {
    held_node.reset();
    held_texts.clear();
    fields_file.clear();
    motor5_known = false;
    motor5_on = false;
    emit motor5_changed(false);
    // Unbuilt, the page has no values to clear: it is built showing none.
    if (fields->built()) {
        fields->forget_edited_positions();
        fields->clear();
        update_header();
    }
}

void AxisParamPanel::update_header() {
    const std::optional<QString> current = node->get();
    if (!current) {
        emit header_changed(MotorControlWindow::tr("未选择节点"));
        return;
    }
    const std::optional<int> number = value_checks::node_number(*current);
    QString text = MotorControlWindow::tr("节点 {number}（地址 {address}）")
                       .replace(QStringLiteral("{number}"),
                                number ? QString::number(*number) : QStringLiteral("?"))
                       .replace(QStringLiteral("{address}"), *current);
    if (held_node != current)
        text += u' ' + MotorControlWindow::tr("（参数未读取）");
    else if (!fields_file.isEmpty())
        text += u' ' + MotorControlWindow::tr("（来自文件 {file}）")
                           .replace(QStringLiteral("{file}"), fields_file);
    emit header_changed(text);
}

// Reading all parameters.

void AxisParamPanel::read_all_params() {
    const std::optional<QString> current = node->get();
    read_btn->setEnabled(false);
    reading_node = current;
    ++reads_in_flight;
    tasks.submit_action(
        MotorControlWindow::tr("读所有参数"),
        [service = tasks.service(), node = current, reply = tasks.reply<AxisParamPanel>()] {
            const auto done =
                qScopeGuard([reply] { reply([](AxisParamPanel& part) { part.read_ended(); }); });
            if (!node)
                return QString();
            const QList<MotorParam> records = service->read_all_param(*node);
            const std::optional<bool> motor5 = service->is_motor5_enable(*node);
            reply([node = *node, records, motor5](AxisParamPanel& part) {
                part.fill_all_params(node, records, motor5);
            });
            return MotorControlWindow::tr("{node}：已读取 {count} 个轴的参数")
                .replace(QStringLiteral("{node}"), PageTasks::node_name(*node))
                .replace(QStringLiteral("{count}"), QString::number(records.size()));
        });
}

void AxisParamPanel::fill_all_params(const QString& from, const QList<MotorParam>& records,
                                     std::optional<bool> motor5) {
    // A read of a node the page has left since belongs to no one.
    if (node->get() != from)
        return;
    for (const MotorParam& record : records)
        fields->fill(record);
    held_node = from;
    held_texts = fields->axis_texts();
    fields_file.clear();
    fields->forget_edited_positions();
    // The node's own state is shown, not sent back; an unanswered query
    // leaves the box and the tab as they were.
    if (motor5) {
        motor5_on = *motor5;
        motor5_known = true;
        fields->show_motor5(*motor5);
        emit motor5_changed(*motor5);
    }
    update_header();
}

void AxisParamPanel::read_ended() {
    if (--reads_in_flight > 0)
        return;
    reads_in_flight = 0;
    read_btn->setEnabled(true);
    reading_node.reset();
}

// Writing and storing parameters.

bool AxisParamPanel::write_all_params() {
    const std::optional<QString> current = node_for_write();
    if (!current)
        return false;
    // The node's known motor 5 decides, as for the global write: the box may
    // show a choice the node has not taken.
    const std::optional<bool> motor5 = motor5_for_all_axes();
    if (!motor5)
        return false;
    const std::optional<QList<MotorParam>> records = fields->axis_records(*motor5 ? 5 : 4);
    if (!records)
        return false;
    QSet<int> positions;
    const QSet<int> edited = fields->edited_positions();
    for (const MotorParam& record : *records) {
        if (edited.contains(int(record.motor_number)))
            positions.insert(int(record.motor_number));
    }
    write_btn->setEnabled(false);
    tasks.submit_action(
        MotorControlWindow::tr("写所有轴参数"),
        [service = tasks.service(), node = *current, records = *records, positions,
         texts = fields->axis_texts(), reply = tasks.reply<AxisParamPanel>()] {
            const auto done = qScopeGuard([reply] {
                reply([](AxisParamPanel& part) { part.write_btn->setEnabled(true); });
            });
            axis_param_write::write(*service, node, records, positions);
            reply([node, axes = positions.values(), texts](AxisParamPanel& part) {
                part.axes_written(node, axes, texts);
            });
            return MotorControlWindow::tr("{node}：已写入 {count} 个轴的参数")
                .replace(QStringLiteral("{node}"), PageTasks::node_name(node))
                .replace(QStringLiteral("{count}"), QString::number(records.size()));
        });
    return true;
}

void AxisParamPanel::axes_written(const QString& from, const QList<int>& positions,
                                  const QStringList& texts) {
    if (node->get() != from)
        return;
    // Written once: from now on a position field is as stale as a read one
    // once the axis moves, and is not sent again unless typed again.
    fields->forget_edited_positions(positions);
    // The node holds what was sent; what was typed since is still unsaved.
    held_texts = texts;
}

void AxisParamPanel::write_global_params() {
    const std::optional<QString> current = node_for_write();
    if (!current)
        return;
    // With or without the solenoid part: motor 5's state on the node decides.
    const std::optional<bool> motor5 = motor5_for_all_axes();
    if (!motor5)
        return;
    const std::optional<GlobalParam> record = fields->global_record(*motor5);
    if (!record)
        return;
    write_global_btn->setEnabled(false);
    tasks.submit_action(MotorControlWindow::tr("写全局参数"),
                        [service = tasks.service(), node = *current, record = *record,
                         reply = tasks.reply<AxisParamPanel>()] {
                            const auto done = qScopeGuard([reply] {
                                reply([](AxisParamPanel& part) {
                                    part.write_global_btn->setEnabled(true);
                                });
                            });
                            service->write_global_param(node, record);
                            return MotorControlWindow::tr("{node}：已写入全局参数")
                                .replace(QStringLiteral("{node}"), PageTasks::node_name(node));
                        });
}

void AxisParamPanel::save_all_params() {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    tasks.submit_action(MotorControlWindow::tr("掉电保存所有参数"),
                        [service = tasks.service(), node = *current] {
                            service->save_param_power_down(node);
                            return MotorControlWindow::tr("{node}：所有参数已掉电保存")
                                .replace(QStringLiteral("{node}"), PageTasks::node_name(node));
                        });
}

// Controls that act at once.

void AxisParamPanel::motor_enable_changed(bool enable) {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    tasks.submit(MotorControlWindow::tr("电机使能"),
                 [service = tasks.service(), node = *current, axis = current_axis(), enable] {
                     service->set_motor_enable(node, axis, enable ? 1 : 0);
                 });
}

void AxisParamPanel::motor5_enable_changed(bool enable) {
    const std::optional<QString> current = node_or_log();
    if (!current) {
        // Nothing was told to any node: the box goes back to unknown.
        fields->show_motor5(std::nullopt);
        return;
    }
    tasks.submit(MotorControlWindow::tr("电机5使能"), [service = tasks.service(), node = *current,
                                                       enable,
                                                       reply = tasks.reply<AxisParamPanel>()] {
        // Refused before the frame went out (no open line): the box goes back
        // to what the node was known to be. Otherwise it shows the read-back,
        // unknown when there is none.
        auto restore = qScopeGuard([reply, node] {
            reply([node](AxisParamPanel& part) { part.restore_motor5_box(node); });
        });
        const auto answered = [&](std::optional<bool> answer) {
            restore.dismiss();
            reply([node, answer](AxisParamPanel& part) { part.apply_motor5_answer(node, answer); });
        };
        std::optional<bool> answer;
        try {
            answer = service->set_motor5_enable(node, enable ? 1 : 0);
        } catch (const NoAnswerError& e) {
            // Refused, the node kept what it had: the box goes back to it.
            // Unanswered, the node may have taken it or not.
            if (e.fault() != ReplyFault::refused)
                answered(std::nullopt);
            throw;
        } catch (const stop_point::TaskStopped&) {
            // Stopped before the change or before its read-back: not known which.
            answered(std::nullopt);
            throw;
        }
        answered(answer);
    });
}

void AxisParamPanel::apply_motor5_answer(const QString& from, std::optional<bool> enable) {
    if (node->get() != from)
        return;
    // The box and the tab show what the node said, and nothing it did not say.
    motor5_known = enable.has_value();
    motor5_on = enable.value_or(false);
    fields->show_motor5(enable);
    emit motor5_changed(motor5_enabled());
}

void AxisParamPanel::show_motor5() {
    fields->show_motor5(motor5_known ? std::optional<bool>(motor5_on) : std::nullopt);
}

void AxisParamPanel::restore_motor5_box(const QString& from) {
    if (node->get() == from)
        show_motor5();
}

void AxisParamPanel::read_motor_position() {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    tasks.submit(MotorControlWindow::tr("读电机位置"), [service = tasks.service(), node = *current,
                                                        axis = current_axis(),
                                                        reply = tasks.reply<AxisParamPanel>()] {
        const std::optional<qint64> position = service->read_motor_position(node, axis);
        if (position)
            reply([node, axis, position = *position](AxisParamPanel& part) {
                part.fill_motor_position(node, axis, position);
            });
    });
}

void AxisParamPanel::follow_live_positions(const QString& from,
                                           std::optional<QList<qint64>> positions) {
    // Only into tabs that hold this node's values: alone, a position would
    // make a tab look read.
    if (!positions || !fields->built() || node->get() != from || held_node != from)
        return;
    const QSet<int> typed = fields->edited_positions();
    for (qsizetype i = 0; i < positions->size(); ++i) {
        if (!typed.contains(int(i) + 1))
            fields->fill_position(int(i) + 1, positions->at(i));
    }
}

void AxisParamPanel::fill_motor_position(const QString& from, int axis, qint64 position) {
    // Into the tab of the axis that was read, whatever tab is shown now.
    if (node->get() == from)
        fields->fill_position(axis, position);
}

void AxisParamPanel::edit_motor_limit(int axis, int mode) {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    const auto& values = value_checks::axis_limit_values;
    const int value = mode >= 0 && mode < int(values.size()) ? int(values[std::size_t(mode)]) : 0;
    tasks.submit(MotorControlWindow::tr("限位设置"),
                 [service = tasks.service(), node = *current, axis, value] {
                     service->edit_motor_limit(node, axis, value);
                 });
}

void AxisParamPanel::clear_limit5() {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    tasks.submit(MotorControlWindow::tr("清除限位"),
                 [service = tasks.service(), node = *current] { service->clear_limit5(node); });
}

// The parameter file actions.

std::optional<QList<MotorParam>> AxisParamPanel::params_for_copy(bool positions) {
    if (!node_for_write())
        return std::nullopt;
    const std::optional<bool> motor5 = motor5_for_all_axes();
    if (!motor5)
        return std::nullopt;
    std::optional<QList<MotorParam>> records = fields->axis_records(*motor5 ? 5 : 4);
    if (!records || !positions)
        return records;
    // Asked for: every axis's position, typed or not.
    for (MotorParam& record : *records) {
        const std::optional<qint64> position = fields->position(int(record.motor_number));
        if (!position)
            return std::nullopt;
        record.motor_position = *position;
    }
    return records;
}

bool AxisParamPanel::show_file_params(const QString& into, const QString& file_name,
                                      const QList<MotorParam>& params) {
    if (node->get() != into)
        return false;
    // The read's answer would land on the file's values.
    if (reads_in_flight > 0) {
        tasks.log(MotorControlWindow::tr("正在读取节点参数：未导入。"));
        return false;
    }
    for (const MotorParam& record : params)
        fields->fill_from_file(record);
    held_node = into;
    // The header has room for a short name; the log names the whole path.
    fields_file = file_name.size() > 12 ? file_name.left(11) + u'…' : file_name;
    // The file's position counters are shown, not sent: only a typed
    // position goes with "写所有轴参数".
    fields->forget_edited_positions();
    update_header();
    return true;
}
