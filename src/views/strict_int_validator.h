#pragma once

#include "services/value_checks.h"

#include <QValidator>

// Lets a field hold only what value_checks::parse_integer accepts within
// `range`: an optional minus (where the range has negative values) and ASCII
// digits. Unlike QIntValidator it takes no group separators ("1,000"), no
// plus sign, no spaces and no other digits, in any locale. An empty field
// and a lone minus are allowed while typing; they are refused when sent.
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
