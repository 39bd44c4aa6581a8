// The widget tree of the motor control page.
#include "views/motor_control_window.h"

#include "services/app_paths.h"
#include "services/value_checks.h"
#include "views/first_show.h"
#include "views/frame_history.h"
#include "views/position_plot.h"
#include "views/status_light.h"
#include "views/strict_int_validator.h"
#include "views/text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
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
QTabWidget::pane { border: 1px solid #b0bec5; border-radius: 5px; background-color: #ffffff; }
QTabBar::tab { background-color: #cfd8dc; padding: 3px 10px; margin-right: 2px; border-top-left-radius: 5px; border-top-right-radius: 5px; font-size: 10px; min-width: 20px; }
QTabBar::tab:selected { background-color: #42a5f5; color: white; }
QLabel { color: #37474f; font-size: 13px; }
QComboBox::drop-down { border: none; }
QComboBox::down-arrow { image: url("{icons}/down_arrow.png"); width: 12px; height: 20px; }
QComboBox QAbstractItemView { background-color: #ffffff; color: #37474f; selection-background-color: #42a5f5; selection-color: white; }
QComboBox { combobox-popup: 0; }
)";

// This sheet is set on each mode button itself, and a widget's own sheet wins over the one
// inherited from the page, so these colours replace the blue of page_style. What it leaves out,
// such as padding and radius, still comes from the page. The `:checked` rule matches only a
// checkable button, which set_mode_btn_style takes care of.
const char* const mode_button_style = R"(
QPushButton { background-color: #f0f0f0; color: #333333; }
QPushButton:hover { background-color: #e0e0e0; }
QPushButton:checked { background-color: #2196F3; color: white; }
)";


// Limit input modes: the axis tabs' ext_stop_mode and the global limit setting.
const char* const limit_mode_items[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "上升沿，内部上拉"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "上升沿，内部下拉"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "下降沿，内部上拉"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "下降沿，内部下拉"),
};

// The order counts: the combo box is filled from first to last, so an entry's place here is its
// index there. Append or reorder only together with the range the values are checked against.
const char* const solenoid_direction_items[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "1反，2反"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "1正，2正"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "1反，2正"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "1正，2反"),
};

// A parameter file's values are checked against these lists' lengths.
static_assert(std::size(limit_mode_items) == value_checks::axis_limit_values.size());
// A list of four has the indices 0 to 3, so the range must end at 3. Adding a fifth text without
// raising the range, or the reverse, stops the build here instead of letting a file select an
// entry the combo box does not have.
static_assert(std::size(limit_mode_items) == value_checks::limit_mode_range.max + 1);
static_assert(std::size(solenoid_direction_items) ==
              value_checks::solenoid_direction_range.max + 1);

// QT_TRANSLATE_NOOP only marks the text for the translation files under the MotorControlWindow
// context; the array keeps the source text. The translation happens where tr() is called on an
// entry, so the context must stay the class's name. Axis n uses entry n - 1.
const char* const axis_tab_titles[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴1"), QT_TRANSLATE_NOOP("MotorControlWindow", "轴2"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴3"), QT_TRANSLATE_NOOP("MotorControlWindow", "轴4"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴5"),
};

// Four entries, not five: the loop in build_port_status_section runs over axes 1 to 4, and the
// limit lights of axis 5 sit on its own tab.
const char* const upper_limit_captions[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "上限位1"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "上限位2"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "上限位3"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "上限位4"),
};

const char* const lower_limit_captions[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "下限位1"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "下限位2"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "下限位3"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "下限位4"),
};

// Indexed by axis - 1 like the tab titles, but with all five axes, since the busy row has a light
// for axis 5 too.
const char* const busy_captions[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴1忙"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴2忙"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴3忙"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴4忙"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴5忙"),
};

constexpr Qt::Alignment label_alignment = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment field_alignment = Qt::AlignLeft | Qt::AlignVCenter;

// Latin-1 is enough because the object names are plain ASCII. fit_to_text also uses it to turn
// widest_number into a QString for measuring.
QString name(const char* object_name) {
    return QString::fromLatin1(object_name);
}

// Like the other small factories below, this returns a widget without a parent. It gets one, and
// with it an owner, when the caller puts it in a layout that belongs to a widget, so a result must
// not be left unplaced.
StatusLight* light(const char* object_name) {
    auto* led = new StatusLight;
    led->setObjectName(name(object_name));
    return led;
}

QPushButton* button(const QString& text, const char* object_name) {
    auto* b = new QPushButton(text);
    b->setObjectName(name(object_name));
    return b;
}

// The empty text is more than looks: fit_to_text recognises these buttons by it and fixes their
// size to the icon. A refresh button given a text would keep the ordinary button size.
QPushButton* refresh_button(const char* object_name) {
    auto* b = button(QString(), object_name);
    b->setIcon(QIcon(AppPaths::data_file(QStringLiteral("icons/refresh.png"))));
    return b;
}

// The state is set before the box is handed out, so the callers' later connect calls cannot see
// this first change. Moving the initial state after a connect would run the handler during the
// build.
QCheckBox* check_box(const QString& text, const char* object_name, bool checked) {
    auto* box = new QCheckBox(text);
    box->setObjectName(name(object_name));
    box->setChecked(checked);
    return box;
}

// Radio buttons exclude each other among children of the same parent. Each mode tab is its own
// parent, so the forward and reverse pair of one tab works independently of the pairs on the other
// tabs.
QRadioButton* radio_button(const QString& text, const char* object_name, bool checked) {
    auto* radio = new QRadioButton(text);
    radio->setObjectName(name(object_name));
    radio->setChecked(checked);
    return radio;
}

// The widest number a numeric field is sized for.
const char* const widest_number = "-1234567";

// Sizes taken from the texts in the widgets' own (styled) fonts, once the
// page's style sheet has reached them: numeric fields hold the widest number,
// refresh buttons keep the size of their icon and padding.
void fit_to_text(QWidget* page, const QValidator* numeric) {
    // The validator pointer serves as the mark of a numeric field. The solenoid fields carry
    // solenoid_validator and the debug frame field has none, so neither is resized here.
    for (QLineEdit* edit : page->findChildren<QLineEdit*>()) {
        if (edit->validator() == numeric)
            fit_line_edit(edit, name(widest_number));
    }
    for (QComboBox* combo : page->findChildren<QComboBox*>())
        fit_combo(combo);
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
        // A button with a text keeps its normal size; only the icon buttons from refresh_button go
        // on.
        if (!b->text().isEmpty())
            continue;
        // The style sheet's padding and border take effect when a widget is polished. Measuring
        // before that would give the size of an unstyled button.
        b->ensurePolished();
        // The icon and the style's padding; no room kept for a text.
        QStyleOptionButton opt;
        // initFrom fills in the widget's general state, but not the icon or its size, which is why
        // both are set by hand below. The text in the option stays empty, so the style adds only
        // its own frame and padding around the icon size passed as the contents.
        opt.initFrom(b);
        opt.icon = b->icon();
        opt.iconSize = b->iconSize();
        b->setFixedSize(
            b->style()->sizeFromContents(QStyle::CT_PushButton, &opt, b->iconSize(), b));
    }
}

// A field followed by its refresh button, as one grid cell.
QHBoxLayout* with_button(QWidget* field, QWidget* refresh) {
    // The layout has no parent yet; the caller's addLayout takes it over, and the two widgets then
    // become children of the tab. That is also why a search by object name below the tab finds
    // them.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(field);
    row->addWidget(refresh);
    return row;
}

} // namespace

// Without setCheckable the button could never be in the checked state that the style uses to show
// the current mode. No button group is made here, so nothing in this function makes the three
// buttons exclude each other.
void MotorControlWindow::set_mode_btn_style(QPushButton* button) {
    button->setCheckable(true);
    button->setStyleSheet(QString::fromLatin1(mode_button_style));
}

// Needs int_validator to exist before the build starts. The validator restricts what is typed, not
// the initial `text`, and it is also how fit_to_text finds the field, so replacing it takes the
// field out of the common sizing, as happens with the solenoid fields.
QLineEdit* MotorControlWindow::numeric_edit(const char* object_name, const QString& text) {
    auto* edit = new QLineEdit(text);
    edit->setObjectName(name(object_name));
    edit->setValidator(int_validator);
    return edit;
}

// Builds the tree from the top down, with the status section first and then the controls and the
// plot. The build functions called here store the widgets in members, so code that uses those
// members depends on this having run; the connections are made after the initial values are set.
void MotorControlWindow::init_ui() {
    // Built inside its page stack: a main window is a window of its own until
    // made a plain child, which is cheap only while it has no children yet.
    if (parentWidget())
        setWindowFlags(Qt::Widget);
    // A style sheet url needs a real path, so the `{icons}` placeholder is filled in with the data
    // folder at run time. Setting the sheet before the children exist means they pick it up as
    // they are attached.
    setStyleSheet(QString::fromLatin1(page_style).replace(QStringLiteral("{icons}"),
                                                          AppPaths::data_file(QStringLiteral("icons"))));

    // Parents first: a subtree attached to a styled parent is styled again.
    auto* central = new QWidget;
    setCentralWidget(central);
    auto* layout = new QVBoxLayout(central);
    layout->setSpacing(2);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->addWidget(build_port_status_section());

    control_splitter = new QSplitter(Qt::Horizontal);
    control_splitter->setObjectName(QStringLiteral("control_splitter"));
    control_splitter->addWidget(build_motion_control_area());
    control_splitter->addWidget(build_mode_control_area());
    // Neither half may be dragged away entirely. The vertical splitter below is left collapsible
    // on purpose of its use: fit_live_split gives the plot a height of 0 when there is no room.
    control_splitter->setChildrenCollapsible(false);
    control_splitter->setHandleWidth(1);
    // Stretch 3 to 2 shares out extra width as 3 / (3 + 2) = 0.6 for the motion area, the same
    // share set_initial_ratio starts with. Change both together, or the proportions drift when the
    // window is resized.
    control_splitter->setStretchFactor(0, 3);
    control_splitter->setStretchFactor(1, 2);

    // The plot below the status box takes the height the controls leave; at
    // the start size that is none, and dragging the handle down trades the
    // controls for the plot.
    position_plot = new PositionPlot;
    live_splitter = new QSplitter(Qt::Vertical);
    live_splitter->setObjectName(QStringLiteral("live_splitter"));
    live_splitter->addWidget(position_plot);
    live_splitter->addWidget(control_splitter);
    // Extra height goes to the plot and the controls keep theirs, which matches fit_live_split,
    // where the controls get their size hint and the plot the rest.
    live_splitter->setStretchFactor(0, 1);
    live_splitter->setStretchFactor(1, 0);
    live_splitter->setHandleWidth(5);
    // Handle 1 is the one between the two widgets; a QSplitter keeps handle 0 hidden. Both widgets
    // must therefore have been added before this line.
    live_splitter->handle(1)->setToolTip(tr("拖动以显示或隐藏位置曲线"));
    // The selector names this splitter, so the horizontal control_splitter inside it does not take
    // on the same handle colour.
    live_splitter->setStyleSheet(
        QStringLiteral("QSplitter#live_splitter::handle { background-color: #b0bec5; }"));
    // The resize events reach eventFilter, which refits the split until the user takes over.
    live_splitter->installEventFilter(this);
    // splitterMoved comes from dragging the handle, not from setSizes, so the automatic fitting
    // does not set the flag itself. Once set, the flag stops eventFilter from asking for another
    // fit.
    connect(live_splitter, &QSplitter::splitterMoved, this, [this] { live_split_by_user = true; });
    layout->addWidget(live_splitter, 1);
    // Measured once the page is first shown, styled as it will be painted.
    FirstShow::run(this, [this] { fit_to_text(this, int_validator); });
}

// Only creates the label, with no text in it. build_port_status_section calls this and then places
// the label through the member, so the member must be set here.
QLabel* MotorControlWindow::build_node_header() {
    node_header = new QLabel;
    node_header->setObjectName(QStringLiteral("node_header"));
    return node_header;
}

// The right side gets what is left instead of its own 0.4, so rounding loses no pixel: a width of
// 1001 gives 600 on the left and 401 on the right. It needs the splitter to exist and to have its
// real width, so it belongs after the page has been laid out.
void MotorControlWindow::set_initial_ratio() {
    const int width = control_splitter->width();
    const int left = int(width * 0.6);
    control_splitter->setSizes({left, width - left});
}

// One grid holds four rows: upper limits, lower limits, busy lights and live positions. Column 0
// has the row titles, each axis then takes two columns, and column 11 holds the two check boxes. A
// new column or axis has to respect all four rows, as they share the column widths.
QGroupBox* MotorControlWindow::build_port_status_section() {
    auto* group = new QGroupBox(tr("端口状态"));
    group->setObjectName(QStringLiteral("port_status_group"));
    group->setMinimumHeight(100);
    group->setMaximumHeight(150);
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(10);
    layout->setContentsMargins(1, 1, 1, 1);
    auto* grid = new QGridLayout;
    // Four rows in the height three had: the start size has no more.
    grid->setVerticalSpacing(3);
    layout->addLayout(grid);

    // A slot is a light and its caption in neighbouring columns, after the title in column 0. Slot
    // 0 uses columns 1 and 2, slot 3 uses 7 and 8, and slot 4 uses 9 and 10.
    const auto place = [grid](StatusLight* led, const QString& caption, int row, int slot) {
        grid->addWidget(led, row, 2 * slot + 1, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(new QLabel(caption), row, 2 * slot + 2, field_alignment);
    };
    grid->addWidget(new QLabel(tr("端口状态：")), 0, 0, label_alignment);
    // These are the addresses of the member pointers, so that a loop can fill members that the
    // rest of the class uses by name. Entry i of each array must belong to entry i of its array of
    // object names and of captions.
    StatusLight** const up[] = {&exti1_up_led, &exti2_up_led, &exti3_up_led, &exti4_up_led};
    StatusLight** const down[] = {&exti1_down_led, &exti2_down_led, &exti3_down_led,
                                  &exti4_down_led};
    StatusLight** const busy[] = {&motor1_busy_led, &motor2_busy_led, &motor3_busy_led,
                                  &motor4_busy_led, &motor5_busy_led};
    const char* const up_names[] = {"exti1_up_led", "exti2_up_led", "exti3_up_led", "exti4_up_led"};
    const char* const down_names[] = {"exti1_down_led", "exti2_down_led", "exti3_down_led",
                                      "exti4_down_led"};
    const char* const busy_names[] = {"motor1_busy_led", "motor2_busy_led", "motor3_busy_led",
                                      "motor4_busy_led", "motor5_busy_led"};
    // Rows 0 and 1 stop at slot 3, which leaves the columns from 9 on free for the node header.
    for (int i = 0; i < 4; ++i) {
        *up[i] = light(up_names[i]);
        place(*up[i], tr(upper_limit_captions[i]), 0, i);
        *down[i] = light(down_names[i]);
        place(*down[i], tr(lower_limit_captions[i]), 1, i);
    }
    grid->addWidget(new QLabel(tr("运行状态：")), 2, 0, label_alignment);
    for (int i = 0; i < 5; ++i) {
        *busy[i] = light(busy_names[i]);
        place(*busy[i], tr(busy_captions[i]), 2, i);
    }
    // The node the page belongs to, beside the limit lights: a row of its own
    // would take height the smallest window does not have.
    build_node_header();
    // A long node text breaks into a second line within its cell instead of widening the columns
    // that the lights below share.
    node_header->setWordWrap(true);
    // Rows 0 and 1, columns 9 to 11. This fits only because the limit lights end at column 8; in
    // row 2 the same columns hold the light of axis 5, its caption and the monitor box.
    grid->addWidget(node_header, 0, 9, 2, 3, Qt::AlignRight | Qt::AlignTop);
    // Checked before its notification is connected: building starts no poll.
    port_status_monitor = check_box(tr("状态监控"), "port_status_monitor", true);
    grid->addWidget(port_status_monitor, 2, 11, field_alignment);
    connect(port_status_monitor, &QCheckBox::toggled, this, [this](bool checked) {
        // Stored before the call, so the choice is already up to date when
        // on_status_monitor_changed runs.
        status_monitor_checked = checked;
        on_status_monitor_changed();
    });

    // Live positions, each field below its axis's busy light, the box that
    // turns them on below the monitor's.
    grid->addWidget(new QLabel(tr("位置：")), 3, 0, label_alignment);
    // Starts checked, and its toggled signal is connected only further down, once the position
    // fields exist.
    live_positions_box = check_box(tr("实时位置"), "live_positions_box", true);
    grid->addWidget(live_positions_box, 3, 11, field_alignment);
    for (int axis = 1; axis <= 5; ++axis) {
        auto* field = new QLabel(QStringLiteral("?"));
        field->setObjectName(QStringLiteral("live_position_%1").arg(axis));
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #b0bec5; border-radius: "
                                            "3px; padding: 0px 2px; font-size: 12px; }"));
        // Axes count from 1 and the array from 0. The sizing at first show goes over the whole
        // array without checking for null, so each entry has to be set here.
        position_fields[std::size_t(axis - 1)] = field;
        // Column 2 * axis - 1 is where the light of slot axis - 1 stands, and the span of 2 covers
        // its caption as well. Axis 1 takes columns 1 and 2, axis 5 takes 9 and 10, and column 11
        // stays free for the box.
        grid->addWidget(field, 3, 2 * axis - 1, 1, 2);
    }
    // Comes after the loop, when all five fields have been created and stored.
    set_positions_unknown();
    connect(live_positions_box, &QCheckBox::toggled, this,
            &MotorControlWindow::on_live_positions_changed);
    // Sized once styled for the widest number the page's fields are sized
    // for; a longer one is shortened with an ellipsis, whole in the tooltip.
    FirstShow::run(group, [this] {
        for (QLabel* field : position_fields) {
            // The field's own sheet sets a 12px font, which counts in fontMetrics only after
            // polishing.
            field->ensurePolished();
            const QMargins margins = field->contentsMargins();
            // The 6 matches the field's own sheet: a border of 1px and a padding of 2px, on both
            // the left and the right, 2 * (1 + 2). If that sheet changes, this number has to
            // follow.
            field->setMinimumWidth(field->fontMetrics().horizontalAdvance(name(widest_number)) +
                                   margins.left() + margins.right() + 6);
        }
    });
    return group;
}

// The filter sees the resize before the splitter has handled it, so the fit is queued and runs
// once the splitter has laid itself out at the new height. The event is passed on in each case;
// swallowing it would leave the splitter without its layout.
bool MotorControlWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == live_splitter && event->type() == QEvent::Resize && !live_split_by_user)
        QMetaObject::invokeMethod(this, &MotorControlWindow::fit_live_split, Qt::QueuedConnection);
    return QMainWindow::eventFilter(watched, event);
}

// With a splitter 605 high and a handle of 5, 600 are left to share. Controls that ask for 450
// leave the plot 150; controls that ask for 580 leave 20, and if the plot needs more than that it
// gets 0 and the controls all 600. A negative remainder ends in the same branch. Nothing is done
// while the plot has been hidden explicitly.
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

// The axis tabs are added first and in order, so tab index 0 to 4 means axis 1 to 5, and index 5
// is the debug tab. Code that derives an axis from the current index depends on this order.
QGroupBox* MotorControlWindow::build_motion_control_area() {
    auto* motor_group = new QGroupBox;
    motor_group->setObjectName(QStringLiteral("motor_group"));
    auto* layout = new QVBoxLayout(motor_group);
    // Narrow margins: in English the axis tabs need most of the page's width.
    layout->setContentsMargins(2, 2, 2, 2);
    motor_tabs = new QTabWidget;
    motor_tabs->setObjectName(QStringLiteral("motor_tabs"));
    for (int axis = 1; axis <= 5; ++axis)
        motor_tabs->addTab(build_motor_tab(axis), tr(axis_tab_titles[axis - 1]));
    motor_tabs->addTab(build_debug_tab(), tr("工厂调试"));
    // Only now: adding the tabs must not log a tab change.
    connect(motor_tabs, &QTabWidget::currentChanged, this,
            &MotorControlWindow::on_motor_tab_changed);
    layout->addWidget(motor_tabs);
    layout->addWidget(build_global_control_group());
    return motor_group;
}

// Builds the page of one axis, 1 to 5. The object names inside are the same on each tab, such as
// "max_speed", so a field must be looked up below its "motor_tab_N" and not from the whole page.
// Rows that exist only for some axes shift the ones below, which is why positions come from the
// running `row`.
QWidget* MotorControlWindow::build_motor_tab(int motor_number) {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("motor_tab_%1").arg(motor_number));
    auto* grid = new QGridLayout(tab);
    grid->setContentsMargins(2, 4, 2, 4);
    grid->setHorizontalSpacing(4);
    // Only axes 1 and 2 get the encoder rows. On the tabs of axes 3 to 5 a search for
    // "encoder_ratio" or its neighbours finds nothing, and the caller has to allow for that.
    const bool encoder_axis = motor_number <= 2;
    int row = 0;
    // Captures `row` by reference and moves it on after placing two label and field pairs. Passing
    // null for the right field leaves column 3 empty, for a caller that wants to put a layout
    // there instead of a single widget.
    const auto add_row = [&](const QString& left_label, QWidget* left_field,
                             const QString& right_label, QWidget* right_field) {
        grid->addWidget(new QLabel(left_label), row, 0, label_alignment);
        grid->addWidget(left_field, row, 1, field_alignment);
        grid->addWidget(new QLabel(right_label), row, 2, label_alignment);
        if (right_field)
            grid->addWidget(right_field, row, 3, field_alignment);
        ++row;
    };

    // Stays null on the other axes; the connection at the end tests for that.
    QCheckBox* motor5_box = nullptr;
    if (motor_number == 5) {
        motor5_box = check_box(tr("电机5使能"), "motor5_enable", false);
        // The box takes row 0 and the increment moves the parameters of axis 5 down to start at
        // row 1.
        grid->addWidget(motor5_box, row++, 0, 1, 4, Qt::AlignCenter);
    }
    add_row(tr("工作电流比："), numeric_edit("work_current_ratio"), tr("启动速度："),
            numeric_edit("start_speed"));
    add_row(tr("空闲电流比："), numeric_edit("idle_current_ratio"), tr("停止速度："),
            numeric_edit("stop_speed"));

    auto* microstep = new QComboBox;
    microstep->setObjectName(QStringLiteral("microstep"));
    // The list a parameter file is checked against too.
    for (const qint64 item : value_checks::microstep_choices)
        microstep->addItem(QString::number(item));
    auto* position_button = refresh_button("motor_position_button");
    add_row(tr("细分："), microstep, tr("电机位置："), nullptr);
    QLineEdit* motor_tab_position = numeric_edit("motor_position");
    // add_row has already moved on, so the row just filled is row - 1. On axis 1 that is row 2, on
    // axis 5 it is row 3 because of the enable box above.
    grid->addLayout(with_button(motor_tab_position, position_button), row - 1, 3, field_alignment);
    add_row(tr("最大速度："), numeric_edit("max_speed"), tr("加速度因子："),
            numeric_edit("acceleration_factor"));

    if (encoder_axis) {
        QLineEdit* encoder_ratio = numeric_edit("encoder_ratio");
        QLineEdit* retry_times = numeric_edit("retry_times", QStringLiteral("0"));
        QLineEdit* allow_error = numeric_edit("allow_error");
        QLineEdit* encoder_position = numeric_edit("encoder_position");
        // Reading the encoder position on its own is not offered: the node
        // reports it with all parameters.
        auto* encoder_button = refresh_button("encoder_position_button");
        // The encoder controls start disabled, in step with encoder_edit_enable, which starts
        // unchecked and calls enable_encoder_setting when toggled. The casts give the list a
        // single element type, since line edits and a button do not share one by themselves.
        for (QWidget* w :
             {static_cast<QWidget*>(encoder_ratio), static_cast<QWidget*>(retry_times),
              static_cast<QWidget*>(allow_error), static_cast<QWidget*>(encoder_position),
              static_cast<QWidget*>(encoder_button)})
            w->setEnabled(false);
        add_row(tr("编码器比率："), encoder_ratio, tr("重试次数："), retry_times);
        add_row(tr("允许误差："), allow_error, tr("编码器位置："), nullptr);
        // The same step back as for the motor position: add_row has already counted this row.
        grid->addLayout(with_button(encoder_position, encoder_button), row - 1, 3, field_alignment);
    }

    auto* ext_stop_mode = new QComboBox;
    ext_stop_mode->setObjectName(QStringLiteral("ext_stop_mode"));
    // Filled in list order, so the box's index is the position in limit_mode_items. That index is
    // what the limit button hands to edit_motor_limit.
    for (const char* item : limit_mode_items)
        ext_stop_mode->addItem(tr(item));
    auto* limit_button = button(tr("限位设置"), "limit_button");
    QCheckBox* motor_enable = check_box(tr("电机使能"), "motor_enable", true);
    grid->addWidget(new QLabel(tr("限位设置：")), row, 0, label_alignment);
    grid->addWidget(ext_stop_mode, row, 1, field_alignment);
    grid->addWidget(limit_button, row, 2, field_alignment);
    grid->addWidget(motor_enable, row, 3, field_alignment);
    ++row;

    QPushButton* clear_button = nullptr;
    // The limit light and the limit flag of axis 5 are shown here and not in the status section,
    // whose limit rows cover axes 1 to 4. Only this pass sets exti5_led and exti5_flag_led.
    if (motor_number == 5) {
        auto* lights = new QGridLayout;
        exti5_led = light("exti5_led");
        exti5_flag_led = light("exti5_flag_led");
        lights->addWidget(exti5_led, 0, 0);
        lights->addWidget(new QLabel(tr("限位端口")), 0, 1);
        lights->addWidget(exti5_flag_led, 0, 2);
        lights->addWidget(new QLabel(tr("限位标志")), 0, 3);
        grid->addLayout(lights, row, 0, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
        clear_button = button(tr("清除限位"), "clear_limit5_button");
        grid->addWidget(clear_button, row, 3, field_alignment);
        ++row;
    }

    // Every initial state is set above, so connecting now sends nothing.
    // Clicks only: showing the node's state must not send it back.
    if (motor5_box)
        connect(motor5_box, &QCheckBox::clicked, this, &MotorControlWindow::motor5_enable_changed);
    // Only a position the user typed is written back (see write_all_params).
    connect(motor_tab_position, &QLineEdit::textEdited, this,
            [this, motor_number] { position_edited[motor_number - 1] = true; });
    // No axis is passed along, so the slot has to find out itself which tab the request came from,
    // unlike the limit button below, which binds its axis.
    connect(position_button, &QPushButton::clicked, this, &MotorControlWindow::read_motor_position);
    // The pointer to the combo box is captured, not its index, so the click sends the mode
    // selected at that moment. The axis number is copied and stays fixed for this tab.
    connect(limit_button, &QPushButton::clicked, this, [this, motor_number, ext_stop_mode] {
        edit_motor_limit(motor_number, ext_stop_mode->currentIndex());
    });
    // toggled, unlike the clicked used for motor 5, also fires when code changes the box. Code
    // that updates it to show a state therefore reaches motor_enable_changed as well.
    connect(motor_enable, &QCheckBox::toggled, this, &MotorControlWindow::motor_enable_changed);
    if (clear_button)
        connect(clear_button, &QPushButton::clicked, this, &MotorControlWindow::clear_limit5);
    return tab;
}

// The field has no validator, so send_code receives exactly what was typed, including an empty
// text, and has to judge it itself.
QWidget* MotorControlWindow::build_debug_tab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("debug_tab"));
    auto* layout = new QVBoxLayout(tab);
    auto* code_edit = new QLineEdit;
    code_edit->setObjectName(QStringLiteral("code_edit"));
    code_history = new FrameHistory(code_edit);
    auto* send_button = button(tr("发送"), "send_button");
    send_button->setFixedWidth(80);
    layout->addWidget(code_edit, 0, Qt::AlignBottom);
    layout->addWidget(send_button, 0, Qt::AlignBottom);
    layout->addStretch();
    connect(send_button, &QPushButton::clicked, this,
            [this, code_edit] { send_code(code_edit->text()); });
    // Enter in the field takes the same path as the button, and both read the text when they fire.
    // Keep the two connections alike.
    connect(code_edit, &QLineEdit::returnPressed, this,
            [this, code_edit] { send_code(code_edit->text()); });
    return tab;
}

// Builds the settings that belong to the node as a whole and not to one axis. Only the encoder box
// is connected here; the other controls just hold their values, which go out through the separate
// "写全局参数" button.
QGroupBox* MotorControlWindow::build_global_control_group() {
    auto* group = new QGroupBox(tr("全局控制"));
    group->setObjectName(QStringLiteral("global_group"));
    auto* grid = new QGridLayout(group);
    grid->setContentsMargins(4, 4, 4, 4);
    grid->setHorizontalSpacing(4);

    const auto solenoid_cell = [](QLineEdit* edit, QCheckBox* box) {
        auto* cell = new QHBoxLayout;
        cell->setContentsMargins(0, 0, 0, 0);
        cell->addWidget(edit);
        cell->addWidget(box);
        return cell;
    };
    solenoid1 = numeric_edit("solenoid1", QStringLiteral("0"));
    // Replaces the validator that numeric_edit has just set. This narrows the accepted input and
    // also keeps the field out of the common width in fit_to_text, which looks for int_validator.
    solenoid1->setValidator(solenoid_validator);
    solenoid1_checkbox = check_box(QString(), "solenoid1_checkbox", false);
    solenoid2 = numeric_edit("solenoid2", QStringLiteral("0"));
    solenoid2->setValidator(solenoid_validator);
    solenoid2_checkbox = check_box(QString(), "solenoid2_checkbox", false);
    solenoid_direction = new QComboBox;
    solenoid_direction->setObjectName(QStringLiteral("solenoid_direction"));
    for (const char* item : solenoid_direction_items)
        solenoid_direction->addItem(tr(item));

    grid->addWidget(new QLabel(tr("电磁阀1设置：")), 0, 0, label_alignment);
    grid->addLayout(solenoid_cell(solenoid1, solenoid1_checkbox), 0, 1, field_alignment);
    grid->addWidget(new QLabel(tr("电磁阀方向：")), 0, 2, label_alignment);
    grid->addWidget(solenoid_direction, 0, 3, field_alignment);

    exit_enable = check_box(tr("限位使能"), "exit_enable", false);
    led_checkbox = check_box(tr("LED开关"), "led_checkbox", true);
    grid->addWidget(new QLabel(tr("电磁阀2设置：")), 1, 0, label_alignment);
    grid->addLayout(solenoid_cell(solenoid2, solenoid2_checkbox), 1, 1, field_alignment);
    grid->addWidget(exit_enable, 1, 2, label_alignment);
    grid->addWidget(led_checkbox, 1, 3, field_alignment);

    global_exti_enable = check_box(tr("全局限位设置"), "global_exti_enable", false);
    global_exti1 = new QComboBox;
    global_exti1->setObjectName(QStringLiteral("global_exti1"));
    for (const char* item : limit_mode_items)
        global_exti1->addItem(tr(item));
    auto* global_limit = new QHBoxLayout;
    global_limit->setContentsMargins(0, 0, 0, 0);
    global_limit->addWidget(global_exti_enable);
    global_limit->addWidget(global_exti1);
    // Spans columns 0 to 2, which leaves column 3 of the same row to the encoder box.
    grid->addLayout(global_limit, 2, 0, 1, 3, field_alignment);
    encoder_edit_enable = check_box(tr("编码器编辑使能"), "encoder_edit_enable", false);
    grid->addWidget(encoder_edit_enable, 2, 3, field_alignment);
    // Connected after the box got its unchecked state, so the build does not trigger it; the
    // encoder fields on the axis tabs are created disabled to match.
    connect(encoder_edit_enable, &QCheckBox::toggled, this,
            &MotorControlWindow::enable_encoder_setting);
    return group;
}

// Stacks the mode box above the buttons for whole parameter sets. build_mode_box has to run first,
// because the last step here checks a button that it creates.
QGroupBox* MotorControlWindow::build_mode_control_area() {
    auto* mode_group = new QGroupBox;
    mode_group->setObjectName(QStringLiteral("mode_group"));
    mode_group->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    mode_group->setMinimumWidth(200);
    auto* layout = new QVBoxLayout(mode_group);
    // Tight: the mode box and the parameter buttons share the page's height.
    layout->setSpacing(8);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(build_mode_box());

    auto* button_group = new QGroupBox;
    button_group->setObjectName(QStringLiteral("button_group"));
    // As much room inside as before its title strip was dropped.
    button_group->setMinimumHeight(145);
    auto* buttons = new QVBoxLayout(button_group);
    buttons->setContentsMargins(4, 4, 4, 4);
    read_btn = button(tr("读所有参数"), "read_btn");
    write_btn = button(tr("写所有轴参数"), "write_btn");
    write_global_btn = button(tr("写全局参数"), "write_global_btn");
    save_btn = button(tr("掉电保存所有参数"), "save_btn");
    // Five rows in the room four had: tighter spacing.
    buttons->setSpacing(2);
    // The parameter file button is created within this list and so becomes the fifth row, with the
    // same size policy as the others. They share the full width but keep their own height.
    for (QPushButton* b :
         {read_btn, write_btn, write_global_btn, save_btn, build_param_file_button()}) {
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        buttons->addWidget(b);
    }
    connect(read_btn, &QPushButton::clicked, this, &MotorControlWindow::read_all_params);
    connect(write_btn, &QPushButton::clicked, this, &MotorControlWindow::write_all_params);
    connect(write_global_btn, &QPushButton::clicked, this,
            &MotorControlWindow::write_global_params);
    connect(save_btn, &QPushButton::clicked, this, &MotorControlWindow::save_all_params);
    layout->addWidget(button_group);

    // setChecked does not emit clicked, so switch_window is not run. The look still agrees with
    // the content, because a stacked widget shows the first page added to it, here the normal
    // mode.
    normal_mode_btn->setChecked(true);
    return mode_group;
}

// Button order and page order must agree: both go normal, PP, PV, and the position is the mode
// number given to switch_window.
QGroupBox* MotorControlWindow::build_mode_box() {
    mode_box = new QGroupBox;
    mode_box->setObjectName(QStringLiteral("mode_box"));
    // As much room inside as before its title strip was dropped.
    mode_box->setMinimumHeight(265);
    auto* layout = new QVBoxLayout(mode_box);
    layout->setContentsMargins(0, 4, 0, 4);

    auto* mode_buttons = new QHBoxLayout;
    normal_mode_btn = button(tr("普通模式"), "normal_mode_btn");
    pp_mode_btn = button(tr("PP模式"), "pp_mode_btn");
    pv_mode_btn = button(tr("PV模式"), "pv_mode_btn");
    int index = 0;
    for (QPushButton* b : {normal_mode_btn, pp_mode_btn, pv_mode_btn}) {
        set_mode_btn_style(b);
        mode_buttons->addWidget(b);
        // The index is captured by value, so each button keeps its own number, 0, 1 or 2. Captured
        // by reference it would refer to a local variable that is gone by the time of a click.
        connect(b, &QPushButton::clicked, this, [this, index] { switch_window(index); });
        ++index;
    }
    layout->addLayout(mode_buttons);

    stacked_widget = new QStackedWidget;
    stacked_widget->setObjectName(QStringLiteral("mode_stack"));
    normal_mode_tab = build_normal_mode_tab();
    pp_mode_tab = build_pp_mode_tab();
    pv_mode_tab = build_pv_mode_tab();
    // Added in the order of the buttons above, as the page's index in the stack is the mode's
    // number.
    stacked_widget->addWidget(normal_mode_tab);
    stacked_widget->addWidget(pp_mode_tab);
    stacked_widget->addWidget(pv_mode_tab);
    layout->addWidget(stacked_widget);
    return mode_box;
}

namespace {

// A mode tab: a parameter grid above a button grid.
struct ModeTabGrids {
    QGridLayout* params;
    QGridLayout* buttons;
};

// Both grids already belong to the tab when they are returned, so widgets added to them become its
// children at once. The caller fills them but does not own them.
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

QHBoxLayout* side_by_side(QWidget* first, QWidget* second) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(first);
    row->addWidget(second);
    return row;
}

// Two overloads because a grid takes a widget and a layout through different calls; the type of
// `field` picks the right one, so single fields and side_by_side pairs read alike at the call.
void add_labelled(QGridLayout* grid, int row, const QString& label, QWidget* field) {
    grid->addWidget(new QLabel(label), row, 0, label_alignment);
    grid->addWidget(field, row, 1, field_alignment);
}

void add_labelled(QGridLayout* grid, int row, const QString& label, QLayout* field) {
    grid->addWidget(new QLabel(label), row, 0, label_alignment);
    grid->addLayout(field, row, 1, field_alignment);
}

} // namespace

QWidget* MotorControlWindow::build_normal_mode_tab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("normal_mode_tab"));
    const ModeTabGrids grids = mode_tab_grids(tab);
    // The fields for the motion itself are kept in members, as start_stepping_position receives
    // only the choice of several axes and has to read the rest from the page.
    posi_isabsolute = check_box(tr("绝对"), "posi_isabsolute", false);
    posi_forward_direction = radio_button(tr("正"), "posi_forward_direction", true);
    posi_reverse_direction = radio_button(tr("反"), "posi_reverse_direction", false);
    posi_target_position = numeric_edit("posi_target_position", QStringLiteral("0"));
    posi_target_position->setFixedWidth(80);
    // Kept as a local and handed over by the lambdas. Each mode tab has its own box of this kind,
    // so ticking it in one mode does not change the others.
    auto* together = check_box(tr("多轴同动"), "four_motor_together", false);
    add_labelled(grids.params, 0, tr("定位模式："), posi_isabsolute);
    add_labelled(grids.params, 1, tr("转动方向："),
                 side_by_side(posi_forward_direction, posi_reverse_direction));
    add_labelled(grids.params, 2, tr("目标位置："), posi_target_position);
    grids.params->addWidget(together, 3, 0, label_alignment);

    auto* to_zero = button(tr("回零（搭配限位）"), "to_zero_btn");
    auto* start = button(tr("启动步进"), "start_btn");
    auto* stop = button(tr("停止步进"), "stop_btn");
    grids.buttons->addWidget(to_zero, 0, 0, 1, 2);
    grids.buttons->addWidget(start, 1, 0);
    grids.buttons->addWidget(stop, 1, 1);
    // The box is read at the click, not at the build. The button and the box belong to the same
    // tab, so the captured pointer stays valid as long as the button can be clicked.
    connect(to_zero, &QPushButton::clicked, this,
            [this, together] { to_zero_position(together->isChecked()); });
    connect(start, &QPushButton::clicked, this,
            [this, together] { start_stepping_position(together->isChecked()); });
    connect(stop, &QPushButton::clicked, this,
            [this, together] { stop_motor(together->isChecked()); });
    return tab;
}

// Has its own direction, target and speed fields, separate from those of the normal mode, so
// values typed in one mode do not appear in another. "start_btn" and "stop_btn" are named the same
// on all three mode tabs and must be looked up below the tab.
QWidget* MotorControlWindow::build_pp_mode_tab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("pp_mode_tab"));
    const ModeTabGrids grids = mode_tab_grids(tab);
    pp_isabsolute = check_box(tr("绝对"), "pp_isabsolute", false);
    pp_forward_direction = radio_button(tr("正"), "pp_forward_direction", true);
    pp_reverse_direction = radio_button(tr("反"), "pp_reverse_direction", false);
    pp_accel_coef = numeric_edit("pp_accel_coef", QStringLiteral("10"));
    pp_max_speed = numeric_edit("pp_max_speed", QStringLiteral("0"));
    pp_target_position = numeric_edit("pp_target_position", QStringLiteral("0"));
    // These fields also carry int_validator, so fit_to_text visits them again when the page is
    // first shown.
    for (QLineEdit* edit : {pp_accel_coef, pp_max_speed, pp_target_position})
        edit->setFixedWidth(80);
    auto* together = check_box(tr("多轴同动"), "pp_four_motor_together", false);
    // Not passed by the start lambda, which sends only the choice of several axes; it is a member
    // so that other methods can read it.
    pp_control = check_box(tr("立即执行"), "pp_control", false);
    add_labelled(grids.params, 0, tr("定位模式："), pp_isabsolute);
    add_labelled(grids.params, 1, tr("转动方向："),
                 side_by_side(pp_forward_direction, pp_reverse_direction));
    add_labelled(grids.params, 2, tr("加速度因子："), pp_accel_coef);
    add_labelled(grids.params, 3, tr("最大速度："), pp_max_speed);
    add_labelled(grids.params, 4, tr("目标位置："), pp_target_position);
    grids.params->addWidget(together, 5, 0, label_alignment);
    grids.params->addWidget(pp_control, 5, 1, Qt::AlignRight | Qt::AlignVCenter);

    auto* start = button(tr("启动步进"), "start_btn");
    auto* stop = button(tr("停止步进"), "stop_btn");
    grids.buttons->addWidget(start, 0, 0);
    grids.buttons->addWidget(stop, 0, 1);
    connect(start, &QPushButton::clicked, this,
            [this, together] { start_stepping_pp(together->isChecked()); });
    connect(stop, &QPushButton::clicked, this,
            [this, together] { stop_motor(together->isChecked()); });
    return tab;
}

// The speed mode has no target position and no absolute choice, only direction, acceleration and
// speed.
QWidget* MotorControlWindow::build_pv_mode_tab() {
    auto* tab = new QWidget;
    tab->setObjectName(QStringLiteral("pv_mode_tab"));
    const ModeTabGrids grids = mode_tab_grids(tab);
    pv_forward_direction = radio_button(tr("正"), "pv_forward_direction", true);
    pv_reverse_direction = radio_button(tr("反"), "pv_reverse_direction", false);
    pv_accel_coef = numeric_edit("pv_accel_coef", QStringLiteral("10"));
    pv_max_speed = numeric_edit("pv_max_speed", QStringLiteral("0"));
    for (QLineEdit* edit : {pv_accel_coef, pv_max_speed})
        edit->setFixedWidth(80);
    // Has no text, so fit_to_text shrinks it to its icon beside the speed field.
    auto* update_speed = refresh_button("update_speed_button");
    auto* together = check_box(tr("多轴同动"), "pp_pv_four_motor_together", false);
    add_labelled(grids.params, 0, tr("转动方向："),
                 side_by_side(pv_forward_direction, pv_reverse_direction));
    add_labelled(grids.params, 1, tr("加速度因子："), pv_accel_coef);
    add_labelled(grids.params, 2, tr("最大速度："), side_by_side(pv_max_speed, update_speed));
    grids.params->addWidget(together, 3, 0, label_alignment);

    auto* start = button(tr("启动步进"), "start_btn");
    auto* stop = button(tr("停止步进"), "stop_btn");
    grids.buttons->addWidget(start, 0, 0);
    grids.buttons->addWidget(stop, 0, 1);
    connect(start, &QPushButton::clicked, this,
            [this, together] { start_stepping_pv(together->isChecked()); });
    connect(stop, &QPushButton::clicked, this,
            [this, together] { stop_motor(together->isChecked()); });
    // A separate action from starting: it hands the same choice of several axes to
    // update_pv_target_speed, without going through start_stepping_pv.
    connect(update_speed, &QPushButton::clicked, this,
            [this, together] { update_pv_target_speed(together->isChecked()); });
    return tab;
}
