// The offline page: construction, the program table, its rows and editors.
#include "views/offline_program_window.h"

#include "services/errors.h"
#include "services/offline_config_loader.h"
#include "services/value_checks.h"
#include "views/first_show.h"
#include "views/main_window.h"
#include "views/strict_int_validator.h"
#include "views/text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStyleOptionViewItem>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

const char* const table_style = R"(
QTableWidget { border: 1px solid #cccccc; font-size: 12px; background-color: #f9f9f9; }
QHeaderView::section { background-color: #f1f1f1; padding: 5px; font-weight: bold; }
QComboBox QAbstractItemView { background-color: #ffffff; color: #333333; selection-background-color: #2196F3; selection-color: white; }
QComboBox { combobox-popup: 0; padding: 2px 4px; border: 1px solid #cccccc; border-radius: 3px; background-color: #ffffff; }
)";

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

const char* const file_button_style = R"(
QPushButton { min-width: 0px; font-size: 12px; padding: 5px 0px; background-color: #FF5722; color: white; border-radius: 5px; }
QPushButton:pressed { background-color: #E64A19; }
QPushButton:disabled { background-color: #A9A9A9; color: #D3D3D3; }
)";

const char* const node_button_style = R"(
QPushButton { font-size: 12px; padding: 5px 10px; background-color: #8BC34A; color: white; border-radius: 5px; }
QPushButton:pressed { background-color: #689F38; }
QPushButton:disabled { background-color: #A9A9A9; color: #D3D3D3; }
)";

const char* const number_entry_style = R"(
QLineEdit { background-color: #F0F0F0; border: 2px solid #CCCCCC; border-radius: 5px; padding: 2px; }
QLineEdit:focus { border: 2px solid #4CAF50; }
)";

// The property that tells a data editor's value type.
const char* const value_type_property = "value_type";

QTableWidgetItem* read_only_item(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    return item;
}

// Cell widgets of a table are deleted whenever they are replaced, so each
// cell holds a bare frame and the real widget lives inside it; moving a row
// then moves the real widgets, with their content and connections, between
// frames.
QWidget* make_cell(QWidget* content) {
    auto* cell = new QWidget;
    auto* layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
    return cell;
}

QWidget* cell_content(const QWidget* cell) {
    if (!cell || !cell->layout() || cell->layout()->count() == 0)
        return nullptr;
    return cell->layout()->itemAt(0)->widget();
}

// Takes the content out of its frame without deleting it.
QWidget* take_cell_content(QWidget* cell) {
    QWidget* content = cell_content(cell);
    if (content)
        cell->layout()->removeWidget(content);
    return content;
}

void put_cell_content(QWidget* cell, QWidget* content) {
    if (content)
        cell->layout()->addWidget(content);
}

// `widest`: the widest value the entry is sized for.
QLineEdit* number_entry(int value, QValidator* validator, const QString& widest) {
    auto* entry = new QLineEdit(QString::number(value));
    entry->setObjectName(QStringLiteral("number_entry"));
    validator->setParent(entry);
    entry->setValidator(validator);
    entry->setStyleSheet(QString::fromLatin1(number_entry_style));
    fit_line_edit(entry, widest);
    return entry;
}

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
    if (!number)
        throw UsageError(OfflineProgramWindow::tr("数据“%1”不是 %2 到 %3 之间的整数")
                             .arg(text)
                             .arg(range.min)
                             .arg(range.max));
    return int(*number);
}

// The number entries of a type 3 editor hold only the low byte.
constexpr value_checks::Range low_byte_range{0, 255};

} // namespace

OfflineProgramWindow::OfflineProgramWindow(RequestService* request_service,
                                           MainWindowApp* main_window, QWidget* parent)
    : QWidget(parent), offline_config(load_offline_config()), request_service(request_service),
      main_window(main_window), tasks(request_service, main_window) {
    connect_signals();
}

void OfflineProgramWindow::ensure_built() {
    if (built)
        return;
    built = true;
    init_ui();
}

void OfflineProgramWindow::showEvent(QShowEvent* event) {
    // Shown without being asked for first (the main window asks).
    ensure_built();
    QWidget::showEvent(event);
}

void OfflineProgramWindow::init_ui() {
    setWindowTitle(tr("离线编程"));
    resize(800, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(20);

    read_buffer_button = styled_button(tr("读命令Buffer"), "read_buffer_button", read_button_style);
    read_buffer_button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    connect(read_buffer_button, &QPushButton::clicked, this,
            &OfflineProgramWindow::read_command_buffer);
    layout->addWidget(read_buffer_button, 0, Qt::AlignLeft);

    auto* group = new QGroupBox;
    group->setObjectName(QStringLiteral("program_group"));
    auto* group_layout = new QHBoxLayout(group);
    group_layout->setContentsMargins(2, 2, 2, 2);
    table = new QTableWidget(0, 6);
    table->setObjectName(QStringLiteral("table"));
    table->setHorizontalHeaderLabels(
        {tr("序号"), tr("命令"), tr("选项"), tr("数据"), tr("数据范围"), tr("说明")});
    table->horizontalHeader()->setStretchLastSection(true);
    const int widths[] = {40, 70, 70, 220, 80};
    for (int column = 0; column < int(std::size(widths)); ++column)
        table->setColumnWidth(column, widths[column]);
    table->setStyleSheet(QString::fromLatin1(table_style));
    // The row numbers are column 0 already; descriptions wrap in the last
    // column, in as many lines as its width needs.
    table->verticalHeader()->hide();
    table->setWordWrap(true);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    connect(table->horizontalHeader(), &QHeaderView::sectionResized, table, [this](int column) {
        if (column == description_column)
            table->resizeRowsToContents();
    });
    // Measured once the page is first shown, styled as it will be painted.
    FirstShow::run(this, [this] { fit_columns(); });
    group_layout->addWidget(table);

    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("row_buttons"));
    auto* side_layout = new QVBoxLayout(side);
    side_layout->setContentsMargins(0, 0, 0, 0);
    const auto side_button = [&](const QString& text, const char* name, const char* style,
                                 void (OfflineProgramWindow::*slot)()) {
        QPushButton* button = styled_button(text, name, style);
        connect(button, &QPushButton::clicked, this, slot);
        side_layout->addWidget(button);
    };
    side_button(tr("添加"), "add_button", row_button_style, &OfflineProgramWindow::add_row);
    side_button(tr("删除"), "remove_button", row_button_style, &OfflineProgramWindow::remove_row);
    side_button(tr("上移"), "move_up_button", row_button_style, &OfflineProgramWindow::move_up);
    side_button(tr("下移"), "move_down_button", row_button_style, &OfflineProgramWindow::move_down);
    side_layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    side_button(tr("加载"), "load_button", file_button_style,
                &OfflineProgramWindow::load_from_file);
    side_button(tr("保存"), "save_button", file_button_style, &OfflineProgramWindow::save_to_file);
    side_button(tr("清空"), "clear_button", file_button_style, &OfflineProgramWindow::clear_table);
    group_layout->addWidget(side, 0, Qt::AlignRight);
    layout->addWidget(group);

    auto* bottom = new QHBoxLayout;
    execute_checkbox = new QCheckBox(tr("离线执行"));
    execute_checkbox->setObjectName(QStringLiteral("execute_checkbox"));
    connect(execute_checkbox, &QCheckBox::stateChanged, this,
            &OfflineProgramWindow::offline_auto_run);
    bottom->addWidget(execute_checkbox);
    const auto node_button = [&](const QString& text, const char* name,
                                 void (OfflineProgramWindow::*slot)()) {
        QPushButton* button = styled_button(text, name, node_button_style);
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        connect(button, &QPushButton::clicked, this, slot);
        bottom->addWidget(button);
        return button;
    };
    write_offline_cmd_to_buffer_button =
        node_button(tr("写命令到Buffer"), "write_offline_cmd_to_buffer_button",
                    &OfflineProgramWindow::write_offline_cmd_to_buffer);
    run_cur_cmd_button = node_button(tr("试运行当前命令"), "run_cur_cmd_button",
                                     &OfflineProgramWindow::run_current_command);
    eeprom_button = node_button(tr("写入EEPROM"), "eeprom_button",
                                &OfflineProgramWindow::write_offline_cmd_to_flash);
    layout->addLayout(bottom);
}

// The selectors at their set widths, or wider where the catalogue's names
// need more; the data and range columns as wide as their editors and texts
// need (not 220 and 80), so that the descriptions keep room at the start size.
void OfflineProgramWindow::fit_columns() {
    const auto wanted = [this](QWidget* probe) {
        probe->setParent(table->viewport());
        probe->ensurePolished();
        if (auto* combo = qobject_cast<QComboBox*>(probe))
            fit_combo(combo);
        const int width = qMax(probe->minimumWidth(), probe->minimumSizeHint().width());
        delete probe;
        return width;
    };
    auto* commands = new QComboBox;
    fill_cmd(commands);
    auto* options = new QComboBox;
    // The widest range text, measured as the table shows it in a cell.
    QString widest_range;
    table->ensurePolished();
    const QFontMetrics fm(table->font());
    for (const SubCommand& command : offline_config.subcommands) {
        for (const OfflineOption& option : command.offline_options) {
            options->addItem(option.name);
            const QString range =
                QStringLiteral("%1-%2").arg(option.min).arg(qMax(option.max, 999));
            if (fm.horizontalAdvance(range) > fm.horizontalAdvance(widest_range))
                widest_range = range;
        }
    }
    // As the table's delegate sizes a cell of text.
    QStyleOptionViewItem cell;
    cell.initFrom(table);
    cell.font = table->font();
    cell.fontMetrics = fm;
    cell.text = widest_range;
    cell.features = QStyleOptionViewItem::HasDisplay;
    const int range_width =
        table->style()->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), table).width() +
        1;
    int editor = 0;
    for (int type = 0; type <= 3; ++type)
        editor = qMax(editor, wanted(get_table_item_by_value_type(type, 0)));
    // A cell is one pixel narrower than its column: the grid line.
    const int widths[] = {40, qMax(70, wanted(commands) + 1), qMax(70, wanted(options) + 1),
                          editor + 1, range_width};
    for (int column = 0; column < int(std::size(widths)); ++column)
        table->setColumnWidth(column, widths[column]);
}

void OfflineProgramWindow::connect_signals() {
    // Emitted by worker tasks; the slots run later on this thread, in order.
    const auto queued = Qt::QueuedConnection;
    connect(this, &OfflineProgramWindow::fill_table_signal, this,
            &OfflineProgramWindow::fill_row_by_value, queued);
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
}

QComboBox* OfflineProgramWindow::command_combo(int row) const {
    const_cast<OfflineProgramWindow*>(this)->ensure_built();
    return qobject_cast<QComboBox*>(cell_content(table->cellWidget(row, command_column)));
}

QComboBox* OfflineProgramWindow::option_combo(int row) const {
    const_cast<OfflineProgramWindow*>(this)->ensure_built();
    return qobject_cast<QComboBox*>(cell_content(table->cellWidget(row, option_column)));
}

QWidget* OfflineProgramWindow::data_editor(int row) const {
    const_cast<OfflineProgramWindow*>(this)->ensure_built();
    return cell_content(table->cellWidget(row, data_column));
}

const SubCommand*
OfflineProgramWindow::get_subcommand_by_command_name(const QString& command_name) const {
    return ::get_subcommand_by_command_name(offline_config, command_name);
}

const SubCommand* OfflineProgramWindow::get_subcommand_by_cmd(const QString& cmd) const {
    return ::get_subcommand_by_cmd(offline_config, cmd);
}

void OfflineProgramWindow::fill_cmd(QComboBox* command_combo) const {
    command_combo->clear();
    for (const SubCommand& command : offline_config.subcommands) {
        command_combo->addItem(command.command_name);
        command_combo->setItemData(command_combo->count() - 1, command.command_name,
                                   Qt::ToolTipRole);
    }
    command_combo->setCurrentIndex(0);
}

void OfflineProgramWindow::fill_option(int row) {
    ensure_built();
    QComboBox* options = option_combo(row);
    const int command = command_combo(row)->currentIndex();
    // The caller rebuilds the data itself, once.
    const QSignalBlocker blocker(options);
    options->clear();
    if (command < 0 || command >= offline_config.subcommands.size())
        return;
    for (const OfflineOption& option : offline_config.subcommands[command].offline_options) {
        options->addItem(option.name);
        options->setItemData(options->count() - 1, option.name, Qt::ToolTipRole);
    }
    options->setCurrentIndex(0);
}

void OfflineProgramWindow::fill_data(int row, std::optional<int> value) {
    ensure_built();
    const int command = command_combo(row)->currentIndex();
    if (command < 0 || command >= offline_config.subcommands.size())
        return;
    const OfflineOption* option = get_offline_option_by_name(offline_config.subcommands[command],
                                                             option_combo(row)->currentText());
    if (!option)
        return;
    QWidget* cell = table->cellWidget(row, data_column);
    delete take_cell_content(cell);
    put_cell_content(cell, get_table_item_by_value_type(option->value_type,
                                                        value.value_or(option->default_value)));
    // The row count stands in for "as many steps as the program has" at the
    // moment the option is set; the text is not refreshed later.
    const int max = option->max == -1 ? table->rowCount() : option->max;
    table->setItem(row, range_column,
                   read_only_item(QStringLiteral("%1-%2").arg(option->min).arg(max)));
    table->setItem(row, description_column, read_only_item(option->description));
}

QWidget* OfflineProgramWindow::get_table_item_by_value_type(int value_type, int value) {
    const auto axis_combo = [](int axis) {
        auto* combo = new QComboBox;
        combo->setObjectName(QStringLiteral("axis_combo"));
        combo->addItems({tr("轴1"), tr("轴2"), tr("轴3"), tr("轴4")});
        combo->setCurrentIndex(axis >= 0 && axis <= 3 ? axis : -1);
        return combo;
    };
    QWidget* editor = nullptr;
    switch (value_type) {
    case 0:
        editor = number_entry(value, new StrictIntValidator(value_checks::offline_value_range),
                              QStringLiteral("65535"));
        break;
    case 1:
        editor = axis_combo(value);
        break;
    case 2: {
        editor = new QWidget;
        auto* grid = new QGridLayout(editor);
        grid->setContentsMargins(0, 0, 0, 0);
        const QString names[] = {tr("轴1"), tr("轴2"), tr("轴3"), tr("轴4")};
        for (int k = 0; k < 4; ++k) {
            auto* box = new QCheckBox(names[k]);
            box->setObjectName(QStringLiteral("axis_check_%1").arg(k + 1));
            box->setChecked((value >> k) & 1);
            // Two rows of two: four in a row leave no room for the description.
            grid->addWidget(box, k / 2, k % 2);
        }
        break;
    }
    case 3: {
        editor = new QWidget;
        auto* grid = new QGridLayout(editor);
        grid->setContentsMargins(0, 0, 0, 0);
        QComboBox* axis = axis_combo(value >> 8);
        // 50 px, or what its entries need.
        axis->setFixedWidth(qMax(50, axis->sizeHint().width()));
        grid->addWidget(axis, 0, 0);
        // Only the low byte is the number: more would change the axis.
        grid->setHorizontalSpacing(2);
        grid->addWidget(number_entry(value & 255, new StrictIntValidator(low_byte_range),
                                     QStringLiteral("255")),
                        0, 1);
        break;
    }
    default:
        return nullptr;
    }
    editor->setProperty(value_type_property, value_type);
    return editor;
}

QList<OfflineProgramWindow::RowCapture> OfflineProgramWindow::capture_rows() const {
    const_cast<OfflineProgramWindow*>(this)->ensure_built();
    QList<RowCapture> rows;
    for (int row = 0; row < table->rowCount(); ++row) {
        RowCapture capture;
        if (const SubCommand* command =
                get_subcommand_by_command_name(command_combo(row)->currentText())) {
            capture.command = *command;
            if (const OfflineOption* option =
                    get_offline_option_by_name(*command, option_combo(row)->currentText()))
                capture.option = *option;
        }
        if (const QWidget* editor = data_editor(row)) {
            capture.editor_type = editor->property(value_type_property).toInt();
            if (const auto* entry = qobject_cast<const QLineEdit*>(editor))
                capture.text = entry->text();
            else if (const auto* entry = editor->findChild<QLineEdit*>())
                capture.text = entry->text();
            if (const auto* axis = qobject_cast<const QComboBox*>(editor))
                capture.index = axis->currentIndex();
            else if (const auto* axis = editor->findChild<QComboBox*>())
                capture.index = axis->currentIndex();
            for (int k = 0; k < 4; ++k)
                if (const auto* box =
                        editor->findChild<QCheckBox*>(QStringLiteral("axis_check_%1").arg(k + 1)))
                    capture.checked[k] = box->isChecked();
        }
        rows.append(capture);
    }
    return rows;
}

int OfflineProgramWindow::get_table_value(const RowCapture& row) {
    switch (row.editor_type) {
    case 0:
        return entry_number(row.text, value_checks::offline_value_range);
    case 1:
        return row.index;
    case 2: {
        int value = 0;
        for (int k = 0; k < 4; ++k)
            if (row.checked[k])
                value |= 1 << k;
        return value;
    }
    case 3: {
        return row.index * 256 + entry_number(row.text, low_byte_range);
    }
    default:
        throw UsageError(tr("该行没有数据编辑框"));
    }
}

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
        throw fail(QString::fromUtf8(e.what()));
    }
    const QString& cmd = row.command->command;
    if (cmd.size() != 1 || cmd[0].unicode() > 127)
        throw fail(tr("命令“%1”不是一个 ASCII 字符").arg(cmd));
    if (row.option->value < 0 || row.option->value > 255)
        throw fail(tr("选项代码 %1 不在 0 到 255 之间").arg(row.option->value));
    if (value < 0 || value > 65535)
        throw fail(tr("数据 %1 不在 0 到 65535 之间").arg(value));
    OfflineCmd step;
    step.number = number;
    step.cmd = cmd;
    step.option = row.option->value;
    step.value = value;
    return step;
}

void OfflineProgramWindow::make_row(const SubCommand& command, const OfflineOption& option,
                                    int value) {
    const int row = table->rowCount();
    table->insertRow(row);
    table->setItem(row, number_column, read_only_item(QString::number(row)));
    auto* commands = new QComboBox;
    commands->setObjectName(QStringLiteral("command_combo"));
    fill_cmd(commands);
    auto* options = new QComboBox;
    options->setObjectName(QStringLiteral("option_combo"));
    table->setCellWidget(row, command_column, make_cell(commands));
    table->setCellWidget(row, option_column, make_cell(options));
    table->setCellWidget(row, data_column, make_cell(nullptr));

    commands->setCurrentIndex(int(&command - offline_config.subcommands.constData()));
    fill_option(row);
    options->setCurrentIndex(int(&option - command.offline_options.constData()));
    fill_data(row, value);
    // Attached last, so filling the selectors above changes nothing else.
    attach_change_handling(row);
}

void OfflineProgramWindow::attach_change_handling(int row) {
    QComboBox* commands = command_combo(row);
    QComboBox* options = option_combo(row);
    connect(commands, &QComboBox::currentIndexChanged, this,
            [this, commands] { on_command_changed(commands); });
    connect(options, &QComboBox::currentIndexChanged, this,
            [this, options] { on_option_changed(options); });
}

int OfflineProgramWindow::row_of_cell_widget(const QWidget* widget, int column) const {
    for (int row = 0; row < table->rowCount(); ++row)
        if (cell_content(table->cellWidget(row, column)) == widget)
            return row;
    return -1;
}

void OfflineProgramWindow::on_command_changed(QComboBox* combo) {
    // The row is looked up at each change: the selector may have moved.
    const int row = row_of_cell_widget(combo, command_column);
    if (row < 0)
        return;
    fill_option(row);
    fill_data(row);
}

void OfflineProgramWindow::on_option_changed(QComboBox* combo) {
    const int row = row_of_cell_widget(combo, option_column);
    if (row >= 0)
        fill_data(row);
}

void OfflineProgramWindow::add_row() {
    ensure_built();
    const SubCommand& command = offline_config.subcommands.first();
    const OfflineOption& option = command.offline_options.first();
    make_row(command, option, option.default_value);
    update_row_numbers();
}

void OfflineProgramWindow::fill_row_by_value(const QString& cmd, int sub_index, int value) {
    ensure_built();
    const SubCommand* command = get_subcommand_by_cmd(cmd);
    const OfflineOption* option = command ? get_option_by_subindex(*command, sub_index) : nullptr;
    if (!option) {
        main_window->log_message(tr("加载命令出错"));
        return;
    }
    make_row(*command, *option, value);
    table->scrollToItem(table->item(table->rowCount() - 1, number_column));
}

void OfflineProgramWindow::remove_row() {
    ensure_built();
    const int row = table->currentRow();
    if (row < 0)
        return;
    table->removeRow(row);
    update_row_numbers();
}

void OfflineProgramWindow::swap_rows(int first, int second) {
    for (const int column : {number_column, range_column, description_column}) {
        QTableWidgetItem* a = table->takeItem(first, column);
        QTableWidgetItem* b = table->takeItem(second, column);
        table->setItem(first, column, b);
        table->setItem(second, column, a);
    }
    for (const int column : {command_column, option_column, data_column}) {
        QWidget* first_cell = table->cellWidget(first, column);
        QWidget* second_cell = table->cellWidget(second, column);
        QWidget* a = take_cell_content(first_cell);
        QWidget* b = take_cell_content(second_cell);
        put_cell_content(first_cell, b);
        put_cell_content(second_cell, a);
    }
}

void OfflineProgramWindow::move_up() {
    ensure_built();
    const int row = table->currentRow();
    if (row <= 0)
        return;
    swap_rows(row, row - 1);
    table->setCurrentCell(row - 1, number_column);
    update_row_numbers();
}

void OfflineProgramWindow::move_down() {
    ensure_built();
    const int row = table->currentRow();
    if (row < 0 || row >= table->rowCount() - 1)
        return;
    swap_rows(row, row + 1);
    table->setCurrentCell(row + 1, number_column);
    update_row_numbers();
}

void OfflineProgramWindow::clear_table() {
    ensure_built();
    table->setRowCount(0);
}

void OfflineProgramWindow::update_row_numbers() {
    ensure_built();
    for (int row = 0; row < table->rowCount(); ++row)
        table->setItem(row, number_column, read_only_item(QString::number(row)));
}
