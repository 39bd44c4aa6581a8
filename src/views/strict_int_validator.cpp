/*
 * Decides whether a line edit's text is an integer within a range, and shows the answer on the
 * field. The validator, the reading of the number and the marking all go through one parsing
 * helper, so they agree on what is valid.
 */
#include "views/strict_int_validator.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QStyle>

namespace {

// A field's number: a minus or no sign, then digits, within `range`.
std::optional<qint64> field_value(QStringView text, value_checks::Range range) {
    if (text.startsWith(u'+'))
        return std::nullopt;
    return value_checks::parse_integer(text, range);
}

} // namespace

StrictIntValidator::StrictIntValidator(value_checks::Range range, QObject* parent)
    : QValidator(parent), range_(range) {}

QValidator::State StrictIntValidator::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    // Never Invalid, the one state on which QLineEdit refuses an edit.
    return field_value(input, range_) ? Acceptable : Intermediate;
}

std::optional<qint64> field_number(const QLineEdit* edit) {
    const auto* strict = qobject_cast<const StrictIntValidator*>(edit->validator());
    return field_value(edit->text(), strict ? strict->range() : value_checks::int32_range);
}

QString range_text(value_checks::Range range) {
    return QCoreApplication::translate("StrictIntValidator", "{min} 到 {max} 之间的整数")
        .replace(QStringLiteral("{min}"), QString::number(range.min))
        .replace(QStringLiteral("{max}"), QString::number(range.max));
}

// Set the validator before calling this: the range in the tool tip is read once, here, while the
// check looks the validator up at each text change.
void mark_number_field(QLineEdit* edit) {
    const auto* strict = qobject_cast<const StrictIntValidator*>(edit->validator());
    const value_checks::Range range = strict ? strict->range() : value_checks::int32_range;
    const QString takes = range_text(range);
    edit->setToolTip(takes);
    edit->setAccessibleDescription(takes);
    const auto show = [edit] {
        // An empty field is not yet wrong: it is refused when sent.
        const bool invalid = !edit->text().isEmpty() && !field_number(edit);
        // An unset property reads as false, so a field that starts out valid or empty is not
        // restyled.
        if (edit->property("invalid").toBool() == invalid)
            return;
        edit->setProperty("invalid", invalid);
        edit->style()->unpolish(edit);
        edit->style()->polish(edit);
    };
    QObject::connect(edit, &QLineEdit::textChanged, edit, show);
    show();
}
