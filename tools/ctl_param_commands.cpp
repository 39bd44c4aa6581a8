// kvx208ctl commands that read, write and store the parameters of one node.
#include "ctl_context.h"

#include "services/errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

struct MotorField {
    const char* name;
    qint64 MotorParam::*member;
    bool required; // the fields the node is sent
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

QJsonObject motor_param_to_json(const MotorParam& p) {
    QJsonObject o;
    for (const MotorField& f : motor_fields)
        o.insert(QLatin1String(f.name), p.*f.member);
    return o;
}

// A JSON number that is a whole number a double holds exactly.
std::optional<qint64> json_integer(const QJsonValue& v) {
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    if (std::trunc(d) != d || std::fabs(d) > 9007199254740992.0)
        return std::nullopt;
    return qint64(d);
}

class JsonReader {
public:
    explicit JsonReader(QString file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const QString& what) const {
        throw FileFormatError(QStringLiteral("%1: %2").arg(file_, what));
    }

    qint64 integer(const QJsonObject& o, const char* name, const QString& where) const {
        const std::optional<qint64> v = json_integer(o.value(QLatin1String(name)));
        if (!v)
            fail(QStringLiteral("%1: \"%2\" must be a whole number").arg(where, name));
        return *v;
    }

    int bounded(const QJsonObject& o, const GlobalField& f) const {
        const qint64 v = integer(o, f.name, QStringLiteral("global_param"));
        if (v < f.low || v > f.high)
            fail(QStringLiteral("global_param: \"%1\" must be %2 to %3")
                     .arg(f.name)
                     .arg(f.low)
                     .arg(f.high));
        return int(v);
    }

    MotorParam motor_param(const QJsonValue& value, qsizetype index) const {
        const QString where = QStringLiteral("motor_params[%1]").arg(index);
        if (!value.isObject())
            fail(where + QStringLiteral(" is not an object"));
        const QJsonObject o = value.toObject();
        MotorParam p;
        for (const MotorField& f : motor_fields) {
            if (!f.required && !o.contains(QLatin1String(f.name)))
                continue;
            p.*f.member = integer(o, f.name, where);
        }
        if (p.motor_number < 1 || p.motor_number > 5)
            fail(where + QStringLiteral(": \"motor_number\" must be 1 to 5"));
        return p;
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
    QString file_;
};

int run_params(CtlContext& ctx, const QStringList& given) {
    QStringList args = given;
    const bool json = args.removeAll(QStringLiteral("--json")) > 0;
    if (args.size() != 1)
        throw CtlUsageError("params takes one node address and optionally --json");
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    const QList<MotorParam> params = ctx.service().read_all_param(node);
    if (json) {
        QJsonArray list;
        for (const MotorParam& p : params)
            list.append(motor_param_to_json(p));
        QJsonObject doc;
        doc.insert(QStringLiteral("motor_params"), list);
        ctx.out(QString::fromUtf8(QJsonDocument(doc).toJson(QJsonDocument::Indented)).trimmed());
        return 0;
    }
    const QStringList headers{"axis", "work", "idle", "microstep", "position",  "start",
                              "stop", "max",  "acc",  "enc.ratio", "enc.error", "enc.pos"};
    QString line;
    for (const QString& h : headers)
        line += QStringLiteral("%1").arg(h, 10);
    ctx.out(line);
    for (const MotorParam& p : params) {
        line.clear();
        const qint64 values[] = {p.motor_number,  p.work_current_ratio,  p.idle_current_ratio,
                                 p.microstep,     p.motor_position,      p.start_speed,
                                 p.stop_speed,    p.max_speed,           p.acceleration,
                                 p.encoder_ratio, p.encoder_allow_error, p.encoder_position};
        for (int i = 0; i < int(std::size(values)); ++i) {
            // Axes 3 to 5 have no encoder.
            const bool blank = i >= 9 && p.motor_number > 2;
            line += QStringLiteral("%1").arg(
                blank ? QStringLiteral("-") : QString::number(values[i]), 10);
        }
        ctx.out(line);
    }
    return 0;
}

int run_write_params(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2)
        throw CtlUsageError("write-params takes a node address and a JSON file");
    const QString address = CtlContext::parse_address(args[0]);
    const QString path = args[1];
    const JsonReader reader(path);

    // The whole file is checked before the node is touched.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileFormatError(QStringLiteral("%1: %2").arg(path, file.errorString()));
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (doc.isNull())
        reader.fail(error.errorString());
    if (!doc.isObject())
        reader.fail(QStringLiteral("not a JSON object"));
    const QJsonObject root = doc.object();
    const QJsonValue list = root.value(QStringLiteral("motor_params"));
    if (!list.isArray())
        reader.fail(QStringLiteral("\"motor_params\" must be a list"));
    QList<MotorParam> params;
    for (const QJsonValue& v : list.toArray())
        params << reader.motor_param(v, params.size());
    std::optional<GlobalParam> global;
    if (root.contains(QStringLiteral("global_param")) &&
        !root.value(QStringLiteral("global_param")).isNull())
        global = reader.global_param(root.value(QStringLiteral("global_param")));

    const QString node = ctx.identify(address).node_id;
    ctx.service().write_all_motor_param(node, params);
    ctx.out(QStringLiteral("axis parameters written: %1 axis(es)").arg(params.size()));
    if (global) {
        ctx.service().write_global_param(node, *global);
        ctx.out(QStringLiteral("controller parameters written"));
    }
    return 0;
}

int run_save(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("save takes one node address");
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    ctx.service().save_param_power_down(node);
    return 0;
}

} // namespace

void register_param_commands(CtlRegistry& registry) {
    registry.push_back({QStringLiteral("params"), QStringLiteral("ADDR [--json]"),
                        QStringLiteral("all axis parameters as a table, or as JSON for "
                                       "write-params"),
                        run_params});
    registry.push_back(
        {QStringLiteral("write-params"), QStringLiteral("ADDR FILE.json"),
         QStringLiteral("write the axis parameters of a 'params --json' file, and the controller "
                        "parameters of its optional \"global_param\" object"),
         run_write_params});
    registry.push_back({QStringLiteral("save"), QStringLiteral("ADDR"),
                        QStringLiteral("store the node's parameters across power-down"), run_save});
}
