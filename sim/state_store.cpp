/*
 * Converts node memories to and from a JSON document with one "nodes" object keyed by node number.
 * Saving walks the hash and writes settings and program only where a node holds them; loading does
 * the reverse and leaves absent parts unset. Both directions take the numeric axis parameters from
 * one table, so they agree on the keys. Each failure, in the file system or in the content, ends
 * in one FileFormatError that names the path.
 */
#include "state_store.h"

#include "services/errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace {

struct AxisField {
    const char* name;
    qint64 AxisParams::*field;
};

// Shared by to_json() and settings_from_json(). The strings are keys in saved files: after
// renaming one, or adding a row, integer() rejects files written earlier because the key is
// missing.
constexpr AxisField axis_fields[] = {
    {"work_current_ratio", &AxisParams::work_current_ratio},
    {"idle_current_ratio", &AxisParams::idle_current_ratio},
    {"decay", &AxisParams::decay},
    {"microstep", &AxisParams::microstep},
    {"start_speed", &AxisParams::start_speed},
    {"stop_speed", &AxisParams::stop_speed},
    {"max_speed", &AxisParams::max_speed},
    {"acceleration", &AxisParams::acceleration},
    {"encoder_ratio", &AxisParams::encoder_ratio},
    {"encoder_allow_error", &AxisParams::encoder_allow_error},
    {"retry_times", &AxisParams::retry_times},
    {"limit_mode", &AxisParams::limit_mode},
};

QJsonObject to_json(const NodeSettings& s) {
    QJsonArray axes;
    for (const AxisParams& a : s.axes) {
        QJsonObject o;
        for (const AxisField& f : axis_fields)
            o.insert(QLatin1String(f.name), double(a.*f.field));
        // A bool, so it can't sit in the table of qint64 members and is handled by hand in both
        // directions.
        o.insert(QStringLiteral("enabled"), a.enabled);
        axes.append(o);
    }
    return QJsonObject{
        {QStringLiteral("axes"), axes},
        {QStringLiteral("motor5_enabled"), s.motor5_enabled},
        {QStringLiteral("baud"), s.baud},
        {QStringLiteral("led_limit_word"), double(s.led_limit_word)},
        {QStringLiteral("limit_mode_text"), s.limit_mode_text},
        {QStringLiteral("solenoid_word"), double(s.solenoid_word)},
        {QStringLiteral("solenoid_dir"), double(s.solenoid_dir)},
    };
}

[[noreturn]] void malformed(const QString& path, const QString& why) {
    throw FileFormatError(QStringLiteral("state file %1: %2").arg(path, why));
}

// A missing key yields an undefined value, which isn't a double, so it throws just as a string
// would. A fraction is cut toward zero: 2.9 becomes 2.
qint64 integer(const QJsonObject& o, const char* key, const QString& path) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        malformed(path, QStringLiteral("'%1' is not a number").arg(QLatin1String(key)));
    return qint64(v.toDouble());
}

NodeSettings settings_from_json(const QJsonObject& o, const QString& path) {
    NodeSettings s;
    const QJsonArray axes = o.value(QStringLiteral("axes")).toArray();
    // A missing or mistyped "axes" turns into an empty array and is rejected here too, so the loop
    // below can't index past s.axes.
    if (axes.size() != int(s.axes.size()))
        malformed(path, QStringLiteral("a node's settings need 5 axes"));
    for (int i = 0; i < axes.size(); ++i) {
        const QJsonObject a = axes[i].toObject();
        for (const AxisField& f : axis_fields)
            s.axes[i].*f.field = integer(a, f.name, path);
        // Flags and text are read leniently, unlike the numbers: an absent "enabled" means true,
        // an absent "motor5_enabled" false.
        s.axes[i].enabled = a.value(QStringLiteral("enabled")).toBool(true);
    }
    s.motor5_enabled = o.value(QStringLiteral("motor5_enabled")).toBool();
    s.baud = int(integer(o, "baud", path));
    s.led_limit_word = integer(o, "led_limit_word", path);
    s.limit_mode_text = o.value(QStringLiteral("limit_mode_text")).toString();
    s.solenoid_word = integer(o, "solenoid_word", path);
    s.solenoid_dir = integer(o, "solenoid_dir", path);
    return s;
}

} // namespace

QHash<int, NodeMemory> StateStore::load(const QString& path) {
    QHash<int, NodeMemory> memories;
    QFile file(path);
    if (!file.exists())
        return memories;
    if (!file.open(QIODevice::ReadOnly))
        malformed(path, file.errorString());
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        malformed(path, error.errorString());
    // Without a "nodes" object this is empty, and the result is an empty hash rather than an
    // error.
    const QJsonObject nodes = doc.object().value(QStringLiteral("nodes")).toObject();
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        bool ok = false;
        const int address = it.key().toInt(&ok);
        // Keys must be whole numbers from 1 to 15; "0", "16" or "x" rejects the whole file,
        // including nodes already read.
        if (!ok || address < 1 || address > 15)
            malformed(path, QStringLiteral("'%1' is not a node number").arg(it.key()));
        const QJsonObject o = it.value().toObject();
        NodeMemory m;
        // The key's presence decides, so an empty program stays distinct from no program at all.
        if (o.contains(QStringLiteral("settings")))
            m.settings = settings_from_json(o.value(QStringLiteral("settings")).toObject(), path);
        if (o.contains(QStringLiteral("program"))) {
            QList<quint32> words;
            for (const QJsonValue& w : o.value(QStringLiteral("program")).toArray())
                words << quint32(w.toDouble());
            m.program = words;
        }
        m.auto_run = o.value(QStringLiteral("auto_run")).toBool();
        memories.insert(address, m);
    }
    return memories;
}

void StateStore::save(const QString& path, const QHash<int, NodeMemory>& memories) {
    QJsonObject nodes;
    for (auto it = memories.begin(); it != memories.end(); ++it) {
        QJsonObject o;
        if (it->settings)
            o.insert(QStringLiteral("settings"), to_json(*it->settings));
        if (it->program) {
            QJsonArray words;
            for (const quint32 w : *it->program)
                words.append(double(w));
            o.insert(QStringLiteral("program"), words);
        }
        o.insert(QStringLiteral("auto_run"), it->auto_run);
        nodes.insert(QString::number(it.key()), o);
    }
    // QSaveFile writes to a temporary file and replaces the target only in commit(), so a failure
    // before that leaves the previous state file intact. commit() also reports an earlier failed
    // write, which is why write() isn't checked by itself.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        malformed(path, file.errorString());
    file.write(QJsonDocument(QJsonObject{{QStringLiteral("nodes"), nodes}}).toJson());
    if (!file.commit())
        malformed(path, file.errorString());
}
