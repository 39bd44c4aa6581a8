#include "services/param_document.h"

#include "services/errors.h"
#include "services/value_checks.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <cmath>

namespace {

struct MotorField {
    const char* name;
    qint64 MotorParam::*member;
    bool required; // the fields a parameter frame needs
};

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

struct GlobalField {
    const char* name;
    int low;
    int high;
};

const GlobalField solenoid_fields[] = {
    {"solenoid1_enable", 0, 1},  {"solenoid1_value", 0, 255}, {"solenoid2_enable", 0, 1},
    {"solenoid2_value", 0, 255}, {"solenoid_dir", 0, 3},
};
const GlobalField global_fields[] = {
    {"exti_enable", 0, 1},
    {"led_enable", 0, 1},
    {"exti_switch", 0, 1},
    {"exti_mode", 0, 3},
};

// A JSON number that is a whole number a double holds exactly.
std::optional<qint64> json_integer(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

class Reader {
public:
    explicit Reader(const QString& source) : source_(source) {}

    [[noreturn]] void fail(const QString& what) const {
        throw FileFormatError(QStringLiteral("%1: %2").arg(source_, what));
    }

    qint64 integer(const QJsonObject& o, const char* name, const QString& where,
                   value_checks::Range range) const {
        const std::optional<qint64> v = json_integer(o.value(QLatin1String(name)));
        if (!v)
            fail(QStringLiteral("%1: \"%2\" must be a whole number").arg(where, name));
        if (!range.contains(*v))
            fail(QStringLiteral("%1: \"%2\" must be %3 to %4")
                     .arg(where, name)
                     .arg(range.min)
                     .arg(range.max));
        return *v;
    }

    MotorParam motor_param(const QJsonValue& value, qsizetype index, QStringList& absent) const {
        const QString where = QStringLiteral("motor_params[%1]").arg(index);
        if (!value.isObject())
            fail(where + QStringLiteral(" is not an object"));
        const QJsonObject o = value.toObject();
        MotorParam p;
        for (const MotorField& f : motor_fields) {
            if (!f.required && !o.contains(QLatin1String(f.name))) {
                absent << QLatin1String(f.name);
                continue;
            }
            const bool axis = f.member == &MotorParam::motor_number;
            p.*f.member = integer(o, f.name, where,
                                  axis ? value_checks::axis_range : value_checks::int32_range);
        }
        return p;
    }

    int bounded(const QJsonObject& o, const GlobalField& f) const {
        return int(integer(o, f.name, QStringLiteral("global_param"), {f.low, f.high}));
    }

    GlobalParam global_param(const QJsonValue& value) const {
        if (!value.isObject())
            fail(QStringLiteral("global_param is not an object"));
        const QJsonObject o = value.toObject();
        GlobalParam g;
        g.exti_enable = bounded(o, global_fields[0]);
        g.led_enable = bounded(o, global_fields[1]);
        g.exti_switch = bounded(o, global_fields[2]);
        g.exti_mode = bounded(o, global_fields[3]);
        // Without valve 1's switch the node gets no solenoid word at all.
        std::optional<int>* solenoid[] = {&g.solenoid1_enable, &g.solenoid1_value,
                                          &g.solenoid2_enable, &g.solenoid2_value, &g.solenoid_dir};
        const QJsonValue enable = o.value(QLatin1String(solenoid_fields[0].name));
        const bool with_solenoids = !enable.isUndefined() && !enable.isNull();
        for (int i = 0; i < 5; ++i) {
            const QJsonValue v = o.value(QLatin1String(solenoid_fields[i].name));
            if (!with_solenoids)
                *solenoid[i] = std::nullopt;
            else if (v.isUndefined() || v.isNull())
                *solenoid[i] = 0;
            else
                *solenoid[i] = bounded(o, solenoid_fields[i]);
        }
        return g;
    }

private:
    QString source_;
};

QJsonObject global_to_json(const GlobalParam& g) {
    QJsonObject o;
    const std::optional<int> solenoid[] = {g.solenoid1_enable, g.solenoid1_value,
                                           g.solenoid2_enable, g.solenoid2_value, g.solenoid_dir};
    for (int i = 0; i < 5; ++i)
        o.insert(QLatin1String(solenoid_fields[i].name),
                 solenoid[i] ? QJsonValue(*solenoid[i]) : QJsonValue(QJsonValue::Null));
    const int plain[] = {g.exti_enable, g.led_enable, g.exti_switch, g.exti_mode};
    for (int i = 0; i < 4; ++i)
        o.insert(QLatin1String(global_fields[i].name), plain[i]);
    return o;
}

} // namespace

QByteArray ParamDocument::to_json() const {
    QJsonArray list;
    for (const MotorParam& p : motor_params) {
        QJsonObject o;
        for (const MotorField& f : motor_fields) {
            if (read_from_node && !reported(p.motor_number, QLatin1String(f.name)))
                continue;
            o.insert(QLatin1String(f.name), p.*f.member);
        }
        list.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("motor_params"), list);
    if (global_param)
        root.insert(QStringLiteral("global_param"), global_to_json(*global_param));
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool ParamDocument::reported(qint64 axis, const QString& name) {
    static const QStringList encoder{"encoder_ratio", "encoder_allow_error", "encoder_position"};
    if (name == u"motor_number" || written_fields().contains(name))
        return true;
    return (axis == 1 || axis == 2) && encoder.contains(name);
}

ParamDocument ParamDocument::from_json(const QByteArray& bytes, const QString& source) {
    const Reader reader(source);
    if (bytes.size() > max_file_bytes)
        reader.fail(QStringLiteral("larger than %1 bytes").arg(max_file_bytes));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (doc.isNull())
        reader.fail(error.errorString());
    if (!doc.isObject())
        reader.fail(QStringLiteral("not a JSON object"));
    const QJsonObject root = doc.object();
    const QJsonValue list = root.value(QStringLiteral("motor_params"));
    if (!list.isArray())
        reader.fail(QStringLiteral("\"motor_params\" must be a list"));
    const QJsonArray entries = list.toArray();
    if (entries.size() > 5)
        reader.fail(QStringLiteral("\"motor_params\" has %1 entries; a node has at most 5 axes")
                        .arg(entries.size()));
    ParamDocument doc_out;
    for (const QJsonValue& v : entries) {
        QStringList absent;
        const MotorParam p = reader.motor_param(v, doc_out.motor_params.size(), absent);
        for (const MotorParam& seen : std::as_const(doc_out.motor_params))
            if (seen.motor_number == p.motor_number)
                reader.fail(QStringLiteral("axis %1 is given twice").arg(p.motor_number));
        doc_out.motor_params << p;
        if (!absent.isEmpty())
            doc_out.absent_fields.insert(p.motor_number, absent);
    }
    const QJsonValue global = root.value(QStringLiteral("global_param"));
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
    const QByteArray bytes = file.read(max_file_bytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileFormatError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    return from_json(bytes, path);
}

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
    static const QStringList fields = [] {
        QStringList names;
        for (const MotorField& f : motor_fields)
            names << QLatin1String(f.name);
        return names;
    }();
    return fields;
}

std::optional<qint64> ParamDocument::field(const MotorParam& p, const QString& name) {
    for (const MotorField& f : motor_fields)
        if (name == QLatin1String(f.name))
            return p.*f.member;
    return std::nullopt;
}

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
    std::sort(axes.begin(), axes.end());
    for (const qint64 axis : axes) {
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
    if (info.isSymLink() && !info.exists())
        throw FileFormatError(
            QStringLiteral("%1: a link to nothing; give the file itself").arg(path));
    // QFileInfo follows links: a link to a regular file is fine.
    if (info.exists() && !info.isFile())
        throw FileFormatError(
            QStringLiteral("%1: not a regular file (a device, pipe or folder)").arg(path));
    const QByteArray bytes = to_json();
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileFormatError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}
