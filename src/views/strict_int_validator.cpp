#include "views/strict_int_validator.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QStyle>

StrictIntValidator::StrictIntValidator(value_checks::Range range, QObject* parent)
    : QValidator(parent), range_(range) {}

QValidator::State StrictIntValidator::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    if (input.startsWith(u'+'))
        return Intermediate;
    return value_checks::parse_integer(input, range_) ? Acceptable : Intermediate;
}

std::optional<qint64> field_number(const QLineEdit* edit) {
    // A field's sign is a minus or nothing, as the validator lets it be typed.
    if (edit->text().startsWith(u'+'))
        return std::nullopt;
    const auto* strict = qobject_cast<const StrictIntValidator*>(edit->validator());
    return value_checks::parse_integer(edit->text(),
                                       strict ? strict->range() : value_checks::int32_range);
}

QString range_text(value_checks::Range range) {
    return QCoreApplication::translate("StrictIntValidator", "{min} 到 {max} 之间的整数")
        .replace(QStringLiteral("{min}"), QString::number(range.min))
        .replace(QStringLiteral("{max}"), QString::number(range.max));
}

void mark_number_field(QLineEdit* edit) {
    const auto* strict = qobject_cast<const StrictIntValidator*>(edit->validator());
    const value_checks::Range range = strict ? strict->range() : value_checks::int32_range;
    const QString takes = range_text(range);
    edit->setToolTip(takes);
    edit->setAccessibleDescription(takes);
    const auto show = [edit] {
        // An empty field is not yet wrong: it is refused when sent.
        const bool invalid = !edit->text().isEmpty() && !field_number(edit);
        if (edit->property("invalid").toBool() == invalid)
            return;
        edit->setProperty("invalid", invalid);
        edit->style()->unpolish(edit);
        edit->style()->polish(edit);
    };
    QObject::connect(edit, &QLineEdit::textChanged, edit, show);
    show();
}
