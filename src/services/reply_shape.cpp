#include "services/reply_shape.h"

#include "services/reply_text.h"

namespace {

// Fields a node puts before its value: the status character.
constexpr int value_field = 1;
// An identification has at least this many fields (product, version, time).
constexpr int identification_fields = 9;

bool is_identification(const QStringList& fields) {
    return fields.size() >= identification_fields;
}

// Field 1 carries the value and nothing but trailing spaces follows it.
bool value_only(const QStringList& fields) {
    if (fields.size() <= value_field)
        return false;
    for (qsizetype i = value_field + 1; i < fields.size(); ++i) {
        if (!fields[i].isEmpty())
            return false;
    }
    return true;
}

} // namespace

bool ReplyShape::fits(const QString& text) const {
    if (text == u"Error")
        return false;
    const QStringList fields = reply_text::fields(text);
    const std::optional<QString> value =
        fields.size() > value_field ? std::optional<QString>(fields[value_field]) : std::nullopt;
    switch (kind_) {
    case Kind::any:
        return true;
    case Kind::identification:
        return is_identification(fields);
    case Kind::acknowledgement:
        // What a node says to a command is its own affair, but never a whole
        // identification or a list of values: those answer other frames.
        return !is_identification(fields) && (fields.size() <= value_field + 1 || value_only(fields)) &&
               !(value && value->contains(u','));
    case Kind::decimal:
        return value_only(fields) && reply_text::parse_decimal(*value).has_value();
    case Kind::hex_word:
        return value_only(fields) && reply_text::parse_hex(*value).has_value();
    case Kind::list: {
        if (!value_only(fields))
            return false;
        const QStringList items = value->split(u',');
        if (items.size() < items_)
            return false;
        for (const QString& item : items) {
            if (!reply_text::parse_decimal(item))
                return false;
        }
        return true;
    }
    }
    return false;
}

QString ReplyShape::describe() const {
    switch (kind_) {
    case Kind::acknowledgement:
        return QStringLiteral("an acknowledgement");
    case Kind::decimal:
        return QStringLiteral("a decimal number");
    case Kind::list:
        return QStringLiteral("a list of at least %1 numbers").arg(items_);
    case Kind::hex_word:
        return QStringLiteral("a hexadecimal word");
    case Kind::identification:
        return QStringLiteral("an identification");
    case Kind::any:
        return QStringLiteral("a reply");
    }
    return QString();
}
