/*
 * Builds the motor page's small widgets and translates, reads or refuses its field values. Each
 * builder sets an object name, and field_caption turns such a name into the words a user sees.
 * number() takes a field's value, or words a refusal from the validator's range and hands it to
 * PageTasks, so the caller gets nothing and can stop there. The builders return widgets without a
 * parent; the caller has to put them into a layout or give them one.
 */
#include "views/page_widgets.h"

#include "services/app_paths.h"
#include "services/value_checks.h"
#include "views/motor_control_window.h"
#include "views/page_tasks.h"
#include "views/status_light.h"
#include "views/strict_int_validator.h"

#include <QCheckBox>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include <utility>

namespace page_widgets {

QString name(const char* object_name) {
    return QString::fromLatin1(object_name);
}

StatusLight* light(const char* object_name, const QString& accessible_name) {
    auto* led = new StatusLight;
    led->setObjectName(name(object_name));
    led->set_caption(accessible_name);
    return led;
}

QPushButton* button(const QString& text, const char* object_name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name(object_name));
    return b;
}

QPushButton* refresh_button(const char* object_name, const QString& accessible_name) {
    auto* b = button(QString(), object_name);
    b->setIcon(QIcon(AppPaths::data_file(QStringLiteral("icons/refresh.png"))));
    b->setAccessibleName(accessible_name);
    b->setToolTip(accessible_name);
    return b;
}

// Call this after the text and tooltip are set: QAbstractButton::setText replaces the shortcut
// with whatever the new text defines, and the tooltip is extended from what it holds now. A second
// call would add its key behind the first.
void give_key(QAbstractButton* button, const QKeySequence& key) {
    button->setShortcut(key);
    if (button->accessibleName().isEmpty())
        button->setAccessibleName(button->text());
    const QString keys = key.toString(QKeySequence::NativeText);
    const QString tip = button->toolTip();
    // A tip "Read" with F5 becomes "Read (F5)"; a button without a tip shows just "F5".
    button->setToolTip(tip.isEmpty() ? keys : QStringLiteral("%1 (%2)").arg(tip, keys));
}

QCheckBox* check_box(const QString& text, const char* object_name, bool checked) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name(object_name));
    box->setChecked(checked);
    return box;
}

QRadioButton* radio_button(const QString& text, const char* object_name, bool checked) {
    auto* radio = new QRadioButton(text);
    radio->setObjectName(name(object_name));
    radio->setChecked(checked);
    return radio;
}

// The edit does not take ownership of the validator, so the caller keeps it alive. The starting
// text is set without being checked against it.
QLineEdit* numeric_edit(const char* object_name, const QValidator* validator, const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name(object_name));
    edit->setValidator(validator);
    mark_number_field(edit);
    return edit;
}

// Works on its own copy and strips colons and spaces in any order, so "细分： " becomes "细分"; an
// empty caption ends the loop at once.
QString without_colon(QString caption) {
    while (caption.endsWith(u'：') || caption.endsWith(u':') || caption.endsWith(u' '))
        caption.chop(1);
    return caption;
}

QString field_caption(const QString& object_name) {
    // The table keeps untranslated source texts; tr() runs on each call, so a caption follows the
    // translator installed at that time. The context named here has to match the class whose tr()
    // is called, or the entry is not found.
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
        if (object_name == QLatin1StringView(field))
            return without_colon(MotorControlWindow::tr(caption));
    }
    return object_name;
}

std::optional<qint64> number(const PageTasks& tasks, const QLineEdit* edit, const QString& field) {
    if (const std::optional<qint64> value = field_number(edit))
        return value;
    // The range only words the refusal; field_number has already decided. With a strict range of 0
    // to 100 the line names 0 and 100, and with another validator or none it names the int32
    // limits.
    const auto* strict = qobject_cast<const StrictIntValidator*>(edit->validator());
    const value_checks::Range range = strict ? strict->range() : value_checks::int32_range;
    tasks.refuse(
        MotorControlWindow::tr("未发送：{field} 的内容“{text}”不是 {min} 到 {max} 之间的整数。")
            .replace(QStringLiteral("{field}"), field)
            .replace(QStringLiteral("{text}"), edit->text())
            .replace(QStringLiteral("{min}"), QString::number(range.min))
            .replace(QStringLiteral("{max}"), QString::number(range.max)));
    return std::nullopt;
}

} // namespace page_widgets
