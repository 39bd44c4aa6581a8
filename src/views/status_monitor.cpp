#include "views/status_monitor.h"

#include "services/errors.h"
#include "services/request_service.h"
#include "views/first_show.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/page_node.h"
#include "views/page_widgets.h"
#include "views/position_plot.h"
#include "views/status_light.h"

#include <QCheckBox>
#include <QDateTime>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <cstdio>
#include <tuple>

using namespace page_widgets;

// Texts keep the page's translation context: MotorControlWindow::tr.

namespace {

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

const char* const busy_captions[] = {
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴1忙"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴2忙"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴3忙"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴4忙"),
    QT_TRANSLATE_NOOP("MotorControlWindow", "轴5忙"),
};

} // namespace

StatusMonitor::StatusMonitor(RequestService* request_service, MainWindowApp* main_window,
                             const PageNode* node, QObject* parent)
    : QObject(parent), request_service(request_service), main_window(main_window), node(node),
      tasks(request_service, main_window, this) {
    setObjectName(QStringLiteral("status_monitor"));
    connect(this, &StatusMonitor::status_words_signal, this, &StatusMonitor::show_status_words,
            Qt::QueuedConnection);
    connect(this, &StatusMonitor::live_positions_signal, this, &StatusMonitor::show_live_positions,
            Qt::QueuedConnection);
}

std::optional<QString> StatusMonitor::current_node() const {
    return node->get();
}

QGroupBox* StatusMonitor::build_status_box() {
    auto* group = new QGroupBox(MotorControlWindow::tr("端口状态"));
    status_box = group;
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

    const auto place = [grid](StatusLight* led, const QString& caption, int row, int slot) {
        grid->addWidget(led, row, 2 * slot + 1, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(new QLabel(caption), row, 2 * slot + 2, field_alignment);
    };
    grid->addWidget(new QLabel(MotorControlWindow::tr("端口状态：")), 0, 0, label_alignment);
    const char* const up_names[] = {"exti1_up_led", "exti2_up_led", "exti3_up_led", "exti4_up_led"};
    const char* const down_names[] = {"exti1_down_led", "exti2_down_led", "exti3_down_led",
                                      "exti4_down_led"};
    const char* const busy_names[] = {"motor1_busy_led", "motor2_busy_led", "motor3_busy_led",
                                      "motor4_busy_led", "motor5_busy_led"};
    for (std::size_t i = 0; i < 4; ++i) {
        upper_limit_leds[i] = light(up_names[i], MotorControlWindow::tr(upper_limit_captions[i]));
        place(upper_limit_leds[i], MotorControlWindow::tr(upper_limit_captions[i]), 0, int(i));
        lower_limit_leds[i] = light(down_names[i], MotorControlWindow::tr(lower_limit_captions[i]));
        place(lower_limit_leds[i], MotorControlWindow::tr(lower_limit_captions[i]), 1, int(i));
    }
    grid->addWidget(new QLabel(MotorControlWindow::tr("运行状态：")), 2, 0, label_alignment);
    for (std::size_t i = 0; i < 5; ++i) {
        busy_leds[i] = light(busy_names[i], MotorControlWindow::tr(busy_captions[i]));
        place(busy_leds[i], MotorControlWindow::tr(busy_captions[i]), 2, int(i));
    }
    // The node the page belongs to, beside the limit lights: a row of its own
    // would take height the smallest window does not have.
    node_header = new QLabel;
    node_header->setObjectName(QStringLiteral("node_header"));
    node_header->setWordWrap(true);
    grid->addWidget(node_header, 0, 9, 2, 3, Qt::AlignRight | Qt::AlignTop);
    // Checked before its notification is connected: building starts no poll.
    monitor_box = check_box(MotorControlWindow::tr("状态监控"), "port_status_monitor", true);
    give_key(monitor_box, QKeySequence(Qt::ALT | Qt::Key_O));
    grid->addWidget(monitor_box, 2, 11, field_alignment);
    connect(monitor_box, &QCheckBox::toggled, this, [this](bool checked) {
        state->monitor_on = checked;
        start();
    });

    // Live positions, each field below its axis's busy light, the box that
    // turns them on below the monitor's.
    grid->addWidget(new QLabel(MotorControlWindow::tr("位置：")), 3, 0, label_alignment);
    live_positions_box = check_box(MotorControlWindow::tr("实时位置"), "live_positions_box", true);
    give_key(live_positions_box, QKeySequence(Qt::ALT | Qt::Key_I));
    grid->addWidget(live_positions_box, 3, 11, field_alignment);
    for (int axis = 1; axis <= 5; ++axis) {
        auto* field = new QLabel(QStringLiteral("?"));
        field->setObjectName(QStringLiteral("live_position_%1").arg(axis));
        // Read out as "Axis 2 position", not as a bare number.
        field->setAccessibleName(MotorControlWindow::tr("轴%1位置").arg(axis));
        field->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        field->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #b0bec5; border-radius: "
                                            "3px; padding: 0px 2px; font-size: 12px; }"));
        position_fields[std::size_t(axis - 1)] = field;
        grid->addWidget(field, 3, 2 * axis - 1, 1, 2);
    }
    set_positions_unknown();
    connect(live_positions_box, &QCheckBox::toggled, this,
            &StatusMonitor::on_live_positions_changed);
    // Sized once styled for the widest number the page's fields are sized
    // for; a longer one is shortened with an ellipsis, whole in the tooltip.
    FirstShow::run(group, [this] {
        for (QLabel* field : position_fields) {
            field->ensurePolished();
            const QMargins margins = field->contentsMargins();
            field->setMinimumWidth(field->fontMetrics().horizontalAdvance(name(widest_number)) +
                                   margins.left() + margins.right() + 6);
        }
    });
    return group;
}

QGridLayout* StatusMonitor::build_axis5_lights() {
    auto* lights = new QGridLayout;
    exti5_led = light("exti5_led", MotorControlWindow::tr("限位端口"));
    exti5_flag_led = light("exti5_flag_led", MotorControlWindow::tr("限位标志"));
    lights->addWidget(exti5_led, 0, 0);
    lights->addWidget(new QLabel(MotorControlWindow::tr("限位端口")), 0, 1);
    lights->addWidget(exti5_flag_led, 0, 2);
    lights->addWidget(new QLabel(MotorControlWindow::tr("限位标志")), 0, 3);
    return lights;
}

PositionPlot* StatusMonitor::build_plot() {
    position_plot = new PositionPlot;
    return position_plot;
}

void StatusMonitor::set_header_text(const QString& text) {
    node_header->setText(text);
}

void StatusMonitor::clear() {
    if (status_box) {
        set_lights_unknown();
        set_positions_unknown();
        position_plot->clear();
    }
    last_live_msecs.reset();
}

// The poller.

int StatusMonitor::pollers() const {
    return state->pollers;
}

bool StatusMonitor::live_positions_on() const {
    return state->live_on;
}

void StatusMonitor::set_motor5_enabled(bool enabled) {
    state->motor5 = enabled;
}

void StatusMonitor::set_poll_timing(std::chrono::milliseconds pause,
                                    std::function<qint64()> clock) {
    state->pause_ms = pause.count();
    poll_clock = std::move(clock);
}

void StatusMonitor::start() {
    AsyncLoop::TaskFn poll_task = [service = request_service, window = main_window,
                                   node = node->shared(), state = state, clock = poll_clock,
                                   reply = tasks.reply<StatusMonitor>()] {
        return poll(service, window, node, state, clock, reply);
    };
    tasks.submit_poll(MotorControlWindow::tr("状态监控"), std::move(poll_task));
}

QCoro::Task<> StatusMonitor::poll(RequestService* service, MainWindowApp* main_window,
                                  std::shared_ptr<const AtomicNodeId> node_id,
                                  std::shared_ptr<PollState> state, std::function<qint64()> clock,
                                  PageReply<StatusMonitor> reply) {
    const auto now = [&clock] { return clock ? clock() : QDateTime::currentMSecsSinceEpoch(); };
    // The node to poll, or nothing when the monitor must end.
    const auto node_to_poll = [&]() -> std::optional<QString> {
        std::optional<QString> node = node_id->get();
        if (!node || !state->monitor_on || !main_window->motor_page_shown())
            return std::nullopt;
        return node;
    };
    // The monitor's end: what it showed is no longer known.
    const auto show_unknown = [&] {
        const QString current = node_id->get().value_or(QString());
        const qint64 time = now();
        reply([current, time](StatusMonitor& monitor) {
            emit monitor.status_words_signal(current, std::nullopt, std::nullopt, std::nullopt);
            emit monitor.live_positions_signal(current, std::nullopt, std::nullopt, time);
        });
    };
    std::optional<QString> node = node_to_poll();
    if (!node) {
        show_unknown();
        co_return;
    }
    // Every task runs on the worker thread and gives way only at the pause,
    // so this test and the count below cannot interleave with another
    // poller's: a running poller goes on, a second one would only double
    // the traffic on the line.
    if (state->pollers > 0)
        co_return;
    ++state->pollers;
    const auto count_down = qScopeGuard([state] { --state->pollers; });
    while (node) {
        std::optional<qint64> port_status;
        std::optional<qint64> run_status;
        std::optional<qint64> limit_flag;
        std::optional<QList<qint64>> positions;
        // Off, the poll sends exactly the frames it sent before positions were read.
        const bool live = state->live_on;
        bool stopped = false;
        try {
            // The lines of these exchanges are poll traffic; the scope ends
            // before the pause, where other tasks run.
            const MainWindowApp::PollScope poll_scope;
            std::tie(port_status, run_status) = service->read_status(*node);
            if (state->motor5)
                limit_flag = service->read_limit_flag(*node);
            if (live)
                positions = service->read_positions(*node);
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
            const qint64 time = live ? now() : 0;
            reply([=, node = *node](StatusMonitor& monitor) {
                emit monitor.status_words_signal(node, port_status, run_status, limit_flag);
                if (live)
                    emit monitor.live_positions_signal(node, positions, run_status, time);
            });
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(state->pause_ms.load()));
        if (!reply.alive())
            co_return;
        node = node_to_poll();
    }
    show_unknown();
}

// The lights.

void StatusMonitor::set_lights_unknown() {
    for (StatusLight* led : status_box->findChildren<StatusLight*>())
        led->set_unknown();
    for (StatusLight* led : {exti5_led, exti5_flag_led}) {
        if (led)
            led->set_unknown();
    }
}

void StatusMonitor::show_status_words(const QString& node, std::optional<qint64> port_status,
                                      std::optional<qint64> run_status,
                                      std::optional<qint64> limit_flag) {
    // Before the build there is nothing to light; queued behind a change of
    // node, the words of the old one must not light the new one's.
    if (!status_box || current_node().value_or(QString()) != node)
        return;
    struct Light {
        StatusLight* led;
        std::optional<qint64> word;
        int bit;
        bool motor5_only;
    };
    const Light lights[] = {
        {upper_limit_leds[0], port_status, 16, false},
        {lower_limit_leds[0], port_status, 17, false},
        {upper_limit_leds[1], port_status, 18, false},
        {lower_limit_leds[1], port_status, 19, false},
        {upper_limit_leds[2], port_status, 20, false},
        {lower_limit_leds[2], port_status, 21, false},
        {upper_limit_leds[3], port_status, 22, false},
        {lower_limit_leds[3], port_status, 23, false},
        {busy_leds[0], run_status, 0, false},
        {busy_leds[1], run_status, 1, false},
        {busy_leds[2], run_status, 2, false},
        {busy_leds[3], run_status, 3, false},
        {busy_leds[4], run_status, 4, true},
        {exti5_led, port_status, 24, true},
        {exti5_flag_led, limit_flag, 8, true},
    };
    const bool motor5 = state->motor5;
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

void StatusMonitor::set_positions_unknown() {
    for (int axis = 1; axis <= 5; ++axis) {
        QLabel* field = position_fields[std::size_t(axis - 1)];
        field->setText(QStringLiteral("?"));
        field->setToolTip(MotorControlWindow::tr("轴%1位置：未知").arg(axis));
        field->setAccessibleName(field->toolTip());
    }
}

void StatusMonitor::show_live_positions(const QString& node, std::optional<QList<qint64>> positions,
                                        std::optional<qint64> run_status,
                                        qint64 msecs_since_epoch) {
    // Of a node the page has left, or read before the box was unticked; an
    // unbuilt page has no row or plot to show it in.
    if (!status_box || current_node().value_or(QString()) != node ||
        !live_positions_box->isChecked())
        return;
    for (int axis = 1; axis <= 5; ++axis) {
        QLabel* field = position_fields[std::size_t(axis - 1)];
        if (positions && axis <= positions->size()) {
            const QString value = QString::number(positions->at(axis - 1));
            // Cut with an ellipsis, never silently: a number missing its
            // leading or trailing digits would read as another number.
            const int room = field->contentsRect().width() - 6;
            field->setText(field->fontMetrics().elidedText(value, Qt::ElideRight, room));
            field->setToolTip(MotorControlWindow::tr("轴%1位置：%2").arg(axis).arg(value));
        } else {
            field->setText(QStringLiteral("?"));
            field->setToolTip(MotorControlWindow::tr("轴%1位置：未知").arg(axis));
        }
        // Whole, for a screen reader too.
        field->setAccessibleName(field->toolTip());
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

void StatusMonitor::on_live_positions_changed(bool checked) {
    state->live_on = checked;
    for (QLabel* field : position_fields)
        field->setEnabled(checked);
    set_positions_unknown();
    // Off, the curves end here: a later sample starts new ones, not a line
    // across the time nothing was read.
    if (!checked && last_live_msecs)
        position_plot->add_sample(*last_live_msecs, {}, std::nullopt);
    position_plot->setVisible(checked);
    emit plot_visibility_changed();
}
