/*
 * Builds the axis tabs and the global box, then moves values between those widgets and MotorParam
 * or GlobalParam records. Most axis widgets are not kept as members: they share object names
 * across the tabs, and field(), microstep() and motor5_box() look them up inside one tab. User
 * actions leave as signals, while values set from code are applied so that they do not count as
 * typing or clicking. position_edited links the two directions: typing sets a mark, axis_record()
 * reads it, and fill_position() or forget_edited_positions() drops it. Both build functions must
 * have run before clear() or show_motor5().
 */
#include "views/axis_param_fields.h"

#include "services/value_checks.h"
#include "views/motor_control_window.h"
#include "views/page_widgets.h"
#include "views/strict_int_validator.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

using namespace page_widgets;

// Texts keep the page's translation context: MotorControlWindow::tr.

namespace {

// Tab indexes count from zero: axes 1 to 5 take 0 to 4, so the debug tab added after them gets 5.
// on_tab_changed() relies on this.
constexpr int debug_tab_index = 5;

// Object names of the line edits present on every axis tab. Each must match a name given in
// build_axis_tab(), because clear() and axis_texts() use the widget found by it directly.
const char* const axis_fields[] = {"work_current_ratio", "idle_current_ratio", "motor_position",
                                   "start_speed",        "stop_speed",         "max_speed",
                                   "acceleration_factor"};
// Present on axes 1 and 2 only. retry_times is left out, so clear() does not empty it;
// axis_texts() and axis_record() name it themselves.
const char* const encoder_fields[] = {"encoder_ratio", "allow_error", "encoder_position"};

// Limit input modes: the axis tabs' ext_stop_mode and the global limit setting.
const char* const limit_mode_items[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "上升沿，内部上拉"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "上升沿，内部下拉"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "下降沿，内部上拉"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "下降沿，内部下拉"),
};

// The position in this list is the value stored in solenoid_dir, so reordering the entries changes
// what a record means.
const char* const solenoid_direction_items[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "1反，2反"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "1正，2正"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "1反，2正"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "1正，2反"),
};

// A parameter file's values are checked against these lists' lengths.
static_assert(std::size(limit_mode_items) == value_checks::axis_limit_values.size());
// The range's max is the last valid index: with four items, max has to be 3. Adding an item
// without widening the range stops the build.
static_assert(std::size(limit_mode_items) == value_checks::limit_mode_range.max + 1);
static_assert(std::size(solenoid_direction_items) ==
              value_checks::solenoid_direction_range.max + 1);

// Only marked for translation here; build_axis_tabs() translates entry axis - 1 when it adds the
// tab. axis_title() later reads the translated text back from the tab.
const char* const axis_tab_titles[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴1"), QT_TRANSLATE_NOOP("MotorControlWindow", "轴2"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴3"), QT_TRANSLATE_NOOP("MotorControlWindow", "轴4"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴5"),
};

// A label for `field`: its buddy, and the field's accessible name.
QLabel* label_for(const QString& caption, QWidget* field) {
    // The label has no parent yet; it gets one when the caller adds it to a layout that belongs to
    // a widget. Without a field it is a plain caption.
    auto* label = new QLabel(caption);
    if (field) {
        label->setBuddy(field);
        field->setAccessibleName(without_colon(caption));
    }
    return label;
}

// A field followed by its refresh button, as one grid cell.
QHBoxLayout* with_button(QWidget* field, QWidget* refresh) {
    // Created without a parent: the grid takes ownership in addLayout(), and both widgets become
    // children of the tab, which keeps them reachable by findChild().
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(field);
    row->addWidget(refresh);
    return row;
}

} // namespace

AxisParamFields::AxisParamFields(RequestService* request_service, MainWindowApp* main_window,
                                 QObject* parent)
    : QObject(parent), tasks(request_service, main_window) {
    setObjectName(QStringLiteral("axis_param_fields"));
}

QTabWidget* AxisParamFields::build_axis_tabs(const QValidator* numbers, QGridLayout* axis5_lights,
                                             QWidget* debug_tab) {
    // From this assignment on built() returns true, even though the tabs are still being added.
    motor_tabs = new QTabWidget;
    motor_tabs->setObjectName(QStringLiteral("motor_tabs"));
    motor_tabs->setAccessibleName(MotorControlWindow::tr("轴参数"));
    // The order matters: axis_tab() and axis_title() find axis n at index n - 1.
    for (int axis = 1; axis <= 5; ++axis)
        motor_tabs->addTab(build_axis_tab(axis, numbers, axis5_lights),
                           MotorControlWindow::tr(axis_tab_titles[axis - 1]));
    // Has to come after the loop, so that it lands on debug_tab_index and leaves the axis indexes
    // unshifted.
    motor_tabs->addTab(debug_tab, MotorControlWindow::tr("工厂调试"));
    // Only now: adding the tabs must not log a tab change.
    connect(motor_tabs, &QTabWidget::currentChanged, this, &AxisParamFields::on_tab_changed);
    return motor_tabs;
}

QWidget* AxisParamFields::build_axis_tab(int axis, const QValidator* numbers,
                                         QGridLayout* axis5_lights) {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("motor_tab_%1").arg(axis));
    auto* grid = new QGridLayout(tab);
    grid->setContentsMargins(2, 4, 2, 4);
    grid->setHorizontalSpacing(4);
    // Axes 1 and 2 alone get encoder fields. The same limit of 2 is repeated wherever the fields
    // are filled, read or cleared, so those places must change together.
    const bool encoder_axis = axis <= 2;
    int row = 0;
    // Places up to two captioned fields on the current grid row and then advances `row`. The left
    // field is required; the right one may be null, with an empty caption.
    const auto add_row = [&](const QString& left_label, QWidget* left_field,
                             const QString& right_label, QWidget* right_field) {
        grid->addWidget(label_for(left_label, left_field), row, 0, label_alignment);
        grid->addWidget(left_field, row, 1, field_alignment);
        // No caption: the caller places the field with its label itself.
        if (!right_label.isEmpty())
            grid->addWidget(label_for(right_label, right_field), row, 2, label_alignment);
        if (right_field)
            grid->addWidget(right_field, row, 3, field_alignment);
        ++row;
    };
    // Captures the validator, so that each number field of the tab accepts the same input.
    const auto edit = [numbers](const char* object_name, const QString& text = QString()) {
        return numeric_edit(object_name, numbers, text);
    };

    QCheckBox* motor5 = nullptr;
    // The box takes a full row of four columns, which moves the rest of axis 5's rows down by one.
    // `row` is counted, not fixed, for this reason.
    if (axis == 5) {
        motor5 = check_box(MotorControlWindow::tr("电机5使能"), "motor5_enable", false);
        grid->addWidget(motor5, row++, 0, 1, 4, Qt::AlignCenter);
    }
    add_row(MotorControlWindow::tr("工作电流比："), edit("work_current_ratio"),
            MotorControlWindow::tr("启动速度："), edit("start_speed"));
    add_row(MotorControlWindow::tr("空闲电流比："), edit("idle_current_ratio"),
            MotorControlWindow::tr("停止速度："), edit("stop_speed"));

    auto* microstep = new QComboBox;
    microstep->setObjectName(QStringLiteral("microstep"));
    // The list a parameter file is checked against too.
    for (const qint64 item : value_checks::microstep_choices)
        microstep->addItem(QString::number(item));
    auto* position_button =
        refresh_button("motor_position_button", MotorControlWindow::tr("读电机位置"));
    QLineEdit* position = edit("motor_position");
    // Only the left half is filled here. add_row() has already advanced `row`, so the position
    // label and its button cell go to row - 1, beside the microstep list.
    add_row(MotorControlWindow::tr("细分："), microstep, QString(), nullptr);
    grid->addWidget(label_for(MotorControlWindow::tr("电机位置："), position), row - 1, 2,
                    label_alignment);
    grid->addLayout(with_button(position, position_button), row - 1, 3, field_alignment);
    add_row(MotorControlWindow::tr("最大速度："), edit("max_speed"),
            MotorControlWindow::tr("加速度因子："), edit("acceleration_factor"));

    if (encoder_axis) {
        QLineEdit* encoder_ratio = edit("encoder_ratio");
        QLineEdit* retry_times = edit("retry_times", QStringLiteral("0"));
        QLineEdit* allow_error = edit("allow_error");
        QLineEdit* encoder_position = edit("encoder_position");
        // Reading the encoder position on its own is not offered: the node
        // reports it with all parameters.
        auto* encoder_button =
            refresh_button("encoder_position_button", MotorControlWindow::tr("编码器位置"));
        // These start disabled to agree with the "encoder_edit_enable" box, which is created with
        // false; set_encoder_editable() switches the same five widgets later.
        for (QWidget* w :
             {static_cast<QWidget*>(encoder_ratio), static_cast<QWidget*>(retry_times),
              static_cast<QWidget*>(allow_error), static_cast<QWidget*>(encoder_position),
              static_cast<QWidget*>(encoder_button)})
            w->setEnabled(false);
        add_row(MotorControlWindow::tr("编码器比率："), encoder_ratio,
                MotorControlWindow::tr("重试次数："), retry_times);
        // As with the microstep row, the right half is added by hand at row - 1 because the field
        // shares its cell with a button.
        add_row(MotorControlWindow::tr("允许误差："), allow_error, QString(), nullptr);
        grid->addWidget(label_for(MotorControlWindow::tr("编码器位置："), encoder_position),
                        row - 1, 2, label_alignment);
        grid->addLayout(with_button(encoder_position, encoder_button), row - 1, 3, field_alignment);
    }

    // Its index, 0 to 3, is what limit_clicked carries as the mode.
    auto* ext_stop_mode = new QComboBox;
    ext_stop_mode->setObjectName(QStringLiteral("ext_stop_mode"));
    for (const char* item : limit_mode_items)
        ext_stop_mode->addItem(MotorControlWindow::tr(item));
    auto* limit_button = button(MotorControlWindow::tr("限位设置"), "limit_button");
    QCheckBox* motor_enable = check_box(MotorControlWindow::tr("电机使能"), "motor_enable", true);
    grid->addWidget(label_for(MotorControlWindow::tr("限位设置："), ext_stop_mode), row, 0,
                    label_alignment);
    grid->addWidget(ext_stop_mode, row, 1, field_alignment);
    grid->addWidget(limit_button, row, 2, field_alignment);
    grid->addWidget(motor_enable, row, 3, field_alignment);
    ++row;

    QPushButton* clear_button = nullptr;
    if (axis == 5) {
        // Handing the lights' layout to this grid also gives the grid ownership of it, so it can
        // be placed on one tab only.
        grid->addLayout(axis5_lights, row, 0, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
        clear_button = button(MotorControlWindow::tr("清除限位"), "clear_limit5_button");
        grid->addWidget(clear_button, row, 3, field_alignment);
        ++row;
    }

    // Every initial state is set above, so connecting now sends nothing.
    // Clicks only: showing the node's state must not send it back.
    if (motor5) {
        connect(motor5, &QCheckBox::clicked, this, [this, motor5](bool enable) {
            // A click from "unknown" lands on checked; from now on the box has two states.
            motor5->setTristate(false);
            emit motor5_clicked(enable);
        });
    }
    // Only a position the user typed is written back.
    connect(position, &QLineEdit::textEdited, this,
            [this, axis] { position_edited[std::size_t(axis - 1)] = true; });
    give_key(position_button, QKeySequence(Qt::ALT | Qt::Key_P));
    give_key(limit_button, QKeySequence(Qt::ALT | Qt::Key_L));
    give_key(motor_enable, QKeySequence(Qt::ALT | Qt::Key_E));
    if (motor5)
        give_key(motor5, QKeySequence(Qt::ALT | Qt::Key_5));
    if (clear_button)
        give_key(clear_button, QKeySequence(Qt::ALT | Qt::Key_C));
    // The signal carries no axis number; current_axis() tells which tab was shown last.
    connect(position_button, &QPushButton::clicked, this, &AxisParamFields::read_position_clicked);
    connect(limit_button, &QPushButton::clicked, this, [this, axis, ext_stop_mode] {
        emit limit_clicked(axis, ext_stop_mode->currentIndex());
    });
    // toggled also fires when code changes the box, unlike clicked above. Setting this box from
    // code would therefore emit motor_enable_toggled too.
    connect(motor_enable, &QCheckBox::toggled, this, &AxisParamFields::motor_enable_toggled);
    if (clear_button)
        connect(clear_button, &QPushButton::clicked, this, &AxisParamFields::clear_limit5_clicked);
    return tab;
}

QGroupBox* AxisParamFields::build_global_group(const QValidator* solenoid_numbers) {
    auto* group = new QGroupBox(MotorControlWindow::tr("全局控制"));
    group->setObjectName(QStringLiteral("global_group"));
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(4);

    // Puts a solenoid's value and its enable box into one grid cell; the grid becomes the owner of
    // the returned layout.
    const auto solenoid_cell = [](QLineEdit* edit, QCheckBox* box) {
        auto* cell = new QHBoxLayout;
        cell->setContentsMargins(0, 0, 0, 0);
        cell->addWidget(edit);
        cell->addWidget(box);
        return cell;
    };
    solenoid1 = numeric_edit("solenoid1", solenoid_numbers, QStringLiteral("0"));
    // The box has no text of its own, hence the separate accessible name.
    solenoid1_checkbox = check_box(QString(), "solenoid1_checkbox", false);
    solenoid1_checkbox->setAccessibleName(MotorControlWindow::tr("电磁阀1使能"));
    solenoid2 = numeric_edit("solenoid2", solenoid_numbers, QStringLiteral("0"));
    solenoid2_checkbox = check_box(QString(), "solenoid2_checkbox", false);
    solenoid2_checkbox->setAccessibleName(MotorControlWindow::tr("电磁阀2使能"));
    solenoid_direction = new QComboBox;
    solenoid_direction->setObjectName(QStringLiteral("solenoid_direction"));
    for (const char* item : solenoid_direction_items)
        solenoid_direction->addItem(MotorControlWindow::tr(item));

    grid->addWidget(label_for(MotorControlWindow::tr("电磁阀1设置："), solenoid1), 0, 0,
                    label_alignment);
    grid->addLayout(solenoid_cell(solenoid1, solenoid1_checkbox), 0, 1, field_alignment);
    grid->addWidget(label_for(MotorControlWindow::tr("电磁阀方向："), solenoid_direction), 0, 2,
                    label_alignment);
    grid->addWidget(solenoid_direction, 0, 3, field_alignment);

    exit_enable = check_box(MotorControlWindow::tr("限位使能"), "exit_enable", false);
    led_checkbox = check_box(MotorControlWindow::tr("LED开关"), "led_checkbox", true);
    grid->addWidget(label_for(MotorControlWindow::tr("电磁阀2设置："), solenoid2), 1, 0,
                    label_alignment);
    grid->addLayout(solenoid_cell(solenoid2, solenoid2_checkbox), 1, 1, field_alignment);
    grid->addWidget(exit_enable, 1, 2, label_alignment);
    grid->addWidget(led_checkbox, 1, 3, field_alignment);

    global_exti_enable =
        check_box(MotorControlWindow::tr("全局限位设置"), "global_exti_enable", false);
    // The index goes into exti_mode as it stands, so the items must stay in the order of
    // limit_mode_items.
    global_exti1 = new QComboBox;
    global_exti1->setObjectName(QStringLiteral("global_exti1"));
    global_exti1->setAccessibleName(MotorControlWindow::tr("全局限位设置"));
    for (const char* item : limit_mode_items)
        global_exti1->addItem(MotorControlWindow::tr(item));
    auto* global_limit = new QHBoxLayout;
    global_limit->setContentsMargins(0, 0, 0, 0);
    global_limit->addWidget(global_exti_enable);
    global_limit->addWidget(global_exti1);
    grid->addLayout(global_limit, 2, 0, 1, 3, field_alignment);
    auto* encoder_edit_enable =
        check_box(MotorControlWindow::tr("编码器编辑使能"), "encoder_edit_enable", false);
    grid->addWidget(encoder_edit_enable, 2, 3, field_alignment);
    // Connected after the box got its initial state, so building the group does not call
    // set_encoder_editable().
    connect(encoder_edit_enable, &QCheckBox::toggled, this, &AxisParamFields::set_encoder_editable);
    return group;
}

QWidget* AxisParamFields::axis_tab(int axis) const {
    // Expects 1 to 5. A 6 would give the debug tab, where the field lookups do not apply.
    return motor_tabs->widget(axis - 1);
}

QLineEdit* AxisParamFields::field(int axis, const char* name) const {
    // The search is limited to one tab, which is what allows all tabs to share object names. It
    // gives null for a name the axis lacks, such as "encoder_ratio" on axis 3.
    return axis_tab(axis)->findChild<QLineEdit*>(QString::fromLatin1(name));
}

QComboBox* AxisParamFields::microstep(int axis) const {
    return axis_tab(axis)->findChild<QComboBox*>(QStringLiteral("microstep"));
}

QCheckBox* AxisParamFields::motor5_box() const {
    // Only axis 5's tab has this box.
    return axis_tab(5)->findChild<QCheckBox*>(QStringLiteral("motor5_enable"));
}

QString AxisParamFields::axis_title(int axis) const {
    return motor_tabs->tabText(axis - 1);
}

void AxisParamFields::on_tab_changed(int index) {
    // An index of -1 means no current tab. For that and for the debug tab, the last chosen axis
    // stays current and nothing is logged.
    if (index < 0 || index >= debug_tab_index)
        return;
    // Index 2 is axis 3, for example.
    current_axis_ = index + 1;
    tasks.log(MotorControlWindow::tr("选择轴{current_motor}")
                  .replace(QStringLiteral("{current_motor}"), QString::number(current_axis_)));
    emit axis_chosen(current_axis_);
}

std::optional<qint64> AxisParamFields::number(const QLineEdit* edit) {
    // Starts from the field's own caption. If the edit sits on an axis tab, the tab title is put
    // in front, so that a refusal tells equal fields of different axes apart; the solenoid fields
    // keep the bare caption.
    QString name = field_caption(edit->objectName());
    for (int axis = 1; axis <= 5; ++axis) {
        if (axis_tab(axis)->isAncestorOf(edit))
            name = axis_title(axis) + u' ' + name;
    }
    return page_widgets::number(tasks, edit, name);
}

// Filling.

void AxisParamFields::clear() {
    // Emptying a field from code does not emit textEdited, so the marks in position_edited stay as
    // they were; forgetting them is a separate call.
    for (int axis = 1; axis <= 5; ++axis) {
        for (const char* name : axis_fields)
            field(axis, name)->clear();
        if (axis <= 2) {
            for (const char* name : encoder_fields)
                field(axis, name)->clear();
        }
        // With no item selected the text is empty, which makes axis_record() refuse until a
        // microstep is chosen or filled in.
        microstep(axis)->setCurrentIndex(-1);
    }
    // Also disables axis 5's fields and the solenoid fields until the motor's state is known.
    show_motor5(std::nullopt);
}

void AxisParamFields::fill(const MotorParam& record) {
    // The record names its own axis; one outside 1 to 5 has no tab and is ignored.
    const int axis = int(record.motor_number);
    if (axis < 1 || axis > 5)
        return;
    // setText() does not emit textEdited, so a filled position does not count as typed by the
    // user.
    const auto set = [&](const char* name, qint64 value) {
        field(axis, name)->setText(QString::number(value));
    };
    set("work_current_ratio", record.work_current_ratio);
    set("idle_current_ratio", record.idle_current_ratio);
    // findText() gives -1 for a microstep that is not listed, and the current selection is then
    // kept. fill_from_file() clears the selection first to avoid that.
    const int item = microstep(axis)->findText(QString::number(record.microstep));
    if (item >= 0)
        microstep(axis)->setCurrentIndex(item);
    set("motor_position", record.motor_position);
    set("start_speed", record.start_speed);
    set("stop_speed", record.stop_speed);
    set("max_speed", record.max_speed);
    set("acceleration_factor", record.acceleration);
    // The other tabs lack these fields, so field() would return null for them.
    if (axis <= 2) {
        set("encoder_ratio", record.encoder_ratio);
        set("allow_error", record.encoder_allow_error);
        set("encoder_position", record.encoder_position);
    }
}

void AxisParamFields::fill_from_file(const MotorParam& record) {
    const int axis = int(record.motor_number);
    if (axis < 1 || axis > 5)
        return;
    // A microstep the list does not offer stays unselected, and a write
    // refuses it, instead of keeping the node's.
    microstep(axis)->setCurrentIndex(-1);
    // Must follow the reset above; in the other order the microstep just filled in would be lost.
    fill(record);
    // The null test doubles as the axis test, since only axes 1 and 2 have a retry field. fill()
    // leaves the retry count alone.
    if (QLineEdit* retry = field(axis, "retry_times"))
        retry->setText(QString::number(record.retry_times));
}

void AxisParamFields::fill_position(int axis, qint64 position) {
    if (axis < 1 || axis > 5)
        return;
    field(axis, "motor_position")->setText(QString::number(position));
    // The field now shows a reported position instead of typed text, so axis_record() no longer
    // includes it.
    position_edited[std::size_t(axis - 1)] = false;
}

void AxisParamFields::show_motor5(std::optional<bool> enabled) {
    // Set without a click, so nothing is sent. Known, the box leaves its
    // third, "unknown" state for good.
    QCheckBox* box = motor5_box();
    // Three cases follow: true enables axis 5's tab and disables the solenoid fields, false does
    // the reverse, and an absent value disables both.
    if (enabled) {
        box->setTristate(false);
        box->setCheckState(*enabled ? Qt::Checked : Qt::Unchecked);
    } else {
        // Setting the partial state makes Qt turn tristate on again, so no setTristate(true) is
        // needed.
        box->setCheckState(Qt::PartiallyChecked);
    }
    // The search is recursive and covers labels and buttons too. The box itself is skipped, so the
    // user can still click it while the rest of the tab is disabled.
    for (QWidget* widget : axis_tab(5)->findChildren<QWidget*>()) {
        if (widget != box)
            widget->setEnabled(enabled.value_or(false));
    }
    // Motor 5 takes the solenoid outputs' place on the node; while that is
    // unknown, neither side can be used.
    for (QWidget* widget : std::initializer_list<QWidget*>{
             solenoid1_checkbox, solenoid1, solenoid2_checkbox, solenoid2, solenoid_direction})
        widget->setEnabled(enabled.has_value() && !*enabled);
}

void AxisParamFields::set_encoder_editable(bool editable) {
    for (int axis = 1; axis <= 2; ++axis) {
        for (const char* name : {"encoder_ratio", "retry_times", "allow_error", "encoder_position",
                                 "encoder_position_button"}) {
            // Looked up as QWidget because the last name is a button, not a line edit.
            if (auto* widget = axis_tab(axis)->findChild<QWidget*>(QString::fromLatin1(name)))
                widget->setEnabled(editable);
        }
    }
}

// Records from the fields.

std::optional<MotorParam> AxisParamFields::axis_record(int axis) {
    // Fields that are not read below keep MotorParam's defaults. Reading stops at the first
    // refusal, so one failed call reports one field.
    MotorParam p;
    p.motor_number = axis;
    // Leaves `into` untouched on failure; number() has already dealt with the refusal, so callers
    // only need to return nothing.
    const auto read = [&](const char* name, qint64& into) {
        const std::optional<qint64> value = number(field(axis, name));
        if (value)
            into = *value;
        return value.has_value();
    };
    if (!read("work_current_ratio", p.work_current_ratio) ||
        !read("idle_current_ratio", p.idle_current_ratio))
        return std::nullopt;
    // Empty after a change of node, and after a read of a value it does not list.
    const std::optional<qint64> step = value_checks::parse_integer(microstep(axis)->currentText());
    // An empty selection does not parse as an integer, so it ends up here.
    if (!step) {
        tasks.refuse(
            MotorControlWindow::tr("未发送：{field} 没有选择。")
                .replace(QStringLiteral("{field}"),
                         axis_title(axis) + u' ' + field_caption(QStringLiteral("microstep"))));
        return std::nullopt;
    }
    p.microstep = *step;
    // A position not edited since the read is not sent: it is stale as soon
    // as the axis moves.
    if (position_edited[std::size_t(axis - 1)] && !read("motor_position", p.motor_position))
        return std::nullopt;
    if (!read("start_speed", p.start_speed) || !read("stop_speed", p.stop_speed) ||
        !read("max_speed", p.max_speed) || !read("acceleration_factor", p.acceleration))
        return std::nullopt;
    // Read whether or not the fields are enabled for editing, so an empty encoder field refuses
    // the record even while it is disabled.
    if (axis <= 2) {
        if (!read("encoder_ratio", p.encoder_ratio) ||
            !read("allow_error", p.encoder_allow_error) ||
            !read("encoder_position", p.encoder_position) || !read("retry_times", p.retry_times))
            return std::nullopt;
    }
    return p;
}

// All or nothing: if axis 3 of 5 is refused, the records of axes 1 and 2 are dropped and axes 4
// and 5 are not looked at.
std::optional<QList<MotorParam>> AxisParamFields::axis_records(int axes) {
    QList<MotorParam> records;
    for (int axis = 1; axis <= axes; ++axis) {
        const std::optional<MotorParam> record = axis_record(axis);
        if (!record)
            return std::nullopt;
        records << *record;
    }
    return records;
}

std::optional<qint64> AxisParamFields::position(int axis) {
    // Ignores position_edited and leaves it unchanged, unlike axis_record(), which skips an
    // unedited position.
    return number(field(axis, "motor_position"));
}

std::optional<GlobalParam> AxisParamFields::global_record(bool motor5) {
    GlobalParam g;
    // Resetting the optional members leaves the solenoid part out of the record. The solenoid
    // texts are not read in this case, so an invalid number there does not cause a refusal.
    if (motor5) {
        g.solenoid1_enable.reset();
        g.solenoid1_value.reset();
        g.solenoid2_enable.reset();
        g.solenoid2_value.reset();
        g.solenoid_dir.reset();
    } else {
        // Both numbers are checked before any member is assigned, and the first invalid one ends
        // the call.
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
    // The mode is filled in even when the switch is 0.
    g.exti_mode = global_exti1->currentIndex();
    return g;
}

// The order is fixed, so two lists can be compared entry by entry. Axes 1 and 2 give 6 + 3 + 1 =
// 10 texts each and axes 3 to 5 give 7 each, 41 in total.
QStringList AxisParamFields::axis_texts() const {
    QStringList texts;
    for (int axis = 1; axis <= 5; ++axis) {
        for (const char* name : axis_fields) {
            // Compares the characters, since equal string literals need not share an address. The
            // encoder position is also left out, by the shorter list below.
            if (qstrcmp(name, "motor_position") != 0)
                texts << field(axis, name)->text();
        }
        if (axis <= 2) {
            for (const char* name : {"encoder_ratio", "allow_error", "retry_times"})
                texts << field(axis, name)->text();
        }
        texts << microstep(axis)->currentText();
    }
    return texts;
}

QSet<int> AxisParamFields::edited_positions() const {
    QSet<int> axes;
    for (int axis = 1; axis <= 5; ++axis) {
        // Array slots count from zero while the result holds axis numbers: a mark in slot 2 is
        // reported as axis 3.
        if (position_edited[std::size_t(axis - 1)])
            axes.insert(axis);
    }
    return axes;
}

void AxisParamFields::forget_edited_positions(const QList<int>& axes) {
    for (const int axis : axes) {
        // Numbers outside 1 to 5 are skipped, which keeps the index within the array; marks of
        // axes not listed survive.
        if (axis >= 1 && axis <= 5)
            position_edited[std::size_t(axis - 1)] = false;
    }
}

void AxisParamFields::forget_edited_positions() {
    // Assigning an empty array sets all five marks to false.
    position_edited = {};
}
