/*
 * Builds the editors for the command, option and data cells of the program table and carries
 * values between them and ProgramTableModel. EditorContent is the form in between: it is filled
 * from a raw value or from the model's roles, show_content puts it into the widgets and
 * content_of_editor reads it back. A data editor carries its value type as a property, by which
 * setModelData picks the roles to write. Edits are committed as they happen, not when the editor
 * closes, so code that fills an editor must do so without setting off its change signals.
 */
#include "views/program_item_delegate.h"

#include "services/value_checks.h"
#include "views/program_table_model.h"
#include "views/strict_int_validator.h"
#include "views/text_fit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLineEdit>
#include <QSignalBlocker>

namespace {

// Texts go through translation in the offline page's context: the table is
// part of that page.

const char* const number_entry_style = R"(
QLineEdit { background-color: #F0F0F0; border: 2px solid #CCCCCC; border-radius: 5px; padding: 2px; }
QLineEdit:focus { border: 2px solid #4CAF50; }
QLineEdit[invalid="true"] { border: 2px solid #C62828; }
)";

// The property that tells a data editor's value type.
const char* const value_type_property = "value_type";

// The number entries of a type 3 editor hold only the low byte.
constexpr value_checks::Range low_byte_range{0, 255};

// `widest`: the widest value the entry is sized for.
QLineEdit* number_entry(const QString& text, value_checks::Range range, const QString& widest) {
    auto* entry = new QLineEdit(text);
    entry->setObjectName(QStringLiteral("number_entry"));
    entry->setAccessibleName(QCoreApplication::translate("OfflineProgramWindow", "数据"));
    // The validator restrains typing only; text set by code, as in show_content, is not checked by
    // it.
    entry->setValidator(new StrictIntValidator(range, entry));
    mark_number_field(entry);
    entry->setStyleSheet(QString::fromLatin1(number_entry_style));
    fit_line_edit(entry, widest);
    return entry;
}

// Item k stands for axis k, so the current index is itself the axis value, 0 to 3. Any other value
// shows an empty selection instead of a wrong axis.
QComboBox* axis_combo(int axis) {
    auto* combo = new QComboBox;
    combo->setObjectName(QStringLiteral("axis_combo"));
    combo->setAccessibleName(QCoreApplication::translate("OfflineProgramWindow", "轴"));
    for (int k = 0; k < 4; ++k)
        combo->addItem(ProgramTableModel::axis_name(k));
    combo->setCurrentIndex(axis >= 0 && axis <= 3 ? axis : -1);
    return combo;
}

// A selector of catalogue names; each entry's tooltip is its own text.
QComboBox* name_combo(const char* object_name, const QString& accessible_name,
                      const QStringList& names) {
    // The names must stay in the order given: the cell is read and written by index, which also
    // keeps two equal names apart.
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(object_name));
    combo->setAccessibleName(accessible_name);
    for (const QString& name : names) {
        combo->addItem(name);
        combo->setItemData(combo->count() - 1, name, Qt::ToolTipRole);
    }
    return combo;
}

// The content of a data editor, whatever its type holds of it.
struct EditorContent {
    // The text is kept as typed, so it may be empty or half finished. An axis of -1 means none is
    // chosen, and bit k of axes stands for axis k. Fields an editor has no widget for keep these
    // defaults.
    QString text;
    int axis = -1;
    int axes = 0;
};

// Splits a raw value by type: 0 is a plain number, 1 an axis, 2 a set of axes in the low four
// bits, 3 an axis above a low byte. An unknown type gives the empty content.
EditorContent content_of_value(int value_type, int value) {
    EditorContent content;
    switch (value_type) {
    case 0:
        content.text = QString::number(value);
        break;
    case 1:
        content.axis = value;
        break;
    case 2:
        // A value of 5 (binary 101) means axes 0 and 2; higher bits are ignored.
        content.axes = value & 15;
        break;
    case 3:
        // For example 517, which is 2 * 256 + 5, gives axis 2 and the text "5".
        content.axis = value >> 8;
        content.text = QString::number(value & 255);
        break;
    default:
        break;
    }
    return content;
}

// Serves single widgets and composite editors alike: the editor itself is tried first, then its
// children. A part the editor lacks comes back null and is skipped, so the caller need not know
// the type.
void show_content(QWidget* editor, const EditorContent& content) {
    const auto set_text = [&](QLineEdit* entry) {
        // Unchanged text keeps the cursor where the user left it.
        if (entry && entry->text() != content.text) {
            // Without the blocker, textChanged would commit the text straight back to the model it
            // has just come from. The same holds for the axis selector and the check boxes below.
            const QSignalBlocker blocker(entry);
            entry->setText(content.text);
        }
    };
    const auto set_axis = [&](QComboBox* axis) {
        const int shown = content.axis >= 0 && content.axis <= 3 ? content.axis : -1;
        if (axis && axis->currentIndex() != shown) {
            const QSignalBlocker blocker(axis);
            axis->setCurrentIndex(shown);
        }
    };
    if (auto* entry = qobject_cast<QLineEdit*>(editor))
        set_text(entry);
    else
        set_text(editor->findChild<QLineEdit*>());
    if (auto* axis = qobject_cast<QComboBox*>(editor))
        set_axis(axis);
    else
        set_axis(editor->findChild<QComboBox*>());
    for (int k = 0; k < 4; ++k) {
        // The boxes are found by object name, numbered from 1, while the bits count from 0. The
        // names must match those given in get_table_item_by_value_type.
        if (auto* box = editor->findChild<QCheckBox*>(QStringLiteral("axis_check_%1").arg(k + 1))) {
            const QSignalBlocker blocker(box);
            box->setChecked((content.axes >> k) & 1);
        }
    }
}

// The reverse of show_content, with the same search in the editor and then its children.
EditorContent content_of_editor(const QWidget* editor) {
    EditorContent content;
    if (const auto* entry = qobject_cast<const QLineEdit*>(editor))
        content.text = entry->text();
    else if (const auto* entry = editor->findChild<QLineEdit*>())
        content.text = entry->text();
    if (const auto* axis = qobject_cast<const QComboBox*>(editor))
        content.axis = axis->currentIndex();
    else if (const auto* axis = editor->findChild<QComboBox*>())
        content.axis = axis->currentIndex();
    // Boxes 1 and 3 ticked give 1 + 4 = 5.
    for (int k = 0; k < 4; ++k)
        if (const auto* box =
                editor->findChild<QCheckBox*>(QStringLiteral("axis_check_%1").arg(k + 1)))
            if (box->isChecked())
                content.axes |= 1 << k;
    return content;
}

} // namespace

// Returns an editor without a parent, which the caller must place or delete, or null for an
// unknown type. Nothing is connected yet, so an editor taken from here directly commits nothing.
QWidget* ProgramItemDelegate::get_table_item_by_value_type(int value_type, int value) {
    const EditorContent content = content_of_value(value_type, value);
    QWidget* editor = nullptr;
    switch (value_type) {
    case 0:
        editor =
            number_entry(content.text, value_checks::offline_value_range, QStringLiteral("65535"));
        break;
    case 1:
        editor = axis_combo(content.axis);
        break;
    case 2: {
        editor = new QWidget;
        auto* grid = new QGridLayout(editor);
        grid->setContentsMargins(0, 0, 0, 0);
        for (int k = 0; k < 4; ++k) {
            auto* box = new QCheckBox(ProgramTableModel::axis_name(k));
            box->setObjectName(QStringLiteral("axis_check_%1").arg(k + 1));
            box->setChecked((content.axes >> k) & 1);
            // Two rows of two: four in a row leave no room for the description.
            grid->addWidget(box, k / 2, k % 2);
        }
        // The container itself has nothing to type into, so focus given to it goes on to a check
        // box. The search works only after addWidget has made the boxes children of the container.
        editor->setFocusProxy(editor->findChild<QCheckBox*>());
        break;
    }
    case 3: {
        editor = new QWidget;
        auto* grid = new QGridLayout(editor);
        grid->setContentsMargins(0, 0, 0, 0);
        QComboBox* axis = axis_combo(content.axis);
        // 50 px, or what its entries need.
        axis->setFixedWidth(qMax(50, axis->sizeHint().width()));
        grid->addWidget(axis, 0, 0);
        // Only the low byte is the number: more would change the axis.
        grid->setHorizontalSpacing(2);
        grid->addWidget(number_entry(content.text, low_byte_range, QStringLiteral("255")), 0, 1);
        editor->setFocusProxy(axis);
        break;
    }
    default:
        return nullptr;
    }
    // setModelData depends on this: a missing property would read as 0 and the editor would be
    // taken for a plain number.
    editor->setProperty(value_type_property, value_type);
    // Over the cell's painted text, which must not show through.
    editor->setAutoFillBackground(true);
    return editor;
}

QWidget* ProgramItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                           const QModelIndex& index) const {
    // The index must come straight from a ProgramTableModel; with a proxy model in between the
    // cast fails and the cell gets no editor.
    const auto* model = qobject_cast<const ProgramTableModel*>(index.model());
    if (!model)
        return nullptr;
    const OfflineConfig& config = model->config();
    QWidget* editor = nullptr;
    switch (index.column()) {
    case ProgramTableModel::command_column: {
        QStringList names;
        // Listed in catalogue order, so that the position in the selector is the index into
        // subcommands.
        for (const SubCommand& command : config.subcommands)
            names << command.command_name;
        editor = name_combo("command_combo",
                            QCoreApplication::translate("OfflineProgramWindow", "命令"), names);
        break;
    }
    case ProgramTableModel::option_column: {
        // The options depend on the row's command; a negative index would reach outside the
        // catalogue, so such a row gets no option editor.
        const int command = model->command_of(index.row());
        if (command < 0)
            return nullptr;
        QStringList names;
        for (const OfflineOption& option : config.subcommands[command].offline_options)
            names << option.name;
        editor = name_combo("option_combo",
                            QCoreApplication::translate("OfflineProgramWindow", "选项"), names);
        break;
    }
    case ProgramTableModel::data_column:
        // The 0 is only a placeholder, replaced by setEditorData below.
        editor =
            get_table_item_by_value_type(index.data(ProgramTableModel::value_type_role).toInt(), 0);
        break;
    default:
        return nullptr;
    }
    if (!editor)
        return nullptr;
    editor->setParent(parent);
    // Fill first, connect second: showing the present value must not count as an edit. For later
    // refreshes the signal blockers keep to the same rule.
    setEditorData(editor, index);
    commit_on_change(editor);
    return editor;
}

// Each change emits commitData at once and leaves the editor open. The const_cast is needed
// because createEditor is const while the signal is not. With the editor as context object, the
// connections end when it is destroyed, so the lambda cannot run on a dead editor.
void ProgramItemDelegate::commit_on_change(QWidget* editor) const {
    auto* self = const_cast<ProgramItemDelegate*>(this);
    const auto commit = [self, editor] { emit self->commitData(editor); };
    // findChildren leaves out the editor itself, so an editor that is a bare selector or entry has
    // to be added by hand.
    QList<QComboBox*> combos = editor->findChildren<QComboBox*>();
    if (auto* combo = qobject_cast<QComboBox*>(editor))
        combos << combo;
    for (QComboBox* combo : combos)
        connect(combo, &QComboBox::currentIndexChanged, editor, commit);
    QList<QLineEdit*> entries = editor->findChildren<QLineEdit*>();
    if (auto* entry = qobject_cast<QLineEdit*>(editor))
        entries << entry;
    // Fires on every keystroke, so the model also receives the texts passed through on the way:
    // typing 120 commits "1", "12" and "120".
    for (QLineEdit* entry : entries)
        connect(entry, &QLineEdit::textChanged, editor, commit);
    for (QCheckBox* box : editor->findChildren<QCheckBox*>())
        connect(box, &QCheckBox::toggled, editor, commit);
}

void ProgramItemDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    if (index.column() != ProgramTableModel::data_column) {
        auto* combo = qobject_cast<QComboBox*>(editor);
        // Filling a selector makes its first entry current. If the model gives -1, the index set
        // here clears that, so an unset cell does not look like the first name.
        const int current = index.data(Qt::EditRole).toInt();
        if (combo && combo->currentIndex() != current) {
            const QSignalBlocker blocker(combo);
            combo->setCurrentIndex(current);
        }
        return;
    }
    // All three roles are read whatever the type; show_content uses those the editor has widgets
    // for.
    EditorContent content;
    content.text = index.data(ProgramTableModel::entry_text_role).toString();
    content.axis = index.data(ProgramTableModel::axis_role).toInt();
    content.axes = index.data(ProgramTableModel::axis_set_role).toInt();
    show_content(editor, content);
}

void ProgramItemDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                       const QModelIndex& index) const {
    if (index.column() != ProgramTableModel::data_column) {
        // With nothing selected the cell keeps its value.
        if (auto* combo = qobject_cast<QComboBox*>(editor); combo && combo->currentIndex() >= 0)
            model->setData(index, combo->currentIndex(), Qt::EditRole);
        return;
    }
    const EditorContent content = content_of_editor(editor);
    switch (editor->property(value_type_property).toInt()) {
    case 0:
        model->setData(index, content.text, ProgramTableModel::entry_text_role);
        break;
    case 1:
        // Unlike the name columns, an empty selection is passed on here, as -1.
        model->setData(index, content.axis, ProgramTableModel::axis_role);
        break;
    case 2:
        model->setData(index, content.axes, ProgramTableModel::axis_set_role);
        break;
    case 3:
        // Axis and number go to the model apart, without being packed into one value here. Both
        // were read before the first write, so if that write makes the view refresh the editor,
        // the text written second is still the user's.
        model->setData(index, content.axis, ProgramTableModel::axis_role);
        model->setData(index, content.text, ProgramTableModel::entry_text_role);
        break;
    default:
        break;
    }
}

void ProgramItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                               const QModelIndex&) const {
    // The whole cell, as the widths of the columns are measured for it.
    editor->setGeometry(option.rect);
}
