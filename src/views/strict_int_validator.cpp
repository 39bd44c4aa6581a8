#include "views/strict_int_validator.h"

#include <QLineEdit>

StrictIntValidator::StrictIntValidator(value_checks::Range range, QObject* parent)
    : QValidator(parent), range_(range) {}

QValidator::State StrictIntValidator::validate(QString& input, int& pos) const {
    Q_UNUSED(pos);
    const bool may_be_negative = range_.min < 0;
    if (input.isEmpty() || (may_be_negative && input == u"-"))
        return Intermediate;
    if (input.startsWith(u'+'))
        return Invalid;
    if (!may_be_negative && input.startsWith(u'-'))
        return Invalid;
    if (value_checks::parse_integer(input, range_))
        return Acceptable;
    // Digits that only lie outside the range: a lower bound above 1 may
    // still be reached by typing on ("1" on the way to "12" in 10 to 15).
    if (value_checks::parse_integer(input, value_checks::int32_range)) {
        const qint64 value = value_checks::parse_integer(input, value_checks::int32_range).value();
        if (value >= 0 && value < range_.min)
            return Intermediate;
    }
    return Invalid;
}

std::optional<qint64> field_number(const QLineEdit* edit) {
    // A field's sign is a minus or nothing, as the validator lets it be typed.
    if (edit->text().startsWith(u'+'))
        return std::nullopt;
    const auto* strict = qobject_cast<const StrictIntValidator*>(edit->validator());
    return value_checks::parse_integer(edit->text(),
                                       strict ? strict->range() : value_checks::int32_range);
}
