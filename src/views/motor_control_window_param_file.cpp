// What the parameter file actions need of the motor control page: the
// fields as parameter records, a file's values shown in them, and the
// page's captions.
#include "views/motor_control_window.h"

#include "views/param_file_actions.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>

std::optional<QString> MotorControlWindow::node_for_file() {
    return node_or_log();
}

// The result is all or nothing: it is empty when there is no node for writing, when the fields
// give no records, or when a requested position does not parse. The node is only tested here and
// is not returned.
std::optional<QList<MotorParam>> MotorControlWindow::params_for_copy(bool positions) {
    if (!node_for_write())
        return std::nullopt;
    std::optional<QList<MotorParam>> records = get_all_motor_param();
    // Two exits share this line: an empty result is passed on as a failure, and without positions
    // the records go back as get_all_motor_param() made them.
    if (!records || !positions)
        return records;
    // Asked for: every axis's position, typed or not.
    for (MotorParam& record : *records) {
        // The field is found by its object name within the axis's tab, so renaming that widget
        // breaks the lookup.
        const auto* edit = motor_tab(int(record.motor_number))
                               ->findChild<QLineEdit*>(QStringLiteral("motor_position"));
        const std::optional<qint64> position = number(edit);
        // One unreadable position drops the records of all axes, so a copy never goes out with
        // some positions missing.
        if (!position)
            return std::nullopt;
        record.motor_position = *position;
    }
    return records;
}

// Both refusals come before the first field is touched, so false means the page is unchanged. True
// means the list was worked through, even if it was empty or held no usable axis.
bool MotorControlWindow::show_file_params(const QString& node, const QString& file_name,
                                          const QList<MotorParam>& params) {
    // The page may have moved to another node since the caller took this one, and the file's
    // values would then appear under the wrong node.
    if (node_id.get() != node)
        return false;
    // The read's answer would land on the file's values.
    if (reads_in_flight > 0) {
        tasks.log(tr("正在读取节点参数: 未导入."));
        return false;
    }
    for (const MotorParam& record : params) {
        // Axes are numbered from 1 to 5. A record for axis 0 or 6 is skipped without a message,
        // and the others are still shown.
        if (record.motor_number < 1 || record.motor_number > 5)
            continue;
        QWidget* tab = motor_tab(int(record.motor_number));
        // A microstep the list does not offer stays unselected, and a write
        // refuses it, instead of keeping the node's.
        tab->findChild<QComboBox*>(QStringLiteral("microstep"))->setCurrentIndex(-1);
        // This has to follow the reset above, or the selection it makes would be cleared again.
        fill_motor_param(tab, record);
        // The retry field is set apart from the rest and only where the tab has one.
        if (auto* retry = tab->findChild<QLineEdit*>(QStringLiteral("retry_times")))
            retry->setText(QString::number(record.retry_times));
    }
    // The name set next stays within 12 characters: a 12-character name is kept whole, while one
    // of 13 becomes its first 11 and an ellipsis.
    held_node = node;
    // The header has room for a short name; the log names the whole path.
    fields_file = file_name.size() > 12 ? file_name.left(11) + u'…' : file_name;
    // The file's position counters are shown, not sent: only a typed
    // position goes with "写所有轴参数".
    position_edited = {};
    // The header is refreshed last, once the node and the file name it depends on are in place.
    update_node_header();
    return true;
}

// Gives the page's own wording for a file field, so messages match the labels. A name that is not
// in the table comes back unchanged.
QString MotorControlWindow::param_caption(const QString& file_field) {
    // The table is built once and holds only the source texts, marked for translation. tr() runs
    // at each call, so the result follows the translation installed at that time.
    static const std::pair<const char*, const char*> captions[] = {
        {"work_current_ratio", QT_TRANSLATE_NOOP("MotorControlWindow", "工作电流比：")},
        {"idle_current_ratio", QT_TRANSLATE_NOOP("MotorControlWindow", "空闲电流比：")},
        {"microstep", QT_TRANSLATE_NOOP("MotorControlWindow", "细分：")},
        {"motor_position", QT_TRANSLATE_NOOP("MotorControlWindow", "电机位置：")},
        {"start_speed", QT_TRANSLATE_NOOP("MotorControlWindow", "启动速度：")},
        {"stop_speed", QT_TRANSLATE_NOOP("MotorControlWindow", "停止速度：")},
        {"max_speed", QT_TRANSLATE_NOOP("MotorControlWindow", "最大速度：")},
        {"acceleration", QT_TRANSLATE_NOOP("MotorControlWindow", "加速度因子：")},
        {"encoder_ratio", QT_TRANSLATE_NOOP("MotorControlWindow", "编码器比率：")},
        {"encoder_allow_error", QT_TRANSLATE_NOOP("MotorControlWindow", "允许误差：")},
        {"encoder_position", QT_TRANSLATE_NOOP("MotorControlWindow", "编码器位置：")},
        {"retry_times", QT_TRANSLATE_NOOP("MotorControlWindow", "重试次数：")},
        {"motor_enable", QT_TRANSLATE_NOOP("MotorControlWindow", "电机使能")},
        {"exti_mode", QT_TRANSLATE_NOOP("MotorControlWindow", "限位设置：")},
    };
    for (const auto& [field, caption] : captions) {
        if (file_field == QLatin1StringView(field)) {
            QString text = tr(caption);
            // A translation may end in a different mark or in several, hence the loop: "Microstep:
            // " loses first the space and then the colon. A caption without either, such as
            // "电机使能", stays as it is.
            while (text.endsWith(u'：') || text.endsWith(u':') || text.endsWith(u' '))
                text.chop(1);
            return text;
        }
    }
    return file_field;
}

// Axes count from 1 and tabs from 0, so axis 1 reads tab 0. An axis without a tab gives an empty
// string.
QString MotorControlWindow::axis_title(int axis) const {
    return motor_tabs->tabText(axis - 1);
}

// The button is returned without a parent, so the caller has to place it in a layout or give it
// one.
QPushButton* MotorControlWindow::build_param_file_button() {
    auto* actions = new ParamFileActions(this, request_service, main_window);
    auto* file_button = new QPushButton(tr("参数文件"));
    file_button->setObjectName(QStringLiteral("param_file_button"));
    // setMenu() does not take ownership, so the menu gets the button as its parent and is deleted
    // with it.
    auto* menu = new QMenu(file_button);
    menu->setObjectName(QStringLiteral("param_file_menu"));
    // Each action belongs to the menu and gets an object name, which identifies it independently
    // of the translated text.
    const auto add = [menu](const QString& text, const char* object_name) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(object_name));
        return action;
    };
    // The four entries connect straight to the ParamFileActions object, which has to stay alive as
    // long as the menu is used: once it is gone, the connections are dropped and the entries do
    // nothing.
    connect(add(tr("导出参数…"), "export_params_action"), &QAction::triggered, actions,
            &ParamFileActions::export_params);
    connect(add(tr("导入参数…"), "import_params_action"), &QAction::triggered, actions,
            &ParamFileActions::import_params);
    connect(add(tr("与文件比较…"), "compare_params_action"), &QAction::triggered, actions,
            &ParamFileActions::compare_with_file);
    connect(add(tr("复制到节点…"), "copy_params_action"), &QAction::triggered, actions,
            &ParamFileActions::copy_to_nodes);
    file_button->setMenu(menu);
    return file_button;
}
