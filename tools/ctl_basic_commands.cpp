#include "ctl_context.h"

#include "services/kvx208.h"

namespace {

QString describe_mode(bool checked) {
    return checked ? QStringLiteral("check") : QStringLiteral("plain");
}

int run_ports(CtlContext& ctx, const QStringList& args) {
    if (!args.isEmpty())
        throw CtlUsageError("ports takes no arguments");
    for (const QString& name : SerialConnectService().list_serial_ports())
        ctx.out(name);
    return 0;
}

int run_identify(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("identify takes one node address");
    const KVX208_version v = ctx.identify(CtlContext::parse_address(args[0]));
    ctx.out(QStringLiteral("node:      %1 (address %2)")
                .arg(v.node_id[0].unicode() - 48)
                .arg(v.node_id));
    ctx.out(QStringLiteral("product:   %1").arg(v.product_name));
    ctx.out(QStringLiteral("version:   %1").arg(v.version));
    ctx.out(QStringLiteral("timestamp: %1").arg(v.timestamp.trimmed()));
    ctx.out(QStringLiteral("mode:      %1").arg(describe_mode(v.checked)));
    return 0;
}

int run_scan(CtlContext& ctx, const QStringList& args) {
    if (!args.isEmpty())
        throw CtlUsageError("scan takes no arguments");
    int found = 0;
    for (int number = 1; number <= 15; ++number) {
        const QString address(QChar(48 + number));
        if (const auto v = ctx.service().get_version(address)) {
            ++found;
            ctx.out(QStringLiteral("%1\t%2\t%3\t%4")
                        .arg(number)
                        .arg(v->product_name, v->version, describe_mode(v->checked)));
        }
    }
    ctx.out(QStringLiteral("%1 node(s) found").arg(found));
    return 0;
}

int run_send(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("send takes one frame, for example /1?aA");
    const QString frame = args[0];
    if (const std::optional<int> number = Kvx208::get_node_id(frame);
        number && *number >= 1 && *number <= 15) {
        // A node in check mode only answers once it is known to use it.
        ctx.service().get_version(QString(QChar(48 + *number)));
    }
    ctx.out(ctx.service().send_code(frame));
    return 0;
}

} // namespace

void register_basic_commands(CtlRegistry& registry) {
    registry.push_back({QStringLiteral("ports"), QString(),
                        QStringLiteral("list the serial ports found"), run_ports, false});
    registry.push_back({QStringLiteral("identify"), QStringLiteral("ADDR"),
                        QStringLiteral("product, version, time stamp and mode of a node"),
                        run_identify});
    registry.push_back({QStringLiteral("scan"), QString(),
                        QStringLiteral("identify every address 1 to 15"), run_scan});
    registry.push_back({QStringLiteral("send"), QStringLiteral("FRAME"),
                        QStringLiteral("send a raw frame and print the reply text"), run_send});
}
