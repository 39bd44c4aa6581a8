#include "ctl_context.h"

#include "services/kvx208.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QSerialPortInfo>

namespace {

QString describe_mode(bool checked) {
    return checked ? QStringLiteral("check") : QStringLiteral("plain");
}

QJsonObject version_json(const KVX208_version& v) {
    return {{"node", v.node_id[0].unicode() - 48}, {"address", v.node_id},
            {"product", v.product_name},           {"version", v.version},
            {"timestamp", v.timestamp.trimmed()},  {"mode", describe_mode(v.checked)}};
}

// The stable /dev/serial/by-id names that lead to `system_path`.
QStringList by_id_names(const QString& system_path) {
    QStringList names;
    const QDir dir(QStringLiteral("/dev/serial/by-id"));
    const QString target = QFileInfo(system_path).canonicalFilePath();
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files))
        if (!target.isEmpty() && link.canonicalFilePath() == target)
            names << link.absoluteFilePath();
    return names;
}

int run_ports(CtlContext& ctx, const QStringList& args) {
    if (!args.isEmpty())
        throw CtlUsageError("ports takes no arguments");
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        QStringList parts{info.systemLocation()};
        if (!info.description().isEmpty())
            parts << QStringLiteral("description: %1").arg(escaped(info.description()));
        if (!info.manufacturer().isEmpty())
            parts << QStringLiteral("maker: %1").arg(escaped(info.manufacturer()));
        if (!info.serialNumber().isEmpty())
            parts << QStringLiteral("serial number: %1").arg(escaped(info.serialNumber()));
        ctx.out(parts.join(QStringLiteral("; ")));
        for (const QString& name : by_id_names(info.systemLocation()))
            ctx.out(QStringLiteral("    also %1").arg(name));
    }
    return exit_code::ok;
}

int run_identify(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("identify takes one node address");
    const KVX208_version v = ctx.identify(CtlContext::parse_address(args[0]));
    if (ctx.options().json) {
        ctx.out_json(version_json(v));
        return exit_code::ok;
    }
    ctx.out(QStringLiteral("node:      %1 (address %2)")
                .arg(v.node_id[0].unicode() - 48)
                .arg(v.node_id));
    ctx.out(QStringLiteral("product:   %1").arg(escaped(v.product_name)));
    ctx.out(QStringLiteral("version:   %1").arg(escaped(v.version)));
    ctx.out(QStringLiteral("timestamp: %1").arg(escaped(v.timestamp.trimmed())));
    ctx.out(QStringLiteral("mode:      %1").arg(describe_mode(v.checked)));
    return exit_code::ok;
}

int run_scan(CtlContext& ctx, const QStringList& args) {
    if (!args.isEmpty())
        throw CtlUsageError("scan takes no arguments");
    ctx.service(); // a port that cannot be opened ends the scan before it starts
    QJsonArray nodes;
    QJsonArray failures;
    for (int number = 1; number <= 15; ++number) {
        const QString address = value_checks::node_address(number);
        try {
            const std::optional<KVX208_version> v = ctx.try_identify(address);
            if (!v)
                continue;
            nodes.append(version_json(*v));
            if (!ctx.options().json)
                ctx.out(QStringLiteral("%1\t%2\t%3\t%4")
                            .arg(number)
                            .arg(escaped(v->product_name), escaped(v->version),
                                 describe_mode(v->checked)));
        } catch (const CtlFileError&) {
            throw;
        } catch (const std::exception& e) {
            // One node with bad replies does not hide the others.
            const QString reason = escaped(QString::fromUtf8(e.what()));
            failures.append(QJsonObject{{"node", number}, {"error", reason}});
            if (!ctx.options().json)
                ctx.out(QStringLiteral("%1\terror: %2").arg(number).arg(reason));
        }
    }
    if (ctx.options().json)
        ctx.out_json({{"nodes", nodes}, {"errors", failures}});
    else
        ctx.out(QStringLiteral("%1 node(s) found%2")
                    .arg(nodes.size())
                    .arg(failures.isEmpty()
                             ? QString()
                             : QStringLiteral(", %1 with bad replies").arg(failures.size())));
    return failures.isEmpty() ? exit_code::ok : exit_code::node;
}

int run_send(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("send takes one frame, for example /1?aA");
    const QString frame = args[0];
    // A carriage return or line feed would end the frame early on the wire.
    for (const QChar c : frame)
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            throw CtlUsageError(
                QStringLiteral("the frame holds a control character: '%1'").arg(escaped(frame)));
    if (const std::optional<int> number = Kvx208::get_node_id(frame);
        number && *number >= 1 && *number <= 15) {
        // A node in check mode only answers once it is known to use it.
        ctx.try_identify(value_checks::node_address(*number));
    }
    const QString reply = ctx.service().send_code(frame);
    if (reply == u"Error")
        throw CtlNodeError(QStringLiteral("no reply to %1").arg(frame));
    ctx.out(escaped(reply));
    return exit_code::ok;
}

} // namespace

void register_basic_commands(CtlRegistry& registry) {
    registry.push_back({QStringLiteral("ports"), QString(),
                        QStringLiteral("list the serial ports found, with description, maker, "
                                       "serial number and /dev/serial/by-id names"),
                        run_ports, false});
    registry.push_back({QStringLiteral("identify"),
                        QStringLiteral("ADDR [--json]"),
                        QStringLiteral("product, version, time stamp and mode of a node"),
                        run_identify,
                        true,
                        {"json"}});
    registry.push_back({QStringLiteral("scan"),
                        QStringLiteral("[--json]"),
                        QStringLiteral("identify every address 1 to 15"),
                        run_scan,
                        true,
                        {"json"},
                        QStringLiteral("A node whose replies cannot be read is listed with the "
                                       "error on its own line and the scan goes on; the exit code "
                                       "is then 1.")});
    registry.push_back({QStringLiteral("send"),
                        QStringLiteral("FRAME"),
                        QStringLiteral("send a raw frame and print the reply text"),
                        run_send,
                        true,
                        {},
                        QStringLiteral("Exit code 1 with \"no reply\" when nothing usable came "
                                       "back. The frame is sent as typed; control characters are "
                                       "refused.")});
}
