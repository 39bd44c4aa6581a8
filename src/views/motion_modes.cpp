/*
 * Builds the motion controls of the motor page and turns clicks on them into queued requests. The
 * build methods create the widgets and connect them; they must run before switching modes, greying
 * modes or sending commands, because those use the widget pointers set there. A motion command
 * reads its inputs in order (node, number fields, motor 5's state) and returns at the first one
 * missing, so nothing is queued on partial input. What remains is copied into a lambda handed to
 * the task queue, so later edits on the page don't alter a command already queued. Stops go
 * through a separate submit call and check less.
 */
#include "views/motion_modes.h"

#include "services/errors.h"
#include "services/request_service.h"
#include "views/axis_param_panel.h"
#include "views/frame_history.h"
#include "views/motor_control_window.h"
#include "views/page_node.h"
#include "views/page_widgets.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace page_widgets;

// Texts keep the page's translation context: MotorControlWindow::tr. Tasks
// hold the service and their inputs, never this object.

namespace {

// Set on the mode buttons themselves, so these colours win over the page sheet's blue QPushButton
// rules, while padding and radius still come from the page. The checked rule has to stay last:
// hover and checked weigh the same, so the later one wins and the active mode stays blue under the
// pointer.
const char* const mode_button_style = R"(
QPushButton { background-color: #f0f0f0; color: #333333; }
QPushButton:hover { background-color: #e0e0e0; }
QPushButton:checked { background-color: #2196F3; color: white; }
)";

// Gives the direction value the relative calls take: 1 when forward is chosen, 0 otherwise.
// Reading one button is enough because the reverse button is its only exclusive partner.
int direction(const QRadioButton* forward) {
    return forward->isChecked() ? 1 : 0;
}

// A mode tab: a parameter grid above a button grid.
struct ModeTabGrids {
    // Both grids belong to the tab's layout; these pointers only let the builder fill them.
    QGridLayout* params;
    QGridLayout* buttons;
};

// The grids are attached to the tab's layout before anything is put in them, so widgets added
// later become children of the tab at once. That common parent also makes a tab's two radio
// buttons exclude each other without a button group, while the pairs of other tabs stay
// independent.
ModeTabGrids mode_tab_grids(QWidget* tab) {
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* params = new QGridLayout;
    params->setHorizontalSpacing(4);
    auto* buttons = new QGridLayout;
    layout->addLayout(params);
    layout->addLayout(buttons);
    return {params, buttons};
}

// Two radio buttons of one choice, named together for a screen reader.
void direction_choice(QRadioButton* first, QRadioButton* second) {
    // Set as a description and not as the name, so that each radio button is still announced by
    // its own text, with the shared caption as added context.
    const QString caption = without_colon(MotorControlWindow::tr("转动方向："));
    for (QRadioButton* radio : {first, second})
        radio->setAccessibleDescription(caption);
}

// The row has no parent here. The caller has to add it to a grid, which takes ownership of the row
// and reparents both widgets to the tab.
QHBoxLayout* side_by_side(QWidget* first, QWidget* second) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(first);
    row->addWidget(second);
    return row;
}

// Puts a caption in column 0 and its field in column 1, and links the two for focus and assistive
// technology.
void add_labelled(QGridLayout* grid, int row, const QString& label, QWidget* field) {
    auto* caption = new QLabel(label);
    caption->setBuddy(field);
    // A name set beforehand is kept. A check box is skipped because its own text already names it,
    // and the row label would replace that text.
    if (field->accessibleName().isEmpty() && !qobject_cast<QCheckBox*>(field))
        field->setAccessibleName(without_colon(label));
    grid->addWidget(caption, row, 0, label_alignment);
    grid->addWidget(field, row, 1, field_alignment);
}

// For a row holding several widgets. A layout can't be a label's buddy or carry an accessible
// name, so the caller must name the widgets inside it: direction_choice does so for the radio
// buttons, and the PV tab names its speed field itself.
void add_labelled(QGridLayout* grid, int row, const QString& label, QLayout* field) {
    grid->addWidget(new QLabel(label), row, 0, label_alignment);
    grid->addLayout(field, row, 1, field_alignment);
}

// Every mode's start and stop have the same keys: only the shown mode's fire.
void give_start_stop_keys(QPushButton* start, QPushButton* stop) {
    give_key(start, QKeySequence(Qt::ALT | Qt::Key_M));
    give_key(stop, QKeySequence(Qt::ALT | Qt::Key_T));
}

// A checkable button toggles itself on a click. These buttons aren't made exclusive here;
// switch_mode keeps exactly one of them checked.
QPushButton* mode_button(const QString& text, const char* object_name) {
    QPushButton* b = button(text, object_name);
    b->setCheckable(true);
    b->setStyleSheet(QString::fromLatin1(mode_button_style));
    return b;
}

} // namespace

// Creates no widgets: the widget pointers stay null until the build methods run, which lets the
// page construct this object early and cheaply.
MotionModes::MotionModes(RequestService* request_service, MainWindowApp* main_window,
                         const PageNode* node, AxisParamPanel* params, QObject* parent)
    : QObject(parent), node(node), params(params), tasks(request_service, main_window) {
    setObjectName(QStringLiteral("motion_modes"));
}

// Returns a box without a parent, which the caller must place in a layout. The validator is passed
// on to the number fields of all three tabs, so it has to outlive them.
QGroupBox* MotionModes::build_mode_box(const QValidator* numbers) {
    auto* mode_box = new QGroupBox;
    mode_box->setObjectName(QStringLiteral("mode_box"));
    // As much room inside as before its title strip was dropped.
    mode_box->setMinimumHeight(265);
    auto* layout = new QVBoxLayout(mode_box);
    layout->setContentsMargins(0, 4, 0, 4);

    auto* mode_buttons = new QHBoxLayout;
    normal_mode_btn = mode_button(MotorControlWindow::tr("普通模式"), "normal_mode_btn");
    pp_mode_btn = mode_button(MotorControlWindow::tr("PP模式"), "pp_mode_btn");
    pv_mode_btn = mode_button(MotorControlWindow::tr("PV模式"), "pv_mode_btn");
    int index = 0;
    for (QPushButton* b : {normal_mode_btn, pp_mode_btn, pv_mode_btn}) {
        // The key codes of the digits are consecutive, so index 0 gives Alt+1, index 1 Alt+2 and
        // index 2 Alt+3.
        give_key(b, QKeySequence(Qt::ALT | (Qt::Key_1 + index)));
        mode_buttons->addWidget(b);
        // The index is captured by value, so each button keeps its own number although the counter
        // moves on afterwards.
        connect(b, &QPushButton::clicked, this, [this, index] { switch_mode(index); });
        ++index;
    }
    layout->addLayout(mode_buttons);

    stacked_widget = new QStackedWidget;
    stacked_widget->setObjectName(QStringLiteral("mode_stack"));
    // The order of the pages in the stack must match the order of the buttons above, since
    // switch_mode uses one index for both.
    stacked_widget->addWidget(build_normal_mode_tab(numbers));
    pp_mode_tab = build_pp_mode_tab(numbers);
    pv_mode_tab = build_pv_mode_tab(numbers);
    stacked_widget->addWidget(pp_mode_tab);
    stacked_widget->addWidget(pv_mode_tab);
    layout->addWidget(stacked_widget);
    // Checking a button from code doesn't emit clicked, so switch_mode isn't run here. It isn't
    // needed either: a stack shows the first page it was given, which is the normal mode.
    normal_mode_btn->setChecked(true);
    return mode_box;
}

QWidget* MotionModes::build_normal_mode_tab(const QValidator* numbers) {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("normal_mode_tab"));
    const ModeTabGrids grids = mode_tab_grids(tab);
    posi_isabsolute = check_box(MotorControlWindow::tr("绝对"), "posi_isabsolute", false);
    posi_forward_direction =
        radio_button(MotorControlWindow::tr("正"), "posi_forward_direction", true);
    auto* reverse = radio_button(MotorControlWindow::tr("反"), "posi_reverse_direction", false);
    direction_choice(posi_forward_direction, reverse);
    posi_target_position = numeric_edit("posi_target_position", numbers, QStringLiteral("0"));
    posi_target_position->setFixedWidth(80);
    // Each tab has its own box for all axes, so ticking it in one mode leaves the others alone.
    // The lambdas below hold the pointer and read the state at the click; the box lives as long as
    // the buttons, as they are children of the same tab.
    auto* together = check_box(MotorControlWindow::tr("多轴同动"), "four_motor_together", false);
    add_labelled(grids.params, 0, MotorControlWindow::tr("定位模式："), posi_isabsolute);
    add_labelled(grids.params, 1, MotorControlWindow::tr("转动方向："),
                 side_by_side(posi_forward_direction, reverse));
    add_labelled(grids.params, 2, MotorControlWindow::tr("目标位置："), posi_target_position);
    grids.params->addWidget(together, 3, 0, label_alignment);

    auto* to_zero = button(MotorControlWindow::tr("回零（搭配限位）"), "to_zero_btn");
    auto* start = button(MotorControlWindow::tr("启动步进"), "start_btn");
    auto* stop = button(MotorControlWindow::tr("停止步进"), "stop_btn");
    give_key(to_zero, QKeySequence(Qt::ALT | Qt::Key_H));
    give_start_stop_keys(start, stop);
    grids.buttons->addWidget(to_zero, 0, 0, 1, 2);
    grids.buttons->addWidget(start, 1, 0);
    grids.buttons->addWidget(stop, 1, 1);
    connect(to_zero, &QPushButton::clicked, this,
            [this, together] { to_zero_position(together->isChecked()); });
    connect(start, &QPushButton::clicked, this,
            [this, together] { start_stepping_position(together->isChecked()); });
    connect(stop, &QPushButton::clicked, this,
            [this, together] { stop_motor(together->isChecked()); });
    return tab;
}

QWidget* MotionModes::build_pp_mode_tab(const QValidator* numbers) {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("pp_mode_tab"));
    const ModeTabGrids grids = mode_tab_grids(tab);
    pp_isabsolute = check_box(MotorControlWindow::tr("绝对"), "pp_isabsolute", false);
    pp_forward_direction = radio_button(MotorControlWindow::tr("正"), "pp_forward_direction", true);
    auto* reverse = radio_button(MotorControlWindow::tr("反"), "pp_reverse_direction", false);
    direction_choice(pp_forward_direction, reverse);
    pp_accel_coef = numeric_edit("pp_accel_coef", numbers, QStringLiteral("10"));
    pp_max_speed = numeric_edit("pp_max_speed", numbers, QStringLiteral("0"));
    pp_target_position = numeric_edit("pp_target_position", numbers, QStringLiteral("0"));
    for (QLineEdit* edit : {pp_accel_coef, pp_max_speed, pp_target_position})
        edit->setFixedWidth(80);
    auto* together = check_box(MotorControlWindow::tr("多轴同动"), "pp_four_motor_together", false);
    // Read only by start_stepping_pp, which sends it as 1 or 0.
    pp_control = check_box(MotorControlWindow::tr("立即执行"), "pp_control", false);
    add_labelled(grids.params, 0, MotorControlWindow::tr("定位模式："), pp_isabsolute);
    add_labelled(grids.params, 1, MotorControlWindow::tr("转动方向："),
                 side_by_side(pp_forward_direction, reverse));
    add_labelled(grids.params, 2, MotorControlWindow::tr("加速度因子："), pp_accel_coef);
    add_labelled(grids.params, 3, MotorControlWindow::tr("最大速度："), pp_max_speed);
    add_labelled(grids.params, 4, MotorControlWindow::tr("目标位置："), pp_target_position);
    grids.params->addWidget(together, 5, 0, label_alignment);
    grids.params->addWidget(pp_control, 5, 1, Qt::AlignRight | Qt::AlignVCenter);

    auto* start = button(MotorControlWindow::tr("启动步进"), "start_btn");
    auto* stop = button(MotorControlWindow::tr("停止步进"), "stop_btn");
    give_start_stop_keys(start, stop);
    grids.buttons->addWidget(start, 0, 0);
    grids.buttons->addWidget(stop, 0, 1);
    connect(start, &QPushButton::clicked, this,
            [this, together] { start_stepping_pp(together->isChecked()); });
    connect(stop, &QPushButton::clicked, this,
            [this, together] { stop_motor(together->isChecked()); });
    return tab;
}

QWidget* MotionModes::build_pv_mode_tab(const QValidator* numbers) {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("pv_mode_tab"));
    const ModeTabGrids grids = mode_tab_grids(tab);
    pv_forward_direction = radio_button(MotorControlWindow::tr("正"), "pv_forward_direction", true);
    auto* reverse = radio_button(MotorControlWindow::tr("反"), "pv_reverse_direction", false);
    direction_choice(pv_forward_direction, reverse);
    pv_accel_coef = numeric_edit("pv_accel_coef", numbers, QStringLiteral("10"));
    pv_max_speed = numeric_edit("pv_max_speed", numbers, QStringLiteral("0"));
    for (QLineEdit* edit : {pv_accel_coef, pv_max_speed})
        edit->setFixedWidth(80);
    // The field shares its row with the refresh button, so it goes through the layout overload of
    // add_labelled, which sets no name.
    pv_max_speed->setAccessibleName(without_colon(MotorControlWindow::tr("最大速度：")));
    auto* update_speed = refresh_button("update_speed_button", MotorControlWindow::tr("更新速度"));
    auto* together =
        check_box(MotorControlWindow::tr("多轴同动"), "pp_pv_four_motor_together", false);
    add_labelled(grids.params, 0, MotorControlWindow::tr("转动方向："),
                 side_by_side(pv_forward_direction, reverse));
    add_labelled(grids.params, 1, MotorControlWindow::tr("加速度因子："), pv_accel_coef);
    add_labelled(grids.params, 2, MotorControlWindow::tr("最大速度："),
                 side_by_side(pv_max_speed, update_speed));
    grids.params->addWidget(together, 3, 0, label_alignment);

    auto* start = button(MotorControlWindow::tr("启动步进"), "start_btn");
    auto* stop = button(MotorControlWindow::tr("停止步进"), "stop_btn");
    give_start_stop_keys(start, stop);
    give_key(update_speed, QKeySequence(Qt::ALT | Qt::Key_U));
    grids.buttons->addWidget(start, 0, 0);
    grids.buttons->addWidget(stop, 0, 1);
    connect(start, &QPushButton::clicked, this,
            [this, together] { start_stepping_pv(together->isChecked()); });
    connect(stop, &QPushButton::clicked, this,
            [this, together] { stop_motor(together->isChecked()); });
    // Sends the speed field on its own, without the acceleration or direction that a start would
    // include.
    connect(update_speed, &QPushButton::clicked, this,
            [this, together] { update_pv_target_speed(together->isChecked()); });
    return tab;
}

// The page puts this tab among the axis tabs and not in the mode stack, so it is built separately
// and switching modes doesn't affect it.
QWidget* MotionModes::build_debug_tab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("debug_tab"));
    auto* layout = new QVBoxLayout(tab);
    auto* code_edit = new QLineEdit;
    code_edit->setObjectName(QStringLiteral("code_edit"));
    code_edit->setAccessibleName(MotorControlWindow::tr("帧"));
    code_history = new FrameHistory(code_edit);
    auto* send_button = button(MotorControlWindow::tr("发送"), "send_button");
    send_button->setFixedWidth(80);
    give_key(send_button, QKeySequence(Qt::ALT | Qt::Key_N));
    layout->addWidget(code_edit, 0, Qt::AlignBottom);
    layout->addWidget(send_button, 0, Qt::AlignBottom);
    layout->addStretch();
    connect(send_button, &QPushButton::clicked, this,
            [this, code_edit] { send_code(code_edit->text()); });
    // Enter in the field does the same as the send button, and both pass the text exactly as
    // typed.
    connect(code_edit, &QLineEdit::returnPressed, this,
            [this, code_edit] { send_code(code_edit->text()); });
    return tab;
}

// Needs the tabs to exist. The page remembers the setting when it arrives before the widgets are
// built, and applies it afterwards.
void MotionModes::set_profile_modes_enabled(bool enable, const QString& why) {
    // A grey mode says why, to the pointer and to assistive technology.
    for (QWidget* tab : {pp_mode_tab, pv_mode_tab}) {
        // Disabling a tab disables every field and button in it, but its mode button stays usable,
        // so the user can still open the grey mode and find the reason.
        tab->setEnabled(enable);
        tab->setToolTip(why);
        tab->setAccessibleDescription(why);
    }
}

void MotionModes::switch_mode(int index) {
    QPushButton* const buttons[] = {normal_mode_btn, pp_mode_btn, pv_mode_btn};
    // An index outside 0 to 2 changes nothing; without this check the array access below would run
    // out of bounds.
    if (index < 0 || index > 2)
        return;
    // Clicking the mode already shown has just unchecked its button. Clearing all three and then
    // checking the chosen one restores it, and works the same for calls that come from code.
    for (QPushButton* b : buttons)
        b->setChecked(false);
    buttons[index]->setChecked(true);
    stacked_widget->setCurrentIndex(index);
}

// The commands.

std::optional<QString> MotionModes::node_or_log() {
    // Returns the node by value, so a task keeps addressing the node that was current at the click
    // even if another one is selected while it waits.
    std::optional<QString> current = node->get();
    if (!current)
        tasks.log(MotorControlWindow::tr("请先选择站点。"));
    return current;
}

std::optional<qint64> MotionModes::number(const QLineEdit* edit) {
    // Qualified because this method hides the namespace function of the same name. The caption is
    // looked up by object name, so renaming a number field also affects how it is named to the
    // user.
    return page_widgets::number(tasks, edit, field_caption(edit->objectName()));
}

std::optional<bool> MotionModes::motor5_for(bool is_all) {
    // For a single axis the result is false but present, so an unknown motor 5 doesn't block that
    // command. Only for all axes can it be empty, and then the caller gives up.
    return is_all ? params->motor5_for_all_axes() : std::optional<bool>(false);
}

void MotionModes::to_zero_position(bool is_all) {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    // Homing sends the target position field along, but ignores the absolute and direction choices
    // of the same tab.
    const std::optional<qint64> position = number(posi_target_position);
    if (!position)
        return;
    tasks.submit(MotorControlWindow::tr("回零（搭配限位）"),
                 [service = tasks.service(), node = *current, axis = params->current_axis(), is_all,
                  position = QString::number(*position)] {
                     if (is_all)
                         service->to_zero_position_all(node, position);
                     else
                         service->to_zero_position(node, axis, position);
                 });
}

void MotionModes::start_stepping_position(bool is_all) {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    const std::optional<qint64> target = number(posi_target_position);
    if (!target)
        return;
    // Checked last, so a missing node or number ends the command before motor 5 is asked about.
    const std::optional<bool> motor5 = motor5_for(is_all);
    if (!motor5)
        return;
    tasks.submit(MotorControlWindow::tr("启动步进"),
                 [service = tasks.service(), node = *current, axis = params->current_axis(), is_all,
                  motor5 = *motor5, absolute = posi_isabsolute->isChecked(),
                  dir = direction(posi_forward_direction), target = QString::number(*target)] {
                     // An absolute move passes no direction. With absolute unticked, reverse
                     // chosen and all axes ticked, the third branch runs with dir 0; the axis is
                     // captured as well but used only by the single-axis calls.
                     if (absolute && is_all)
                         service->start_stepping_absolute_all(node, target, motor5);
                     else if (absolute)
                         service->start_stepping_absolute(node, axis, target);
                     else if (is_all)
                         service->start_stepping_relative_all(node, dir, target, motor5);
                     else
                         service->start_stepping_relative(node, axis, dir, target);
                 });
}

void MotionModes::start_stepping_pp(bool is_all) {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    // The three numbers are checked from top to bottom as shown on the tab, and the first one
    // without a value stops the command.
    const std::optional<qint64> acc = number(pp_accel_coef);
    if (!acc)
        return;
    const std::optional<qint64> speed = number(pp_max_speed);
    if (!speed)
        return;
    const std::optional<qint64> target = number(pp_target_position);
    if (!target)
        return;
    const std::optional<bool> motor5 = motor5_for(is_all);
    if (!motor5)
        return;
    tasks.submit(
        MotorControlWindow::tr("启动步进"),
        [service = tasks.service(), node = *current, axis = params->current_axis(), is_all,
         motor5 = *motor5, absolute = pp_isabsolute->isChecked(),
         dir = direction(pp_forward_direction), acc = QString::number(*acc),
         speed = QString::number(*speed), target = QString::number(*target),
         control = pp_control->isChecked() ? 1 : 0] {
            // The same four-way choice as in normal mode, with acceleration, speed and the execute
            // flag added. Only the calls for all axes take motor 5's flag.
            if (absolute && is_all)
                service->start_stepping_pp_absolute_all(node, acc, speed, target, control, motor5);
            else if (absolute)
                service->start_stepping_pp_absolute(node, axis, acc, speed, target, control);
            else if (is_all)
                service->start_stepping_pp_relative_all(node, dir, acc, speed, target, control,
                                                        motor5);
            else
                service->start_stepping_pp_relative(node, axis, dir, acc, speed, target, control);
        });
}

void MotionModes::start_stepping_pv(bool is_all) {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    const std::optional<qint64> acc = number(pv_accel_coef);
    if (!acc)
        return;
    const std::optional<qint64> speed = number(pv_max_speed);
    if (!speed)
        return;
    const std::optional<bool> motor5 = motor5_for(is_all);
    if (!motor5)
        return;
    // A velocity run is a relative profile move of no distance, not at once.
    tasks.submit(
        MotorControlWindow::tr("启动步进"),
        [service = tasks.service(), node = *current, axis = params->current_axis(), is_all,
         motor5 = *motor5, dir = direction(pv_forward_direction), acc = QString::number(*acc),
         speed = QString::number(*speed)] {
            // With reverse chosen, acceleration 10 and speed 500 on a single axis, the call gets
            // dir 0, "10", "500", target "0" and control 0. This mode has no absolute variant, so
            // only the axis scope is left to choose.
            const QString target = QStringLiteral("0");
            if (is_all)
                service->start_stepping_pp_relative_all(node, dir, acc, speed, target, 0, motor5);
            else
                service->start_stepping_pp_relative(node, axis, dir, acc, speed, target, 0);
        });
}

// Doesn't ask for motor 5's state even for all axes, so an unknown state can't hold back a speed
// change.
void MotionModes::update_pv_target_speed(bool is_all) {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    const std::optional<qint64> speed = number(pv_max_speed);
    if (!speed)
        return;
    tasks.submit(MotorControlWindow::tr("更新速度"),
                 [service = tasks.service(), node = *current, axis = params->current_axis(), is_all,
                  speed = QString::number(*speed)] {
                     if (is_all)
                         service->update_pv_target_speed_all(node, speed);
                     else
                         service->update_pv_target_speed(node, axis, speed);
                 });
}

// Needs only a node. It deliberately reads no number field and no motor 5 state, so an invalid
// entry that would block a start can't block a stop.
void MotionModes::stop_motor(bool is_all) {
    const std::optional<QString> current = node_or_log();
    if (!current)
        return;
    RequestService* service = tasks.service();
    // The two scopes are submitted separately, so the axis is read only when a single axis is to
    // be stopped.
    if (is_all)
        tasks.submit_stop([service, node = *current] { service->stop_stepping_all(node); });
    else
        tasks.submit_stop([service, node = *current, axis = params->current_axis()] {
            service->stop_stepping(node, axis);
        });
}

void MotionModes::stop_all(const QStringList& nodes) {
    // Without nodes the loop below would do nothing and the task would end as if it had succeeded,
    // so the user is told instead.
    if (nodes.isEmpty()) {
        tasks.log(MotorControlWindow::tr("没有已扫描的站点可停止。"));
        return;
    }
    // Works on the list it is given and not on the current node, so it also runs when no node is
    // selected. The list is captured by value because the caller's may be gone when the task runs.
    tasks.submit_stop([service = tasks.service(), nodes] {
        // Every node gets its stop even when one of them fails.
        std::exception_ptr first_failure;
        for (const QString& node : nodes) {
            try {
                service->stop_stepping_all(node);
            } catch (...) {
                // With three nodes where the second and third fail, all three are tried and the
                // second's exception is kept; the third's is dropped.
                if (!first_failure)
                    first_failure = std::current_exception();
            }
        }
        // Rethrown only after the loop, so the task still ends as failed although the remaining
        // nodes were handled.
        if (first_failure)
            std::rethrow_exception(first_failure);
    });
}

void MotionModes::send_code(const QString& code) {
    // The typed frame carries its own address, so no current node is needed.
    code_history->add(code);
    tasks.submit(MotorControlWindow::tr("发送"), [service = tasks.service(), code] {
        // The reply line is in the log; without one the failure says why.
        const Kvx208::Answer answer = service->send_code(code);
        // Here a failed exchange comes back as an answer value, so it has to be turned into an
        // exception for the task to count as failed. The frame was put in the history before the
        // task was queued, so it can be recalled and corrected even then.
        if (!answer.ok())
            throw Kvx208::failure(code, answer);
    });
}
