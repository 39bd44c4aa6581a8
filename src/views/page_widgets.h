#pragma once

#include <QString>
#include <Qt>

#include <optional>

class PageTasks;
class QAbstractButton;
class QKeySequence;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QValidator;
class StatusLight;

// The small builders and lookups the parts of the motor page share: widgets
// made the same way everywhere, the captions of the fields, and the one way
// a field's number is taken or refused.
namespace page_widgets {

constexpr Qt::Alignment label_alignment = Qt::AlignRight | Qt::AlignVCenter;
constexpr Qt::Alignment field_alignment = Qt::AlignLeft | Qt::AlignVCenter;
// The widest number a numeric field is sized for.
inline constexpr const char* widest_number = "-1234567";

QString name(const char* object_name);
StatusLight* light(const char* object_name, const QString& accessible_name);
QPushButton* button(const QString& text, const char* object_name);
// An icon button; `accessible_name` says what it does, as it shows no text.
QPushButton* refresh_button(const char* object_name, const QString& accessible_name);
QCheckBox* check_box(const QString& text, const char* object_name, bool checked);
QRadioButton* radio_button(const QString& text, const char* object_name, bool checked);
QLineEdit* numeric_edit(const char* object_name, const QValidator* validator,
                        const QString& text = QString());
// The texts are fixed, so a button's key is a shortcut of its own rather than
// an underlined letter: its tooltip shows the key, and assistive technology
// reads it from the button. A key fires only while its button is visible, so
// pages and tabs never shown together may use the same keys.
void give_key(QAbstractButton* button, const QKeySequence& key);

// A caption without its trailing colon.
QString without_colon(QString caption);
// The caption the user sees beside a field, without its colon; the object
// name only for a field without one.
QString field_caption(const QString& object_name);

// The number in a field, or nothing after refusing the action in the log
// and the status bar; `field` names the field in the refusal.
std::optional<qint64> number(const PageTasks& tasks, const QLineEdit* edit, const QString& field);

} // namespace page_widgets
