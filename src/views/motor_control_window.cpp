#include "views/motor_control_window.h"

#include "services/app_paths.h"
#include "services/value_checks.h"
#include "views/axis_param_panel.h"
#include "views/first_show.h"
#include "views/main_window.h"
#include "views/motion_modes.h"
#include "views/page_widgets.h"
#include "views/param_file_actions.h"
#include "views/position_plot.h"
#include "views/status_monitor.h"
#include "views/strict_int_validator.h"
#include "views/text_fit.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyleOptionButton>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Boxes without a title keep no strip for one: the motor page has to fit
// the start size below the menu bar and above the status bar.
const char* const page_style = R"(
QMainWindow { background-color: #f0f0f0; }
QGroupBox { border: 2px solid #b0bec5; border-radius: 8px; margin-top: 15px; font-weight: bold; font-size: 14px; background-color: #ffffff; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top center; padding: 0 10px; color: #37474f; }
QGroupBox#motor_group, QGroupBox#mode_group, QGroupBox#mode_box, QGroupBox#button_group { margin-top: 0px; }
QPushButton { background-color: #42a5f5; color: white; border: none; padding: 6px 5px; border-radius: 5px; min-width: 6px; font-weight: bold; }
QPushButton:hover { background-color: #1e88e5; }
QPushButton:pressed { background-color: #1565c0; }
QPushButton:disabled { background-color: #A9A9A9; color: #D3D3D3; }
QLineEdit, QSpinBox, QComboBox { padding: 6px; border: 2px solid #b0bec5; border-radius: 5px; background-color: #ffffff; min-height: 10px; }
QLineEdit:focus, QSpinBox:focus, QComboBox:focus { border-color: #42a5f5; }
QLineEdit[invalid="true"] { border-color: #C62828; }
QTabWidget::pane { border: 1px solid #b0bec5; border-radius: 5px; background-color: #ffffff; }
QTabBar::tab { background-color: #cfd8dc; padding: 3px 10px; margin-right: 2px; border-top-left-radius: 5px; border-top-right-radius: 5px; font-size: 10px; min-width: 20px; }
QTabBar::tab:selected { background-color: #42a5f5; color: white; }
QLabel { color: #37474f; font-size: 13px; }
QComboBox::drop-down { border: none; }
QComboBox::down-arrow { image: url("{icons}/down_arrow.png"); width: 12px; height: 20px; }
QComboBox QAbstractItemView { background-color: #ffffff; color: #37474f; selection-background-color: #42a5f5; selection-color: white; }
QComboBox { combobox-popup: 0; }
QSplitter#live_splitter::handle { background-color: #b0bec5; }
)";

// Sizes taken from the texts in the widgets' own (styled) fonts, once the
// page's style sheet has reached them: numeric fields hold the widest number,
// refresh buttons keep the size of their icon and padding.
void fit_to_text(QWidget* page, const QValidator* numeric) {
    for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
        if (edit->validator() == numeric)
            fit_line_edit(edit, page_widgets::name(page_widgets::widest_number));
    }
    for (QComboBox* combo : page->findChildren<QComboBox*>())
        fit_combo(combo);
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        if (!b->text().isEmpty())
            continue;
        b->ensurePolished();
        // The icon and the style's padding; no room kept for a text.
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        b->setFixedSize(
            b->style()->sizeFromContents(QStyle::CT_PushButton, &opt, b->iconSize(), b));
    }
}

} // namespace

MotorControlWindow::MotorControlWindow(RequestService* request_service, MainWindowApp* main_window,
                                       QWidget* parent)
    : QMainWindow(parent), main_window(main_window),
      int_validator(new StrictIntValidator(value_checks::int32_range, this)),
      solenoid_validator(new StrictIntValidator(value_checks::solenoid_range, this)),
      params(new AxisParamPanel(request_service, main_window, &node_id, this)),
      motion(new MotionModes(request_service, main_window, &node_id, params, this)),
      monitor(new StatusMonitor(request_service, main_window, &node_id, this)),
      files(new ParamFileActions(this, request_service, main_window)) {
    int_validator->setObjectName(QStringLiteral("int_validator"));
    solenoid_validator->setObjectName(QStringLiteral("solenoid_validator"));
    // A plain child of its page stack, while that is cheap (no children yet);
    // the widgets are built by ensure_built().
    if (parentWidget())
        setWindowFlags(Qt::Widget);
    connect(params, &AxisParamPanel::header_changed, monitor, &StatusMonitor::set_header_text);
    connect(params, &AxisParamPanel::motor5_changed, monitor, &StatusMonitor::set_motor5_enabled);
    connect(monitor, &StatusMonitor::live_positions_signal, params,
            &AxisParamPanel::follow_live_positions, Qt::QueuedConnection);
    connect(monitor, &StatusMonitor::plot_visibility_changed, this,
            &MotorControlWindow::fit_live_split);
    connect(&node_id, &PageNode::changed_signal, this, &MotorControlWindow::on_node_changed);
}

void MotorControlWindow::ensure_built() {
    if (built)
        return;
    built = true;
    init_ui();
    // Nothing has been read yet: the lights, the fields and motor 5 say so.
    params->node_changed();
    monitor->clear();
    if (profile_modes_enabled)
        motion->set_profile_modes_enabled(*profile_modes_enabled, profile_modes_why);
    QTimer::singleShot(0, this, &MotorControlWindow::set_initial_ratio);
}

void MotorControlWindow::init_ui() {
    setStyleSheet(QString::fromLatin1(page_style).replace(QStringLiteral("{icons}"),
                                                          AppPaths::data_file(QStringLiteral("icons"))));

    // Parents first: a subtree attached to a styled parent is styled again,
    // and a sheet set on a subtree styles all of it once more (so the
    // splitter's handle rule is in the page's one sheet).
    auto* central = new QWidget;
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setSpacing(2);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(monitor->build_status_box());

    // Left: the axis tabs over the global control box.
    auto* motor_group = new QGroupBox;
    motor_group->setObjectName(QStringLiteral("motor_group"));
    auto* motor_layout = new QVBoxLayout(motor_group);
    // Narrow margins: in English the axis tabs need most of the page's width.
    motor_layout->setContentsMargins(2, 2, 2, 2);
    motor_layout->addWidget(params->build_axis_tabs(int_validator, monitor->build_axis5_lights(),
                                                    motion->build_debug_tab()));
    motor_layout->addWidget(params->build_global_group(solenoid_validator));

    // Right: the mode box over the parameter buttons.
    auto* mode_group = new QGroupBox;
    mode_group->setObjectName(QStringLiteral("mode_group"));
    mode_group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    mode_group->setMinimumWidth(200);
    auto* mode_layout = new QVBoxLayout(mode_group);
    // Tight: the mode box and the parameter buttons share the page's height.
    mode_layout->setSpacing(8);
    mode_layout->setContentsMargins(0, 0, 0, 0);
    mode_layout->addWidget(motion->build_mode_box(int_validator));
    mode_layout->addWidget(params->build_button_group(files->build_button()));

    control_splitter = new QSplitter(Qt::Horizontal);
    control_splitter->setObjectName(QStringLiteral("control_splitter"));
    control_splitter->addWidget(motor_group);
    control_splitter->addWidget(mode_group);
    control_splitter->setChildrenCollapsible(false);
    control_splitter->setHandleWidth(1);
    control_splitter->setStretchFactor(0, 3);
    control_splitter->setStretchFactor(1, 2);

    // The plot below the status box takes the height the controls leave; at
    // the start size that is none, and dragging the handle down trades the
    // controls for the plot.
    position_plot = monitor->build_plot();
    live_splitter = new QSplitter(Qt::Vertical);
    live_splitter->setObjectName(QStringLiteral("live_splitter"));
    live_splitter->addWidget(position_plot);
    live_splitter->addWidget(control_splitter);
    live_splitter->setStretchFactor(0, 1);
    live_splitter->setStretchFactor(1, 0);
    live_splitter->setHandleWidth(5);
    live_splitter->handle(1)->setToolTip(tr("拖动以显示或隐藏位置曲线"));
    live_splitter->installEventFilter(this);
    connect(live_splitter, &QSplitter::splitterMoved, this, [this] { live_split_by_user = true; });
    layout->addWidget(live_splitter, 1);
    // Measured once the page is first shown, styled as it will be painted.
    FirstShow::run(this, [this] { fit_to_text(this, int_validator); });
}

void MotorControlWindow::set_initial_ratio() {
    const int width = control_splitter->width();
    const int left = int(width * 0.6);
    control_splitter->setSizes({left, width - left});
}

bool MotorControlWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == live_splitter && event->type() == QEvent::Resize && !live_split_by_user)
        QMetaObject::invokeMethod(this, &MotorControlWindow::fit_live_split, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

void MotorControlWindow::fit_live_split() {
    if (position_plot->isHidden())
        return;
    const int total = live_splitter->height() - live_splitter->handleWidth();
    const int controls = control_splitter->sizeHint().height();
    const int plot = total - controls;
    // A plot lower than its minimum would show nothing readable.
    if (plot < position_plot->minimumSizeHint().height())
        live_splitter->setSizes({0, total});
    else
        live_splitter->setSizes({plot, controls});
}

void MotorControlWindow::set_profile_modes_enabled(bool enable, const QString& why) {
    profile_modes_enabled = enable;
    profile_modes_why = why;
    if (built)
        motion->set_profile_modes_enabled(enable, why);
}

void MotorControlWindow::switch_window(int index) {
    ensure_built();
    motion->switch_mode(index);
}

int MotorControlWindow::current_axis() const {
    return params->current_axis();
}

bool MotorControlWindow::motor5_enabled() const {
    return params->motor5_enabled();
}

bool MotorControlWindow::holds_node_values() const {
    return params->holds_node_values();
}

bool MotorControlWindow::has_unsaved_edits() const {
    return params->has_unsaved_edits();
}

bool MotorControlWindow::write_unsaved_edits() {
    return params->write_all_params();
}

// The current node.

void MotorControlWindow::on_node_changed() {
    params->node_changed();
    monitor->clear();
    if (!main_window->motor_page_shown())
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
    if (params->needs_read())
        read_all_params();
}

void MotorControlWindow::read_all_params() {
    ensure_built();
    params->read_all_params();
}

void MotorControlWindow::on_status_monitor_changed() {
    ensure_built();
    monitor->start();
}

void MotorControlWindow::stop_all(const QStringList& nodes) {
    ensure_built();
    motion->stop_all(nodes);
}

// The parameter file actions.

std::optional<QString> MotorControlWindow::node_for_file() {
    const std::optional<QString> node = node_id.get();
    if (!node)
        main_window->log_message(tr("请先选择站点。"));
    return node;
}

std::optional<QList<MotorParam>> MotorControlWindow::params_for_copy(bool positions) {
    ensure_built();
    return params->params_for_copy(positions);
}

bool MotorControlWindow::show_file_params(const QString& node, const QString& file_name,
                                          const QList<MotorParam>& records) {
    ensure_built();
    return params->show_file_params(node, file_name, records);
}

QString MotorControlWindow::axis_title(int axis) const {
    return params->axis_title(axis);
}

QString MotorControlWindow::param_caption(const QString& file_field) {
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
        if (file_field == QLatin1StringView(field))
            return page_widgets::without_colon(tr(caption));
    }
    return file_field;
}
