#pragma once

#include "services/value_checks.h"

#include <QValidator>

// Judges a field by what value_checks::parse_integer accepts within `range`:
// an optional minus (where the range has negative values) and ASCII digits.
// Unlike QIntValidator it takes no group separators ("1,000"), no plus sign,
// no spaces and no other digits, in any locale. It never drops a keystroke:
// a field holds exactly what was typed, so that what is sent is what the
// user saw; text that is no such number is refused when sent, and
// mark_number_field shows it before.
class StrictIntValidator : public QValidator {
    Q_OBJECT

public:
    explicit StrictIntValidator(value_checks::Range range, QObject* parent = nullptr);

    State validate(QString& input, int& pos) const override;
    value_checks::Range range() const { return range_; }

private:
    value_checks::Range range_;
};

class QLineEdit;

// The number a field holds, checked against the range of its
// StrictIntValidator (the 32-bit range without one); nothing when the text
// is not such a number.
std::optional<qint64> field_number(const QLineEdit* edit);

// Keeps the field's look up to date with its text: a red frame (the
// "invalid" property, for style sheets) while the text is no number in the
// range of its StrictIntValidator; the range in its tool tip and accessible
// description.
void mark_number_field(QLineEdit* edit);
// "-2147483648 到 2147483647 之间的整数": what a field takes.
QString range_text(value_checks::Range range);
