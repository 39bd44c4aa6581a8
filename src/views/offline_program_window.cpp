// The offline page: construction, the program table, its rows and editors.
#include "views/offline_program_window.h"

#include "services/errors.h"
#include "services/offline_config_loader.h"
#include "services/value_checks.h"
#include "views/first_show.h"
#include "views/main_window.h"
#include "views/page_widgets.h"
#include "views/program_item_delegate.h"
#include "views/program_table_model.h"
#include "views/text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QPushButton>
#include <QSpacerItem>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Set on the table, so it reaches the editors as well, which are children of its viewport.
// wanted_size puts its probes there for the same reason. combobox-popup: 0 makes the drop-down a
// plain list below the box.
const char* const table_style = R"(
QTableView { border: 1px solid #cccccc; font-size: 12px; background-color: #f9f9f9; }
QHeaderView::section { background-color: #f1f1f1; padding: 5px; font-weight: bold; }
QComboBox QAbstractItemView { background-color: #ffffff; color: #333333; selection-background-color: #2196F3; selection-color: white; }
QComboBox { combobox-popup: 0; padding: 2px 4px; border: 1px solid #cccccc; border-radius: 3px; background-color: #ffffff; }
)";

// Each button sheet brings its own disabled colours, because a background set in a sheet would
// otherwise stay the same when the button is disabled.
const char* const read_button_style = R"(
QPushButton { font-size: 14px; padding: 5px 10px; background-color: #4CAF50; color: white; border-radius: 5px; }
QPushButton:disabled { background-color: #A9A9A9; color: #D3D3D3; }
)";

// min-width 0: the buttons take their width from their texts, not the
// window's 100 px, which the program table needs at the start size.
const char* const row_button_style = R"(
QPushButton { min-width: 0px; font-size: 12px; padding: 5px 0px; background-color: #2196F3; color: white; border-radius: 5px; }
QPushButton:pressed { background-color: #1976D2; }
QPushButton:disabled { background-color: #A9A9A9; color: #D3D3D3; }
)";

// Differs from row_button_style in its colours alone, which sets the file and clear buttons apart
// from those that edit rows.
const char* const file_button_style = R"(
QPushButton { min-width: 0px; font-size: 12px; padding: 5px 0px; background-color: #FF5722; color: white; border-radius: 5px; }
QPushButton:pressed { background-color: #E64A19; }
QPushButton:disabled { background-color: #A9A9A9; color: #D3D3D3; }
)";

// No min-width here, unlike the two sheets above, so these buttons keep the minimum they get from
// the window.
const char* const node_button_style = R"(
QPushButton { font-size: 12px; padding: 5px 10px; background-color: #8BC34A; color: white; border-radius: 5px; }
QPushButton:pressed { background-color: #689F38; }
QPushButton:disabled { background-color: #A9A9A9; color: #D3D3D3; }
)";

// The button comes back without a parent; the caller has to add it to a layout, which then gives
// it one.
QPushButton* styled_button(const QString& text, const char* name, const char* style) {
    auto* button = new QPushButton(text);
    button->setObjectName(QString::fromLatin1(name));
    button->setStyleSheet(QString::fromLatin1(style));
    return button;
}

// The number entry's whole number within `range`; fails for anything else,
// an empty entry and a lone sign included.
int entry_number(const QString& text, value_checks::Range range) {
    // No plus sign, as none can be typed.
    const std::optional<qint64> number =
        text.startsWith(u'+') ? std::nullopt : value_checks::parse_integer(text, range);
    // The message names the text and both limits but not the row; step_of catches it and puts the
    // row number in front. With 0 to 255, "255" passes while "256", "+5" and "" fail.
    if (!number)
        throw UsageError(OfflineProgramWindow::tr("数据“%1”不是 %2 到 %3 之间的整数")
                             .arg(text)
                             .arg(range.min)
                             .arg(range.max));
    // The cast keeps the value as long as `range` itself lies within int.
    return int(*number);
}

// The number entries of a type 3 editor hold only the low byte.
constexpr value_checks::Range low_byte_range{0, 255};

} // namespace

// The model is built from offline_config, so that member must be initialised first, which the
// order of declaration decides. No widgets are made here; ensure_built does that later. The model,
// the timer and the connections exist from the start, so program steps can arrive before the page
// has been built.
OfflineProgramWindow::OfflineProgramWindow(RequestService* request_service,
                                           MainWindowApp* main_window, QWidget* parent)
    : QWidget(parent), offline_config(load_offline_config()), request_service(request_service),
      main_window(main_window), tasks(request_service, main_window),
      model(new ProgramTableModel(offline_config, this)), pending_timer(new QTimer(this)) {
    // Single shot with an interval of 0: a started timer fires once, when control is back in the
    // event loop. Appending in chunks this way lets the window handle other events in between.
    pending_timer->setSingleShot(true);
    pending_timer->setInterval(0);
    connect(pending_timer, &QTimer::timeout, this, &OfflineProgramWindow::append_pending_chunk);
    connect_signals();
}

OfflineProgramWindow::~OfflineProgramWindow() = default;

// Has to run before anything that uses the widgets, which are made in init_ui. Later calls return
// at once, so callers need not check first.
void OfflineProgramWindow::ensure_built() {
    if (built)
        return;
    // Set before init_ui, so that a call arriving while the page is being built does not start
    // building it again.
    built = true;
    init_ui();
}

void OfflineProgramWindow::showEvent(QShowEvent* event) {
    // Shown without being asked for first (the main window asks).
    ensure_built();
    QWidget::showEvent(event);
}

// Runs once, from ensure_built: a widget takes one top-level layout, so a second run could not lay
// the page out again. It stacks the read button, the table with its side buttons, and the row of
// node commands. Sizes set here are provisional; the real ones need the final fonts and are worked
// out at the first show.
void OfflineProgramWindow::init_ui() {
    setWindowTitle(tr("离线编程"));
    resize(800, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(20);

    read_buffer_button = styled_button(tr("读命令Buffer"), "read_buffer_button", read_button_style);
    read_buffer_button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    page_widgets::give_key(read_buffer_button, QKeySequence(Qt::ALT | Qt::Key_R));
    connect(read_buffer_button, &QPushButton::clicked, this,
            &OfflineProgramWindow::read_command_buffer);
    layout->addWidget(read_buffer_button, 0, Qt::AlignLeft);

    auto* group = new QGroupBox;
    group->setObjectName(QStringLiteral("program_group"));
    group->setAccessibleName(tr("离线程序"));
    auto* group_layout = new QHBoxLayout(group);
    group_layout->setContentsMargins(2, 2, 2, 2);
    table = new QTableView;
    table->setObjectName(QStringLiteral("table"));
    table->setAccessibleName(tr("离线程序"));
    table->setModel(model);
    // A view does not own its delegate, so the table is given as the parent to delete it.
    table->setItemDelegate(new ProgramItemDelegate(table));
    table->horizontalHeader()->setStretchLastSection(true);
    // Starting widths for the first five columns, replaced by fit_columns at the first show. The
    // last column stretches over what is left.
    const int widths[] = {40, 70, 70, 220, 80};
    for (int column = 0; column < int(std::size(widths)); ++column)
        table->setColumnWidth(column, widths[column]);
    table->setStyleSheet(QString::fromLatin1(table_style));
    // The row numbers are column 0 already. A row's height is that of its
    // option, worked out once per catalogue option (fit_rows), never
    // measured row by row: measuring a thousand rows held the window for
    // seconds.
    table->verticalHeader()->hide();
    // Fixed keeps the user from dragging the rows, while resizeSection in size_rows still works.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->setWordWrap(true);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    // No editor opens by merely moving the current cell: an open drop-down
    // would take the arrow keys.
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    // Tab leaves the table for the buttons beside it; the arrows move
    // between cells.
    table->setTabKeyNavigation(false);
    // The description's wrapping, and with it the row heights, depends on this column's width
    // alone. min_row_height is 0 until fit_columns has measured it, so resizes before the first
    // show are ignored.
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, table, [this](int column) {
        if (column == ProgramTableModel::description_column && min_row_height > 0)
            fit_rows();
    });
    // Connected after setModel, so the header has already made sections for the new rows when
    // size_rows resizes them.
    connect(model, &QAbstractItemModel::rowsInserted, table,
            [this](const QModelIndex&, int first, int last) { size_rows(first, last); });
    connect(model, &QAbstractItemModel::dataChanged, table,
            [this](const QModelIndex& top_left, const QModelIndex& bottom_right) {
                // The height follows from the row's command and option. A change that starts to
                // the right of the option column, such as an edited value, cannot alter it and is
                // skipped.
                if (top_left.column() <= ProgramTableModel::option_column)
                    size_rows(top_left.row(), bottom_right.row());
            });
    // Measured once the page is first shown, styled as it will be painted.
    FirstShow::run(this, [this] {
        // fit_columns goes first: fit_rows uses the minimum height it measures and the description
        // width it leaves.
        fit_columns();
        fit_rows();
    });
    group_layout->addWidget(table);

    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("row_buttons"));
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 0, 0, 0);
    // The buttons stand in the order of the calls below. Captures by reference are fine, as the
    // lambda is used within init_ui alone.
    const auto side_button = [&](const QString& text, const char* name, const char* style,
                                 void (OfflineProgramWindow::*slot)(), QKeySequence key) {
        QPushButton* button = styled_button(text, name, style);
        page_widgets::give_key(button, key);
        connect(button, &QPushButton::clicked, this, slot);
        side_layout->addWidget(button);
    };
    side_button(tr("添加"), "add_button", row_button_style, &OfflineProgramWindow::add_row,
                QKeySequence(Qt::ALT | Qt::Key_A));
    side_button(tr("删除"), "remove_button", row_button_style, &OfflineProgramWindow::remove_row,
                QKeySequence(Qt::ALT | Qt::Key_D));
    side_button(tr("上移"), "move_up_button", row_button_style, &OfflineProgramWindow::move_up,
                QKeySequence(Qt::ALT | Qt::Key_Up));
    side_button(tr("下移"), "move_down_button", row_button_style, &OfflineProgramWindow::move_down,
                QKeySequence(Qt::ALT | Qt::Key_Down));
    // The expanding spacer takes the free height, pushing the file buttons below it to the bottom.
    side_layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    side_button(tr("加载"), "load_button", file_button_style, &OfflineProgramWindow::load_from_file,
                QKeySequence(Qt::ALT | Qt::Key_L));
    side_button(tr("保存"), "save_button", file_button_style, &OfflineProgramWindow::save_to_file,
                QKeySequence(Qt::ALT | Qt::Key_S));
    side_button(tr("清空"), "clear_button", file_button_style, &OfflineProgramWindow::clear_table,
                QKeySequence(Qt::ALT | Qt::Key_C));
    group_layout->addWidget(side, 0, Qt::AlignRight);
    layout->addWidget(group);

    auto* bottom = new QHBoxLayout;
    execute_checkbox = new QCheckBox(tr("离线执行"));
    execute_checkbox->setObjectName(QStringLiteral("execute_checkbox"));
    page_widgets::give_key(execute_checkbox, QKeySequence(Qt::ALT | Qt::Key_X));
    // stateChanged is emitted for a change made in code as well as for a click, so setting the box
    // from code reaches offline_auto_run too unless its signals are blocked.
    connect(execute_checkbox, &QCheckBox::stateChanged, this,
            &OfflineProgramWindow::offline_auto_run);
    bottom->addWidget(execute_checkbox);
    // Unlike side_button it returns the button, so that the caller can keep it in a member.
    const auto node_button = [&](const QString& text, const char* name,
                                 void (OfflineProgramWindow::*slot)(), QKeySequence key) {
        QPushButton* button = styled_button(text, name, node_button_style);
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        page_widgets::give_key(button, key);
        connect(button, &QPushButton::clicked, this, slot);
        bottom->addWidget(button);
        return button;
    };
    write_offline_cmd_to_buffer_button = node_button(
        tr("写命令到Buffer"), "write_offline_cmd_to_buffer_button",
        &OfflineProgramWindow::write_offline_cmd_to_buffer, QKeySequence(Qt::ALT | Qt::Key_W));
    run_cur_cmd_button =
        node_button(tr("试运行当前命令"), "run_cur_cmd_button",
                    &OfflineProgramWindow::run_current_command, QKeySequence(Qt::ALT | Qt::Key_T));
    eeprom_button = node_button(tr("写入EEPROM"), "eeprom_button",
                                &OfflineProgramWindow::write_offline_cmd_to_flash,
                                QKeySequence(Qt::ALT | Qt::Key_E));
    layout->addLayout(bottom);
}

namespace {

// How wide and high a probe widget wants to be inside `view`, styled as its
// editors are; the probe is deleted.
QSize wanted_size(QWidget* probe, QAbstractItemView* view) {
    // Takes over a probe made with new; the caller must not use it afterwards. Its parent is set
    // before polishing, because the table's style sheet applies to it only as a descendant.
    // setParent leaves it hidden, so nothing flashes on the screen.
    probe->setParent(view->viewport());
    probe->ensurePolished();
    if (auto* combo = qobject_cast<QComboBox*>(probe))
        fit_combo(combo);
    // For each direction the larger of two figures is taken, so neither a set minimum width nor a
    // taller preferred height is cut off.
    const QSize size(qMax(probe->minimumWidth(), probe->minimumSizeHint().width()),
                     qMax(probe->minimumSizeHint().height(), probe->sizeHint().height()));
    delete probe;
    return size;
}

// A cell of `text` as the table's delegate sizes it; `width` > 0 wraps it.
QSize cell_size(const QAbstractItemView* view, const QString& text, int width = 0) {
    // initFrom takes the state and palette from the view; the font is then set outright, so that
    // text is measured as the table draws it. HasDisplay is required, since the style leaves the
    // text out of the size without it. With `width` at 0 the text is not wrapped by this option.
    QStyleOptionViewItem cell;
    cell.initFrom(view);
    cell.font = view->font();
    cell.fontMetrics = QFontMetrics(view->font());
    cell.text = text;
    cell.features = QStyleOptionViewItem::HasDisplay;
    if (width > 0) {
        cell.features |= QStyleOptionViewItem::WrapText;
        cell.rect = QRect(0, 0, width, 0);
    }
    return view->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), view);
}

} // namespace

// The selectors at their set widths, or wider where the catalogue's names
// need more; the data and range columns as wide as their editors and texts
// need (not 220 and 80), so that the descriptions keep room at the start size.
void OfflineProgramWindow::fit_columns() {
    // Applies the style sheet now, so that the measurements below use its font and not the default
    // one.
    table->ensurePolished();
    QStringList commands;
    QStringList options;
    // The widest range text, as the table shows it in a cell.
    int range_width = 0;
    for (const SubCommand& command : offline_config.subcommands) {
        commands << command.command_name;
        for (const OfflineOption& option : command.offline_options) {
            options << option.name;
            // A maximum below 999 is measured as 999: a range of 0 to 50 counts as "0-999", one of
            // 0 to 4000 as "0-4000".
            range_width = qMax(
                range_width,
                cell_size(table, QStringLiteral("%1-%2").arg(option.min).arg(qMax(option.max, 999)))
                    .width());
        }
    }
    const auto combo_width = [this](const QStringList& names) {
        auto* combo = new QComboBox;
        combo->addItems(names);
        return wanted_size(combo, table).width();
    };
    // The data column holds the editors while they are open, and the
    // longest text a closed one leaves behind otherwise.
    int editor = 0;
    int editor_height = 0;
    // The same four editor types that get_table_value decodes. A new type has to be added in both
    // places, or its editor may not fit the column.
    for (int type = 0; type <= 3; ++type) {
        const QSize size =
            wanted_size(ProgramItemDelegate::get_table_item_by_value_type(type, 0), table);
        editor = qMax(editor, size.width());
        editor_height = qMax(editor_height, size.height());
    }
    QStringList all_axes;
    for (int k = 0; k < 4; ++k)
        all_axes << ProgramTableModel::axis_name(k);
    // The longest texts of closed cells: four axes joined for type 2, an axis with the largest low
    // byte for type 3, and the largest value step_of accepts for type 0.
    for (const QString& text :
         {all_axes.join(u'+'), ProgramTableModel::axis_name(3) + QStringLiteral(" 255"),
          QStringLiteral("65535")})
        editor = qMax(editor, cell_size(table, text).width());
    auto* probe = new QComboBox;
    probe->addItems(commands);
    // The height of the tallest editor, so that one can open in a row without being cut. Setting
    // it also switches on the resize handler from init_ui, so it must be known before the widths
    // below change.
    min_row_height = qMax(editor_height, wanted_size(probe, table).height());
    // A cell is one pixel narrower than its column: the grid line.
    const int widths[] = {40, qMax(70, combo_width(commands) + 1),
                          qMax(70, combo_width(options) + 1), editor + 1, range_width + 1};
    for (int column = 0; column < int(std::size(widths)); ++column)
        table->setColumnWidth(column, widths[column]);
}

// Fills option_heights[command][option] in the catalogue's order, the indexes by which size_rows
// looks a height up. The text measuring grows with the catalogue and not with the program's
// length. It has to run again when the description column changes its width.
void OfflineProgramWindow::fit_rows() {
    const int width = table->columnWidth(ProgramTableModel::description_column) - 1;
    const QFontMetrics fm(table->font());
    const int margin =
        table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table) + 1;
    option_heights.clear();
    for (const SubCommand& command : offline_config.subcommands) {
        QList<int> heights;
        for (const OfflineOption& option : command.offline_options) {
            // A second measurement of the wrapped text beside the style's own, with the cell's
            // margins taken off both sides. The height of 100000 stands for no limit, and qMax
            // keeps the width positive in a very narrow column.
            const QRect wrapped = fm.boundingRect(QRect(0, 0, qMax(width - 2 * margin, 1), 100000),
                                                  Qt::TextWordWrap, option.description);
            // The grid line takes a pixel of the row.
            heights << std::max({min_row_height,
                                 cell_size(table, option.description, width).height(),
                                 wrapped.height() + 2}) +
                           1;
        }
        option_heights << heights;
    }
    // Gives rows without a height of their own the smallest one, until size_rows sets theirs.
    table->verticalHeader()->setDefaultSectionSize(min_row_height + 1);
    // An empty program makes this size_rows(0, -1), which returns at once.
    size_rows(0, model->rowCount() - 1);
}

// Sets the heights of rows first to last, both included; they must exist in the model and the
// header. Before fit_rows has filled option_heights it does nothing, and fit_rows then sizes the
// rows that arrived earlier.
void OfflineProgramWindow::size_rows(int first, int last) {
    if (option_heights.isEmpty() || first > last)
        return;
    QHeaderView* rows = table->verticalHeader();
    // Without updates a resize does not work out where the row is: a
    // thousand of them cost what one does.
    const bool updates = rows->updatesEnabled();
    rows->setUpdatesEnabled(false);
    for (int row = first; row <= last; ++row) {
        const int command = model->command_of(row);
        const int option = model->option_of(row);
        // A row whose command or option is not in the catalogue has a negative index and gets the
        // minimum height. value() also falls back to it for an option beyond the list, but the
        // command index is used unchecked and must belong to the catalogue that fit_rows measured.
        rows->resizeSection(row, command >= 0 && option >= 0
                                     ? option_heights[command].value(option, min_row_height + 1)
                                     : min_row_height + 1);
    }
    // Puts back the former state instead of plain true, so that updates a caller had switched off
    // stay off.
    rows->setUpdatesEnabled(updates);
}

// A queued call copies its arguments into an event, so a worker can go on without waiting for the
// page. Making one of these direct would run its slot on the worker's thread, where widgets must
// not be touched.
void OfflineProgramWindow::connect_signals() {
    // Emitted by worker tasks; the slots run later on this thread, in order.
    const auto queued = Qt::QueuedConnection;
    connect(this, &OfflineProgramWindow::fill_table_signal, this, &OfflineProgramWindow::queue_step,
            queued);
    // Queued like the steps above, so a clear emitted ahead of them from the same thread is also
    // handled ahead of them.
    connect(this, &OfflineProgramWindow::clear_table_signal, this,
            &OfflineProgramWindow::clear_table, queued);
    connect(this, &OfflineProgramWindow::restore_button_signal, this,
            &OfflineProgramWindow::restore_button, queued);
    connect(this, &OfflineProgramWindow::create_write_buff_progress_dialog_signal, this,
            &OfflineProgramWindow::create_write_buff_progress_dialog, queued);
    connect(this, &OfflineProgramWindow::set_write_buff_progress_dialog_value_signal, this,
            &OfflineProgramWindow::set_write_buff_progress_dialog_value, queued);
    connect(this, &OfflineProgramWindow::close_write_buff_progress_dialog_signal, this,
            &OfflineProgramWindow::close_write_buff_progress_dialog, queued);
    connect(this, &OfflineProgramWindow::enable_write_offline_cmd_to_buffer_button_signal, this,
            &OfflineProgramWindow::enable_write_offline_cmd_to_buffer_button, queued);
    connect(this, &OfflineProgramWindow::enable_run_cur_cmd_button_signal, this,
            &OfflineProgramWindow::enable_run_cur_cmd_button, queued);
    connect(this, &OfflineProgramWindow::enable_eeprom_button_signal, this,
            &OfflineProgramWindow::enable_eeprom_button, queued);
    connect(this, &OfflineProgramWindow::auto_run_told_signal, this,
            &OfflineProgramWindow::show_auto_run, queued);
    connect(this, &OfflineProgramWindow::buffer_write_incomplete_signal, this,
            &OfflineProgramWindow::offer_buffer_write_again, queued);
}

const SubCommand*
OfflineProgramWindow::get_subcommand_by_command_name(const QString& command_name) const {
    // The :: picks the free function; without it the member of the same name would hide it.
    return ::get_subcommand_by_command_name(offline_config, command_name);
}

const SubCommand* OfflineProgramWindow::get_subcommand_by_cmd(const QString& cmd) const {
    return ::get_subcommand_by_cmd(offline_config, cmd);
}

// Takes over the steps still waiting for the timer first, as otherwise a capture made during a
// long read would lack the program's end. That changes the page, hence the const_cast, and it
// belongs on the UI thread.
QList<OfflineProgramWindow::RowCapture> OfflineProgramWindow::capture_rows() const {
    const_cast<OfflineProgramWindow*>(this)->append_pending();
    return model->capture();
}

// Turns a captured row into its number according to the editor type. It works on the capture and
// not on widgets, and it throws UsageError where an entry is not a valid number or the type is
// unknown.
int OfflineProgramWindow::get_table_value(const RowCapture& row) {
    switch (row.editor_type) {
    case 0:
        return entry_number(row.text, value_checks::offline_value_range);
    case 1:
        // -1, meaning nothing is selected, passes through here and is refused by the range check
        // in step_of.
        return row.index;
    case 2: {
        int value = 0;
        for (int k = 0; k < 4; ++k)
            if (row.checked[size_t(k)])
                value |= 1 << k;
        // One bit for each checked axis: axes 0 and 2 give 1 + 4 = 5, none gives 0.
        return value;
    }
    case 3:
        // The selection is the high byte and the entry the low one: index 2 with "10" gives 2 *
        // 256 + 10 = 522. Keeping the entry within 0 to 255 stops it from spilling into the
        // selection.
        return row.index * 256 + entry_number(row.text, low_byte_range);
    default:
        throw UsageError(tr("该行没有数据编辑框"));
    }
}

// Checks a captured row and makes the step from it, or throws a UsageError that names the row by
// `number`. The command is checked before the option, because the option's message uses the
// command's name.
OfflineCmd OfflineProgramWindow::step_of(const RowCapture& row, int number) {
    const auto fail = [number](const QString& what) {
        return UsageError(tr("第 %1 行：%2").arg(number).arg(what));
    };
    if (!row.command)
        throw fail(tr("命令不在命令表中"));
    if (!row.option)
        throw fail(tr("选项不是命令“%1”的选项").arg(row.command->command_name));
    int value = 0;
    try {
        value = get_table_value(row);
    } catch (const UsageError& e) {
        // Thrown anew so that a message about the value also carries the row number.
        throw fail(QString::fromUtf8(e.what()));
    }
    const QString& cmd = row.command->command;
    // The command must be one character no higher than 127, so that it fits in a single byte.
    if (cmd.size() != 1 || cmd[0].unicode() > 127)
        throw fail(tr("命令“%1”不是一个 ASCII 字符").arg(cmd));
    if (row.option->value < 0 || row.option->value > 255)
        throw fail(tr("选项代码 %1 不在 0 到 255 之间").arg(row.option->value));
    // The last guard for the types get_table_value does not limit itself. Type 3 with no selection
    // and "10" gives -256 + 10 = -246 and is refused here.
    if (value < 0 || value > 65535)
        throw fail(tr("数据 %1 不在 0 到 65535 之间").arg(value));
    OfflineCmd step;
    step.number = number;
    step.cmd = cmd;
    step.option = row.option->value;
    step.value = value;
    return step;
}
