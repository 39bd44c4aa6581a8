/*
 * Reads parameter documents from JSON, writes them back and compares lists of axes. Reading goes
 * through passes whose order matters: the size is bounded, QJsonDocument accepts the syntax,
 * KeyScanner walks the same bytes to find repeated keys and note where keys stand, and Reader then
 * checks values and uses those places to put line numbers in its messages. The motor_fields table
 * ties JSON names to struct members and is shared by reading, writing and comparing. Faults in a
 * document reach the caller as FileFormatError, and no partly filled document is returned.
 */
#include "services/param_document.h"

#include "services/errors.h"
#include "services/value_checks.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Holds a pointer to member, so one loop can read or write any field of a MotorParam by its JSON
// name.
struct MotorField {
    const char* name;
    qint64 MotorParam::*member;
    bool required; // the fields a parameter frame needs
};

// The order here is the order of all_fields(), and so that of the fields in node_differences(). A
// name added here also needs a check in value_checks::motor_param_check, because motor_param()
// dereferences that result directly.
const MotorField motor_fields[] = {
    {"motor_number", &MotorParam::motor_number, true},
    {"work_current_ratio", &MotorParam::work_current_ratio, true},
    {"idle_current_ratio", &MotorParam::idle_current_ratio, true},
    {"microstep", &MotorParam::microstep, true},
    {"motor_position", &MotorParam::motor_position, true},
    {"motor_enable", &MotorParam::motor_enable, false},
    {"start_speed", &MotorParam::start_speed, true},
    {"stop_speed", &MotorParam::stop_speed, true},
    {"max_speed", &MotorParam::max_speed, true},
    {"acceleration", &MotorParam::acceleration, true},
    {"exti_mode", &MotorParam::exti_mode, false},
    {"encoder_ratio", &MotorParam::encoder_ratio, false},
    {"encoder_allow_error", &MotorParam::encoder_allow_error, false},
    {"encoder_position", &MotorParam::encoder_position, false},
    {"retry_times", &MotorParam::retry_times, false},
};

// Valve fields first: they go together, or not at all.
const char* const solenoid_fields[] = {"solenoid1_enable", "solenoid1_value", "solenoid2_enable",
                                       "solenoid2_value", "solenoid_dir"};
// global_to_json() pairs these names by index with an array of values, so a change of order or
// length has to be made in both places, its loop bound included.
const char* const global_fields[] = {"exti_enable", "led_enable", "exti_switch", "exti_mode"};
const char* const root_fields[] = {"motor_params", "global_param"};

// A JSON number that is a whole number a double holds exactly.
std::optional<qint64> json_integer(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // 3.0 passes as 3 and 2.5 does not. Beyond the bound, neighbouring doubles lie more than 1
    // apart, so the number read might not be the one the file wrote.
    if (std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

// A text as a JSON string literal, control characters escaped, so that a
// key holding a NUL or an escape sequence is shown, not acted out.
QString quoted(const QString& text) {
    // A key a megabyte long is named by its start.
    constexpr qsizetype shown_chars = 60;
    QString out = QStringLiteral("\"");
    for (const QChar c : text.left(shown_chars)) {
        // Works on UTF-16 units: a character outside the basic plane shows as two escapes, and the
        // cut at 60 cannot leave half a surrogate pair in the message.
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\')
            out += u'\\' + QString(c);
        else if (u < 0x20 || (u >= 0x7F && u < 0xA0) || c.isSurrogate())
            out += QStringLiteral("\\u%1").arg(int(u), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    // The dots stand before the closing quote, so a cut key can be told from a whole one.
    return out + (text.size() > shown_chars ? QStringLiteral("...\"") : QStringLiteral("\""));
}

// A value as the file wrote it, for "must be ..., not ...".
QString shown(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // 17 digits tell any two doubles apart, at the price of 0.1 showing as
        // 0.10000000000000001.
        return QString::number(v.toDouble(), 'g', 17);
    case QJsonValue::String:
        return quoted(v.toString());
    case QJsonValue::Array:
        return QStringLiteral("a list");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

// Edits (insert, delete, change, swap of neighbours) from `a` to `b`.
qsizetype edit_distance(const QString& a, const QString& b) {
    const qsizetype n = a.size(), m = b.size();
    // d[i][j] is the distance between the first i characters of `a` and the first j of `b`. Row 0
    // and column 0 are pure inserts and deletes. The rows are filled in rising order because a
    // cell reads from one and two rows back.
    QList<QList<qsizetype>> d(n + 1, QList<qsizetype>(m + 1, 0));
    for (qsizetype i = 0; i <= n; ++i)
        d[i][0] = i;
    for (qsizetype j = 0; j <= m; ++j)
        d[0][j] = j;
    for (qsizetype i = 1; i <= n; ++i) {
        for (qsizetype j = 1; j <= m; ++j) {
            const qsizetype cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours counts as one edit: for "ab" and "ba" the line above gives
            // d[2][2] = 2, and this one lowers it to d[0][0] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[n][m];
}

// On a tie the name that comes first in `known` wins, as only a smaller distance replaces the best
// so far. An empty `known` gives an empty string.
QString nearest(const QString& key, const QStringList& known) {
    // A long junk key is compared by its start: the distance table stays small.
    const QString probe = key.left(64);
    QString best;
    qsizetype best_distance = std::numeric_limits<qsizetype>::max();
    for (const QString& name : known) {
        const qsizetype d = edit_distance(probe, name);
        if (d < best_distance) {
            best = name;
            best_distance = d;
        }
    }
    return best;
}

struct Place {
    qsizetype line = 0; // 0: not known
    qsizetype column = 0;
};

// The line and column of a byte offset, the column counted in characters.
Place place_of(const QByteArray& bytes, qsizetype offset) {
    Place p{1, 1};
    // Keeps the loop within the bytes whatever offset the parser reports; an offset at the end
    // gives the place just after the last byte.
    offset = std::clamp<qsizetype>(offset, 0, bytes.size());
    for (qsizetype i = 0; i < offset; ++i) {
        const quint8 b = quint8(bytes[i]);
        if (b == '\n') {
            ++p.line;
            p.column = 1;
        } else if ((b & 0xC0) != 0x80) {
            // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so "é", two
            // bytes long, moves the column by one.
            ++p.column;
        }
    }
    return p;
}

// Where the keys of each object stand, by the object's path: "" for the
// top, "motor_params[0]", "global_param".
struct ObjectPlaces {
    Place start;
    QList<std::pair<QString, Place>> keys; // in file order
    // A key that is not there gets the place of the object itself, so a message about it still
    // points near the fault.
    Place of(const QString& key) const {
        for (const auto& [name, place] : keys)
            if (name == key)
                return place;
        return start;
    }
};
using Places = QHash<QString, ObjectPlaces>;

// QJsonDocument keeps the last of two equal keys without a word and places
// nothing it reads, and it takes raw control characters inside strings.
// This walk over a text it has already accepted finds what it cannot:
// every key with its line, a key given twice in one object, and a control
// character that JSON wants escaped. Keys are compared decoded, so
// "max\u005fspeed" is "max_speed".
class KeyScanner {
public:
    // Keeps a reference, so the bytes must outlive the scanner.
    explicit KeyScanner(const QByteArray& bytes) : bytes_(bytes) {}

    // Carries the place and the text but no file name, which the scanner does not know;
    // from_json() catches it and adds the source.
    struct Failure {
        Place place;
        QString what;
    };

    // Throws Failure.
    Places run() {
        // Text after the top value is not looked at, because QJsonDocument has already refused a
        // document with more behind its end.
        space();
        value(QString());
        // Moves the result out, so a scanner is good for one run.
        return std::move(places_);
    }

private:
    const QByteArray& bytes_;
    qsizetype pos_ = 0;
    Place here_{1, 1};
    Places places_;

    // Reports the current position. A repeated key throws Failure itself, since by then the scan
    // has gone past the place to name.
    [[noreturn]] void fail(const QString& what) const { throw Failure{here_, what}; }

    // Gives NUL at the end of the text, which matches no token, so callers stop or fail there
    // without a bounds test of their own.
    char peek() const { return pos_ < bytes_.size() ? bytes_[pos_] : '\0'; }

    // The one place that moves pos_, which keeps here_ in step with it. The caller makes sure that
    // a byte is left.
    void advance() {
        const quint8 b = quint8(bytes_[pos_++]);
        if (b == '\n') {
            ++here_.line;
            here_.column = 1;
        } else if ((b & 0xC0) != 0x80) {
            ++here_.column;
        }
    }

    void space() {
        while (pos_ < bytes_.size() &&
               (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            advance();
    }

    void expect(char c) {
        if (peek() != c)
            fail(QStringLiteral("'%1' expected").arg(QLatin1Char(c)));
        advance();
    }

    // Expects blanks to be skipped already and stops just behind the value. Recursion goes as deep
    // as the document nests, a depth QJsonDocument has accepted by then. `path` is where the value
    // stands, empty for the top.
    void value(const QString& path) {
        switch (peek()) {
        case '{':
            object(path);
            return;
        case '[':
            list(path);
            return;
        case '"':
            string();
            return;
        default:
            // Numbers and literals: QJsonDocument has checked their form.
            while (pos_ < bytes_.size() &&
                   QByteArrayView("+-.0123456789eEtrufalsn").contains(peek()))
                advance();
        }
    }

    // Only the objects a parameter file is read from are placed; a file of a
    // million small objects costs no more than its keys.
    static bool placed(const QString& path) {
        static const QString axes = QStringLiteral("motor_params[");
        // The size test allows an index of one character: "motor_params[4]" is 13 + 2 long and is
        // placed, "motor_params[12]" and "motor_params[0].x" are not. That is enough for the five
        // entries from_json() accepts.
        return path.isEmpty() || path == u"global_param" ||
               (path.startsWith(axes) && path.size() == axes.size() + 2 && path.endsWith(u']'));
    }

    // Repeated keys are looked for in each object, placed or not; `keep` decides only whether the
    // keys are recorded for later messages.
    void object(const QString& path) {
        const bool keep = placed(path);
        if (keep)
            places_[path] = ObjectPlaces{here_, {}};
        // Belongs to this call, so nested or neighbouring objects may use the same key. The hash
        // keeps the test quick in an object with very many keys.
        QHash<QString, Place> seen;
        expect('{');
        space();
        if (peek() == '}') {
            advance();
            return;
        }
        for (;;) {
            space();
            // Taken before string() moves on, so it is the place of the key's opening quote.
            const Place at = here_;
            const QString key = string();
            if (const auto first = seen.constFind(key); first != seen.constEnd())
                throw Failure{at, QStringLiteral("key %1 given twice in %2 (first on line %3); "
                                                 "each key is given once")
                                      .arg(quoted(key),
                                           path.isEmpty() ? QStringLiteral("the top object") : path)
                                      .arg(first->line)};
            seen.insert(key, at);
            // The entry is looked up again for each key, because value() below may add nested
            // objects to places_, and an insert into a QHash can invalidate a reference held
            // across it.
            if (keep)
                places_[path].keys.append({key, at});
            space();
            expect(':');
            space();
            // A key of the top object is its own path, so the paths come out as "global_param", or
            // with list() adding the index, "motor_params[0]"; deeper keys are joined with a dot.
            value(path.isEmpty() ? key : path + u'.' + key);
            space();
            if (peek() == ',') {
                advance();
                continue;
            }
            expect('}');
            return;
        }
    }

    void list(const QString& path) {
        expect('[');
        space();
        if (peek() == ']') {
            advance();
            return;
        }
        for (int index = 0;; ++index) {
            space();
            value(QStringLiteral("%1[%2]").arg(path).arg(index));
            space();
            if (peek() == ',') {
                advance();
                continue;
            }
            expect(']');
            return;
        }
    }

    QString string() {
        expect('"');
        QString text;
        qsizetype run = pos_; // start of the bytes taken as they are
        // Runs end at a quote or a backslash, both single bytes in UTF-8, so a character of
        // several bytes is not split between two conversions.
        const auto flush = [&] { text += QString::fromUtf8(bytes_.mid(run, pos_ - run)); };
        for (;;) {
            if (pos_ >= bytes_.size())
                fail(QStringLiteral("the string is not closed"));
            // Unsigned on purpose of the test below: as a signed char, a byte from 0x80 up would
            // be negative and pass for a control character.
            const quint8 b = quint8(peek());
            if (b == '"') {
                flush();
                advance();
                return text;
            }
            if (b < 0x20)
                fail(QStringLiteral("a control character (0x%1) inside a string; JSON writes it "
                                    "as \\u%2")
                         .arg(int(b), 2, 16, QLatin1Char('0'))
                         .arg(int(b), 4, 16, QLatin1Char('0')));
            if (b != '\\') {
                advance();
                continue;
            }
            flush();
            advance();
            const char e = peek();
            // peek() gives NUL at the end of the text, and advancing there would read past it.
            if (pos_ < bytes_.size())
                advance();
            switch (e) {
            case 'b':
                text += u'\b';
                break;
            case 'f':
                text += u'\f';
                break;
            case 'n':
                text += u'\n';
                break;
            case 'r':
                text += u'\r';
                break;
            case 't':
                text += u'\t';
                break;
            case 'u': {
                bool ok = false;
                // Four hex digits make one UTF-16 unit: "005f" gives 0x5F, the underscore. The
                // second half of the test below catches a text that ends before the fourth digit.
                const uint unit = QByteArray(bytes_.mid(pos_, 4)).toUInt(&ok, 16);
                if (!ok || pos_ + 4 > bytes_.size())
                    fail(QStringLiteral("a bad \\u escape"));
                for (int i = 0; i < 4; ++i)
                    advance();
                // Surrogate halves are kept as units: two different lone
                // halves are two different keys.
                text += QChar(char16_t(unit));
                break;
            }
            default:
                // What remains are the escapes that stand for themselves: the quote, the backslash
                // and the slash.
                text += QLatin1Char(e);
            }
            // The next run starts behind the escape; otherwise the next flush would add its raw
            // bytes to the text as well.
            run = pos_;
        }
    }
};

QString parse_error_text(const QJsonParseError& error) {
    switch (error.error) {
    case QJsonParseError::UnterminatedObject:
        return QStringLiteral("an object is not closed with '}', or a ',' is missing between "
                              "its members");
    case QJsonParseError::MissingNameSeparator:
        return QStringLiteral("a ':' is missing after a key");
    case QJsonParseError::UnterminatedArray:
        return QStringLiteral("a list is not closed with ']', or a ',' is missing between its "
                              "values");
    case QJsonParseError::MissingValueSeparator:
        return QStringLiteral("a ',' is missing between two values");
    case QJsonParseError::IllegalValue:
        return QStringLiteral("not a JSON value (a number, \"text\", true, false, null, a list "
                              "or an object)");
    case QJsonParseError::TerminationByNumber:
        return QStringLiteral("the text ends inside a number");
    case QJsonParseError::IllegalNumber:
        return QStringLiteral("not a number JSON allows");
    case QJsonParseError::IllegalEscapeSequence:
        return QStringLiteral("a bad escape sequence in a string");
    case QJsonParseError::IllegalUTF8String:
        return QStringLiteral("not UTF-8 text");
    case QJsonParseError::UnterminatedString:
        return QStringLiteral("a string is not closed with '\"'");
    case QJsonParseError::MissingObject:
        return QStringLiteral("a key is missing after a ','");
    case QJsonParseError::GarbageAtEnd:
        return QStringLiteral("more text after the end of the document");
    // Codes not listed, such as too deep nesting, keep Qt's own wording.
    default:
        return error.errorString();
    }
}

// Turns JSON values into checked structs; a method either returns a good value or throws. It keeps
// a reference to the places, which must outlive it, and a copy of the source name for messages.
class Reader {
public:
    Reader(const QString& source, const Places& places) : source_(source), places_(places) {}

    [[noreturn]] void fail(const QString& what) const {
        throw FileFormatError(QStringLiteral("%1: %2").arg(source_, what));
    }
    [[noreturn]] void fail_at(Place place, const QString& what) const {
        if (place.line == 0)
            fail(what);
        // `what` is filled in last, as it may quote text from the file: a "%1" in there would
        // otherwise be taken for a placeholder by a later arg().
        fail(QStringLiteral("line %1: %2").arg(place.line).arg(what));
    }

    Place place(const QString& path, const QString& key) const {
        return places_.value(path).of(key);
    }
    Place start(const QString& path) const { return places_.value(path).start; }

    // Every key of the object at `path` is one of `known`; the first that is
    // not is named with its line and the known key nearest to it.
    void known_keys(const QString& path, const QStringList& known) const {
        // Walks the recorded keys and not the QJsonObject, which sorts its keys, so the fault
        // named is the first in the file. A path that KeyScanner does not place has no recorded
        // keys and would pass unchecked.
        for (const auto& [key, at] : places_.value(path).keys) {
            if (!known.contains(key))
                fail_at(at, QStringLiteral("unknown key %1 in %2; the nearest known key is %3")
                                .arg(quoted(key),
                                     path.isEmpty() ? QStringLiteral("the top object") : path,
                                     quoted(nearest(key, known))));
        }
    }

    // Three tests in order: present, whole number, allowed range. A missing key has no place, so
    // that message points at the start of the object. A null counts as present and fails the
    // second test.
    qint64 integer(const QJsonObject& o, const QString& path, const QString& name,
                   const value_checks::FieldCheck& check) const {
        const QJsonValue v = o.value(name);
        if (v.isUndefined())
            fail_at(start(path), QStringLiteral("%1: %2 is missing").arg(path, quoted(name)));
        const std::optional<qint64> number = json_integer(v);
        if (!number)
            fail_at(place(path, name), QStringLiteral("%1: %2 must be a whole number, not %3")
                                           .arg(path, quoted(name), shown(v)));
        if (!check.allows(*number))
            fail_at(place(path, name),
                    QStringLiteral("%1: %2 must be %3, not %4")
                        .arg(path, quoted(name), check.describe(), QString::number(*number)));
        return *number;
    }

    // `index` is the position in the list, not the axis number. The names of optional fields left
    // out are added to `absent`, so that a comparison can tell them from fields given as 0.
    MotorParam motor_param(const QJsonValue& value, qsizetype index, QStringList& absent) const {
        const QString path = QStringLiteral("motor_params[%1]").arg(index);
        if (!value.isObject())
            fail_at(place(QString(), QStringLiteral("motor_params")),
                    QStringLiteral("%1 is %2, not an object").arg(path, shown(value)));
        // Comes before the search for missing fields: a misspelt "max_sped" is then reported as
        // unknown, with "max_speed" as the nearest key, and not as a missing max_speed.
        known_keys(path, ParamDocument::all_fields());
        const QJsonObject o = value.toObject();
        // A pass of its own, so that a missing required field is reported before a bad value in
        // any other field.
        for (const MotorField& f : motor_fields) {
            if (f.required && !o.contains(QLatin1String(f.name)))
                fail_at(start(path), QStringLiteral("%1: %2 is missing").arg(path, quoted(f.name)));
        }
        MotorParam p;
        for (const MotorField& f : motor_fields) {
            const QString name = QLatin1String(f.name);
            if (!f.required && !o.contains(name)) {
                absent << name;
                continue;
            }
            // The member pointer stores the checked number in its field. Fields skipped above keep
            // the value of a default MotorParam.
            p.*f.member = integer(o, path, name, *value_checks::motor_param_check(name));
        }
        // The page has encoder fields on axes 1 and 2 only; elsewhere a value
        // would silently go nowhere.
        if (p.motor_number > 2) {
            for (const QString& name :
                 {QStringLiteral("encoder_ratio"), QStringLiteral("encoder_allow_error"),
                  QStringLiteral("encoder_position"), QStringLiteral("retry_times")}) {
                if (ParamDocument::field(p, name).value_or(0) != 0)
                    fail_at(place(path, name),
                            QStringLiteral("%1: axis %2 has no encoder; %3 must be 0 or left out")
                                .arg(path)
                                .arg(p.motor_number)
                                .arg(quoted(name)));
            }
        }
        return p;
    }

    GlobalParam global_param(const QJsonValue& value) const {
        const QString path = QStringLiteral("global_param");
        if (!value.isObject())
            fail_at(place(QString(), path),
                    QStringLiteral("\"global_param\" must be an object, not %1").arg(shown(value)));
        QStringList known;
        for (const char* name : solenoid_fields)
            known << QLatin1String(name);
        for (const char* name : global_fields)
            known << QLatin1String(name);
        known_keys(path, known);
        const QJsonObject o = value.toObject();
        // The cast to int relies on the range allowed by the check lying within int.
        const auto bounded = [&](const char* name) {
            const QString key = QLatin1String(name);
            return int(integer(o, path, key, *value_checks::global_param_check(key)));
        };
        GlobalParam g;
        g.exti_enable = bounded("exti_enable");
        g.led_enable = bounded("led_enable");
        g.exti_switch = bounded("exti_switch");
        g.exti_mode = bounded("exti_mode");
        // The valve fields are all given, or all left out (or null) for a
        // node driving motor 5 in their place: the node gets no solenoid word.
        std::optional<int>* solenoid[] = {&g.solenoid1_enable, &g.solenoid1_value,
                                          &g.solenoid2_enable, &g.solenoid2_value, &g.solenoid_dir};
        // Counts the keys that are neither missing nor null. With 0 the group is left out, even if
        // some keys are null and others missing. With 1 to 4 the loop below throws at the first
        // gap: if only solenoid1_enable is given, it stops at solenoid1_value.
        int given = 0;
        for (const char* name : solenoid_fields) {
            const QJsonValue v = o.value(QLatin1String(name));
            given += !v.isUndefined() && !v.isNull();
        }
        for (int i = 0; i < 5; ++i) {
            const QString key = QLatin1String(solenoid_fields[i]);
            const QJsonValue v = o.value(key);
            if (given == 0) {
                *solenoid[i] = std::nullopt;
            } else if (v.isUndefined() || v.isNull()) {
                // A null has a line of its own to point at; a missing key has none, so the start
                // of the object is given.
                fail_at(v.isNull() ? place(path, key) : start(path),
                        QStringLiteral("global_param: %1 is %2; the five solenoid keys are given "
                                       "together, or all null")
                            .arg(quoted(key),
                                 v.isNull() ? QStringLiteral("null") : QStringLiteral("missing")));
            } else {
                *solenoid[i] = bounded(solenoid_fields[i]);
            }
        }
        return g;
    }

private:
    QString source_;
    const Places& places_;
};

QJsonObject global_to_json(const GlobalParam& g) {
    QJsonObject o;
    // In the order of solenoid_fields, as names and values are paired by index.
    const std::optional<int> solenoid[] = {g.solenoid1_enable, g.solenoid1_value,
                                           g.solenoid2_enable, g.solenoid2_value, g.solenoid_dir};
    // An empty value is written as null instead of dropping the key; global_param() reads five
    // nulls back as no solenoid settings.
    for (int i = 0; i < 5; ++i)
        o.insert(QLatin1String(solenoid_fields[i]),
                 solenoid[i] ? QJsonValue(*solenoid[i]) : QJsonValue(QJsonValue::Null));
    const int plain[] = {g.exti_enable, g.led_enable, g.exti_switch, g.exti_mode};
    for (int i = 0; i < 4; ++i)
        o.insert(QLatin1String(global_fields[i]), plain[i]);
    return o;
}

} // namespace

// QJsonObject sorts its keys, so the order of motor_fields does not show in the text.
QByteArray ParamDocument::to_json() const {
    QJsonArray list;
    for (const MotorParam& p : motor_params) {
        QJsonObject o;
        for (const MotorField& f : motor_fields) {
            // For a document read from a node, fields that the node does not report are left out,
            // so that a default is not written as if it had been read.
            if (read_from_node && !reported(p.motor_number, QLatin1String(f.name)))
                continue;
            o.insert(QLatin1String(f.name), p.*f.member);
        }
        list.append(o);
    }
    QJsonObject root;
    // Controller settings alone: no axis list, as a reader wants it.
    if (!list.isEmpty() || !global_param)
        root.insert(QStringLiteral("motor_params"), list);
    if (global_param)
        root.insert(QStringLiteral("global_param"), global_to_json(*global_param));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// True for a field whose value a node gives back for this axis. motor_enable, exti_mode and
// retry_times are in neither list and so count as not reported on any axis.
bool ParamDocument::reported(qint64 axis, const QString& name) {
    // Not the list of encoder_fields(): encoder_position is in this one and retry_times is not.
    static const QStringList encoder{"encoder_ratio", "encoder_allow_error", "encoder_position"};
    if (name == u"motor_number" || written_fields().contains(name))
        return true;
    return (axis == 1 || axis == 2) && encoder.contains(name);
}

ParamDocument ParamDocument::from_json(const QByteArray& bytes, const QString& source) {
    // The readers used before the scan is done have no places to look up; their messages carry a
    // line of their own or none.
    const Places none;
    // Tested before parsing, so the cost of the passes below is bounded.
    if (bytes.size() > max_file_bytes)
        Reader(source, none).fail(QStringLiteral("larger than %1 bytes").arg(max_file_bytes));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (doc.isNull()) {
        // The parser gives a byte offset; place_of() turns it into a line and a column counted in
        // characters.
        const Place at = place_of(bytes, error.offset);
        Reader(source, none)
            .fail(QStringLiteral("line %1, column %2: %3")
                      .arg(at.line)
                      .arg(at.column)
                      .arg(parse_error_text(error)));
    }
    // Declared ahead of the reader, which refers to it until the end of the function.
    Places places;
    try {
        places = KeyScanner(bytes).run();
    } catch (const KeyScanner::Failure& f) {
        Reader(source, none)
            .fail(QStringLiteral("line %1, column %2: %3")
                      .arg(f.place.line)
                      .arg(f.place.column)
                      .arg(f.what));
    }
    const Reader reader(source, places);
    if (!doc.isObject())
        reader.fail(QStringLiteral("not a parameter file: the top is not an object "
                                   "{\"motor_params\": [...]}"));
    QStringList root_keys;
    for (const char* name : root_fields)
        root_keys << QLatin1String(name);
    // Unknown keys come before missing ones here too, so a misspelt "motor_params" is named as
    // such.
    reader.known_keys(QString(), root_keys);
    const QJsonObject root = doc.object();
    const QJsonValue list = root.value(QStringLiteral("motor_params"));
    const QJsonValue global = root.value(QStringLiteral("global_param"));
    ParamDocument doc_out;
    // Controller settings alone leave the axis list out; an empty list
    // would only claim that something was written.
    if (list.isUndefined() && (global.isUndefined() || global.isNull()))
        reader.fail(QStringLiteral("\"motor_params\" is missing"));
    // global_param is known to be present and not null here. A "motor_params" given as null is not
    // undefined, so it goes on and is refused as not being a list.
    if (list.isUndefined()) {
        doc_out.global_param = reader.global_param(global);
        return doc_out;
    }
    const Place list_at = reader.place(QString(), QStringLiteral("motor_params"));
    if (!list.isArray())
        reader.fail_at(list_at,
                       QStringLiteral("\"motor_params\" must be a list, not %1").arg(shown(list)));
    const QJsonArray entries = list.toArray();
    if (entries.isEmpty())
        reader.fail_at(list_at, QStringLiteral("\"motor_params\" is empty: no axis to write (a "
                                               "file of controller settings alone leaves it "
                                               "out)"));
    // Tested before the loop, which keeps the indexes at one digit, as KeyScanner needs to have
    // recorded the places of each entry.
    if (entries.size() > 5)
        reader.fail_at(list_at,
                       QStringLiteral("\"motor_params\" has %1 entries; a node has at most 5 axes")
                           .arg(entries.size()));
    for (const QJsonValue& v : entries) {
        QStringList absent;
        // Equals the entry's index in the JSON list, because each entry before it was either
        // appended or ended the reading.
        const qsizetype index = doc_out.motor_params.size();
        const MotorParam p = reader.motor_param(v, index, absent);
        // Axes may come in any order but each once. The check needs p.motor_number and so follows
        // motor_param(), and with five entries at most the plain search is cheap.
        for (qsizetype i = 0; i < index; ++i) {
            if (doc_out.motor_params[i].motor_number == p.motor_number)
                reader.fail_at(reader.start(QStringLiteral("motor_params[%1]").arg(index)),
                               QStringLiteral("motor_params[%1]: axis %2 is given twice (first "
                                              "in motor_params[%3])")
                                   .arg(index)
                                   .arg(p.motor_number)
                                   .arg(i));
        }
        doc_out.motor_params << p;
        // Keyed by axis number, not by list index, as node_differences() looks it up by axis. An
        // axis with nothing left out gets no entry.
        if (!absent.isEmpty())
            doc_out.absent_fields.insert(p.motor_number, absent);
    }
    // Beside an axis list, a null global_param counts as left out.
    if (!global.isUndefined() && !global.isNull())
        doc_out.global_param = reader.global_param(global);
    return doc_out;
}

ParamDocument ParamDocument::read_file(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        throw FileFormatError(QStringLiteral("%1: no such file").arg(path));
    // QFileInfo follows links: a link to a regular file is fine, a link to
    // /dev/zero is not.
    if (!info.isFile())
        throw FileFormatError(QStringLiteral("%1: not a regular file").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileFormatError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    // One byte over the limit is enough for from_json() to see that the file is too large; reading
    // just the limit would cut it off unnoticed.
    const QByteArray bytes = file.read(max_file_bytes + 1);
    // A failed read can return few bytes or none, which would otherwise be reported as a JSON
    // fault.
    if (file.error() != QFileDevice::NoError)
        throw FileFormatError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return from_json(bytes, path);
}

// reported() also uses this list, so a field added here counts as given back by the node on every
// axis.
const QStringList& ParamDocument::written_fields() {
    static const QStringList fields{"work_current_ratio", "idle_current_ratio", "microstep",
                                    "start_speed",        "stop_speed",         "acceleration",
                                    "max_speed",          "motor_position"};
    return fields;
}

const QStringList& ParamDocument::encoder_fields() {
    static const QStringList fields{"encoder_ratio", "encoder_allow_error", "retry_times"};
    return fields;
}

const QStringList& ParamDocument::all_fields() {
    // Filled from motor_fields on the first call; later calls return a reference to the same list.
    static const QStringList fields = [] {
        QStringList names;
        for (const MotorField& f : motor_fields)
            names << QLatin1String(f.name);
        return names;
    }();
    return fields;
}

// Empty means that no field has this name. A field the file left out still gives the value held in
// the struct, so callers need absent_fields to tell the two apart.
std::optional<qint64> ParamDocument::field(const MotorParam& p, const QString& name) {
    for (const MotorField& f : motor_fields)
        if (name == QLatin1String(f.name))
            return p.*f.member;
    return std::nullopt;
}

// Goes one way: axes found but not expected are passed over. A missing axis gives a single entry
// with an empty field name and no found value, which is the mark diff() tests for. Names that are
// not motor fields are skipped without a word.
QList<ParamDocument::Difference> ParamDocument::differences(const QList<MotorParam>& expected,
                                                            const QList<MotorParam>& found,
                                                            const QStringList& fields) {
    QList<Difference> out;
    for (const MotorParam& want : expected) {
        const auto have = std::find_if(found.begin(), found.end(), [&](const MotorParam& p) {
            return p.motor_number == want.motor_number;
        });
        if (have == found.end()) {
            out.append({want.motor_number, QString(), want.motor_number, std::nullopt});
            continue;
        }
        for (const QString& name : fields) {
            const std::optional<qint64> a = field(want, name);
            const std::optional<qint64> b = field(*have, name);
            if (a && b && *a != *b)
                out.append({want.motor_number, name, a, b});
        }
    }
    return out;
}

// Goes both ways, unlike differences(). With axes 2 and 1 in the file and 1 and 3 on the node,
// axis 1 is compared field by field, 2 is listed with no found value and 3 with no expected one.
QList<ParamDocument::Difference>
ParamDocument::node_differences(const QList<MotorParam>& file, const QList<MotorParam>& node,
                                const QMap<qint64, QStringList>& file_absent) {
    QList<Difference> out;
    QList<qint64> axes;
    for (const MotorParam& p : file)
        axes << p.motor_number;
    for (const MotorParam& p : node) {
        if (!axes.contains(p.motor_number))
            axes << p.motor_number;
    }
    // Gives the result in axis order, whatever the order of the two lists.
    std::sort(axes.begin(), axes.end());
    for (const qint64 axis : axes) {
        // The list is passed by reference, so that the iterator returned can be compared with
        // file.end() or node.end().
        const auto on = [axis](const QList<MotorParam>& side) {
            return std::find_if(side.begin(), side.end(),
                                [axis](const MotorParam& p) { return p.motor_number == axis; });
        };
        const auto in_file = on(file);
        const auto in_node = on(node);
        if (in_file == file.end() || in_node == node.end()) {
            out.append({axis, QString(),
                        in_file == file.end() ? std::nullopt : std::optional<qint64>(axis),
                        in_node == node.end() ? std::nullopt : std::optional<qint64>(axis)});
            continue;
        }
        // Compares what both sides really have: fields the node reports for this axis, less those
        // the file left out, whose defaults would show up as false differences.
        QStringList fields;
        for (const QString& name : all_fields()) {
            if (name != u"motor_number" && reported(axis, name) &&
                !file_absent.value(axis).contains(name))
                fields << name;
        }
        out << differences({*in_file}, {*in_node}, fields);
    }
    return out;
}

QStringList ParamDocument::diff(const QList<MotorParam>& expected, const QList<MotorParam>& found,
                                const QStringList& fields) {
    QStringList lines;
    for (const Difference& d : differences(expected, found, fields)) {
        // With a field name, differences() has set both values, so the dereferences below hold;
        // without one the found value is empty.
        if (d.field.isEmpty())
            lines << QStringLiteral("axis %1: not reported").arg(d.axis);
        else
            lines << QStringLiteral("axis %1 %2: %3 expected, %4 found")
                         .arg(d.axis)
                         .arg(d.field)
                         .arg(*d.expected)
                         .arg(*d.found);
    }
    return lines;
}

void ParamDocument::save(const QString& path) const {
    const QFileInfo info(path);
    // exists() follows the link and isSymLink() does not, so together they pick out a link whose
    // target is gone.
    if (info.isSymLink() && !info.exists())
        throw FileFormatError(
            QStringLiteral("%1: a link to nothing; give the file itself").arg(path));
    // QFileInfo follows links: a link to a regular file is fine.
    if (info.exists() && !info.isFile())
        throw FileFormatError(
            QStringLiteral("%1: not a regular file (a device, pipe or folder)").arg(path));
    const QByteArray bytes = to_json();
    // QSaveFile writes to a temporary file and puts it in place at commit(), so a failure leaves
    // the old file as it was.
    QSaveFile file(path);
    // The order counts: after a failed open or a short write commit() is not reached, and the
    // temporary file is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileFormatError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}
