/*
 * Implements the commands that list ports, identify a node, scan for nodes, move a node to another
 * baud rate and send a raw frame. Each run_ function takes the shared context and its arguments,
 * prints through ctx.out() or ctx.out_json(), and returns an exit code. Wrong arguments are thrown
 * as CtlUsageError before the node is addressed, and failures of a node mostly as CtlNodeError.
 * The commands that offer JSON fill ctx.json as they go, so it already holds the partial result if
 * an exception ends them. register_basic_commands() puts them all in the registry.
 */
#include "ctl_context.h"

#include "model/serial_param.h"
#include "services/baud_search.h"
#include "services/errors.h"
#include "services/kvx208.h"
#include "services/port_catalog.h"
#include "services/station_scan.h"

#include <QJsonArray>

namespace {

// The words appear in the JSON "mode" member as well as in the text output, so changing them
// changes both.
QString describe_mode(bool checked) {
    return checked ? QStringLiteral("check") : QStringLiteral("plain");
}

// The node number is the address character's code minus 48: address ':' has code 58 and gives 10.
// node_id must not be empty, since its first character is read directly.
QJsonObject version_json(const KVX208_version& v) {
    return {{"node", v.node_id[0].unicode() - 48}, {"address", v.node_id},
            {"product", v.product_name},           {"version", v.version},
            {"timestamp", v.timestamp.trimmed()},  {"mode", describe_mode(v.checked)}};
}

int run_ports(CtlContext& ctx, const QStringList& args) {
    if (!args.isEmpty())
        throw CtlUsageError("ports takes no arguments");
    for (const PortRecord& port : PortCatalog().ports()) {
        // Only the path is printed unconditionally. Empty details are left out before joining, so
        // the line has no blank fields between its semicolons.
        QStringList parts{port.system_path};
        if (!port.description.isEmpty())
            parts << QStringLiteral("description: %1").arg(escaped(port.description));
        if (!port.manufacturer.isEmpty())
            parts << QStringLiteral("maker: %1").arg(escaped(port.manufacturer));
        if (!port.serial_number.isEmpty())
            parts << QStringLiteral("serial number: %1").arg(escaped(port.serial_number));
        ctx.out(parts.join(QStringLiteral("; ")));
        for (const QString& name : port.by_id_names)
            ctx.out(QStringLiteral("    also %1").arg(escaped(name)));
    }
    return exit_code::ok;
}

int run_identify(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("identify takes one node address");
    const QString address = CtlContext::parse_address(args[0]);
    // Stored before the node is asked, so ctx.json names the node even when identify() throws.
    ctx.json.insert("node", CtlContext::node_label(address).toInt());
    ctx.json.insert("address", address);
    const KVX208_version v = ctx.identify(address);
    // On success the JSON output is built from the reply alone; ctx.json is not printed here.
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

// The values are matched to the members of LineSettings by position, so their order here has to
// follow that struct. The baud rate is the one from --baud, which set-baud-from uses as its
// target.
BaudSearch::LineSettings line_settings(CtlContext& ctx) {
    const CtlOptions& o = ctx.options();
    return {CtlContext::resolve_port(o.port), o.baud, o.parity, o.databits, o.stopbits};
}

// Runs the search through two callbacks, one for nodes found and one for problems. Both append to
// local arrays by reference, so they are usable only while this function runs, which covers the
// call to search.run().
int run_scan_all_bauds(CtlContext& ctx) {
    ctx.service(); // a port that cannot be opened ends the search before it starts
    // Both members exist from the start, so an empty search gives empty arrays instead of leaving
    // the members out.
    ctx.json.insert("nodes", QJsonArray());
    ctx.json.insert("errors", QJsonArray());
    BaudSearch search(ctx.service(), line_settings(ctx));
    search.set_reply_timeout_ms(ctx.options().timeout_ms);
    search.set_retries(ctx.options().retries);
    search.set_mode(ctx.options().check_mode);
    if (!ctx.options().rates.isEmpty())
        search.set_rates(ctx.options().rates);
    QJsonArray nodes;
    QJsonArray failures;
    // Registered before run(), because results are reported while the search is under way, and
    // text lines appear as nodes are found.
    search.on_found([&](const BaudSearch::Found& f) {
        QJsonObject node = version_json(f.version);
        node.insert("baud", f.baudrate);
        nodes.append(node);
        // ctx.json holds a copy of the array, so a later append to nodes does not reach it.
        // Inserting again after each find keeps ctx.json current if run() throws.
        ctx.json.insert("nodes", nodes);
        if (!ctx.options().json)
            ctx.out(QStringLiteral("%1\t%2\t%3\t%4\t%5 baud")
                        .arg(CtlContext::node_label(f.version.node_id))
                        .arg(escaped(f.version.product_name), escaped(f.version.version),
                             describe_mode(f.version.checked))
                        .arg(f.baudrate));
    });
    // An empty address means the problem concerns the rate as a whole and not one node. The JSON
    // entry then has no "node" member and the text line starts with "-".
    search.on_problem([&](int rate, const QString& address, const QString& what) {
        const QString reason = escaped(what);
        QJsonObject failure{{"baud", rate}, {"error", reason}};
        if (!address.isEmpty())
            failure.insert("node", CtlContext::node_label(address).toInt());
        failures.append(failure);
        ctx.json.insert("errors", failures);
        if (!ctx.options().json)
            ctx.out(address.isEmpty()
                        ? QStringLiteral("-\terror at %1 baud: %2").arg(rate).arg(reason)
                        : QStringLiteral("%1\terror at %2 baud: %3")
                              .arg(CtlContext::node_label(address))
                              .arg(rate)
                              .arg(reason));
    });
    search.run();
    ctx.json.insert("nodes", nodes);
    ctx.json.insert("errors", failures);
    // The summary member is added only when something failed, so its presence alone marks an
    // incomplete search. Two nodes and one failure over two rates print "2 node(s) found at 2 baud
    // rate(s), 1 error(s)" in text mode and return exit_code::node.
    if (!failures.isEmpty())
        ctx.json.insert(
            "error",
            QStringLiteral("%1 error(s) during the search; see \"errors\"").arg(failures.size()));
    if (ctx.options().json)
        ctx.out_json(ctx.json);
    else
        ctx.out(QStringLiteral("%1 node(s) found at %2 baud rate(s)%3")
                    .arg(nodes.size())
                    .arg(search.rates().size())
                    .arg(failures.isEmpty()
                             ? QString()
                             : QStringLiteral(", %1 error(s)").arg(failures.size())));
    return failures.isEmpty() ? exit_code::ok : exit_code::node;
}

// Returns the rate when it is in all_baudrates and throws otherwise. Text that is no number, such
// as "fast", and a number that is not offered both run through the whole loop, so the error
// message can list every offered rate.
int offered_rate(const QString& text, const QString& what) {
    const std::optional<qint64> rate = value_checks::parse_integer(text);
    QStringList rates;
    for (const Baudrate b : all_baudrates) {
        // The comparison is made in 64 bits, so a large input is not cut down to an int that
        // happens to match.
        if (rate && int(b) == *rate)
            return int(b);
        rates << QString::number(int(b));
    }
    throw CtlUsageError(QStringLiteral("%1 is not an offered baud rate: '%2' (one of %3)")
                            .arg(what, escaped(text), rates.join(u' ')));
}

int run_set_baud_from(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2)
        throw CtlUsageError("set-baud-from takes a node address and the rate it listens at");
    const QString address = CtlContext::parse_address(args[0]);
    // Both rates are checked before ctx.service() is called below, so a mistyped rate is reported
    // without touching the port. --baud is already an int and is turned back into text only to
    // share the same check.
    const int from = offered_rate(args[1], QStringLiteral("the node's rate"));
    const int to = offered_rate(QString::number(ctx.options().baud), QStringLiteral("--baud"));
    if (from == to)
        throw CtlUsageError(
            QStringLiteral("the node's rate and --baud are both %1; nothing to move").arg(to));
    BaudSearch search(ctx.service(), line_settings(ctx));
    search.set_reply_timeout_ms(ctx.options().timeout_ms);
    search.set_retries(ctx.options().retries);
    search.set_mode(ctx.options().check_mode);
    // Three outcomes are told apart. A value means the node answered at the new rate; an empty
    // optional means it stayed silent there after the change; NoAnswerError means the change
    // itself got no usable reply, so either rate is possible.
    std::optional<KVX208_version> moved;
    try {
        moved = search.move_to_own_rate(address, from);
    } catch (const NoAnswerError& e) {
        // The rate change went without a usable reply: the node may have
        // taken it or not.
        throw CtlNodeError(QStringLiteral("%1 (at %2 baud); the node may listen at %2 or %3 baud "
                                          "now; 'kvx208ctl scan --all-bauds --rates %2,%3' "
                                          "finds it")
                               .arg(QString::fromUtf8(e.what()))
                               .arg(from)
                               .arg(to));
    } catch (const ProtocolError& e) {
        throw CtlNodeError(QString::fromUtf8(e.what()));
    }
    // Moving from 9600 to 19200, this says that the node did not answer at 19200 and may still
    // listen at 9600.
    if (!moved)
        throw CtlNodeError(QStringLiteral("node %1 (address %2) did not answer at %3 baud after "
                                          "the change; it may still listen at %4 baud")
                               .arg(CtlContext::node_label(address), address)
                               .arg(to)
                               .arg(from));
    ctx.out(QStringLiteral("node %1 moved from %2 to %3 baud (%4, %5 mode)")
                .arg(CtlContext::node_label(address))
                .arg(from)
                .arg(to)
                .arg(escaped(moved->product_name), describe_mode(moved->checked)));
    return exit_code::ok;
}

int run_scan(CtlContext& ctx, const QStringList& args) {
    if (!args.isEmpty())
        throw CtlUsageError("scan takes no arguments");
    // The search over several rates has its own loop and output; what follows works at the --baud
    // rate only.
    if (ctx.options().all_bauds)
        return run_scan_all_bauds(ctx);
    ctx.service(); // a port that cannot be opened ends the scan before it starts
    ctx.json.insert("nodes", QJsonArray());
    ctx.json.insert("errors", QJsonArray());
    QJsonArray nodes;
    QJsonArray failures;
    StationScan scan(ctx.service());
    for (int number = 1; number <= 15; ++number) {
        const QString address = value_checks::node_address(number);
        // Records one failure for the current number in the array, in ctx.json and, in text mode,
        // on the terminal. It expects a reason that is already escaped, and each caller below
        // escapes it.
        const auto failed = [&](const QString& reason) {
            failures.append(QJsonObject{{"node", number}, {"error", reason}});
            ctx.json.insert("errors", failures);
            if (!ctx.options().json)
                ctx.out(QStringLiteral("%1\terror: %2").arg(number).arg(reason));
        };
        // The try block sits inside the loop so that a ProtocolError costs one address only.
        // Exceptions not derived from it leave the function and end the scan.
        try {
            const StationScan::Probe probe =
                scan.probe(number, ctx.options().check_mode, ctx.options().retries);
            // Inside this switch, continue goes on to the next address, while break reaches the
            // listing below. Only the node verdict breaks, so only confirmed nodes are added to
            // nodes. A silent address is passed over without a line or a failure.
            switch (probe.verdict) {
            case StationScan::Probe::Verdict::nothing:
                continue;
            case StationScan::Probe::Verdict::unreadable:
                // Bytes that are no reply are a node that cannot be read, and
                // are listed.
                failed(escaped(Kvx208::no_answer_message(QStringLiteral("/%1&").arg(address),
                                                         ReplyFault::unreadable)));
                continue;
            case StationScan::Probe::Verdict::unconfirmed:
                failed(escaped(probe.describe()));
                continue;
            case StationScan::Probe::Verdict::node:
                // A nonzero same_as leads to a warning only: the node is still listed and the exit
                // code is unaffected.
                if (probe.same_as != 0)
                    CtlContext::warn(QStringLiteral("warning: ") + escaped(probe.describe()));
                break;
            }
            // The version is read without a test, which relies on the node verdict coming with
            // one. A new verdict that breaks out of the switch must supply it too.
            const KVX208_version& v = *probe.version;
            nodes.append(version_json(v));
            ctx.json.insert("nodes", nodes);
            if (!ctx.options().json)
                ctx.out(QStringLiteral("%1\t%2\t%3\t%4")
                            .arg(number)
                            .arg(escaped(v.product_name), escaped(v.version),
                                 describe_mode(v.checked)));
        } catch (const ProtocolError& e) {
            // One node with bad replies does not hide the others; a failing
            // line (a pulled adapter) ends the scan instead.
            failed(escaped(QString::fromUtf8(e.what())));
        }
    }
    if (!failures.isEmpty())
        ctx.json.insert(
            "error",
            QStringLiteral("%1 node(s) with bad replies; see \"errors\"").arg(failures.size()));
    if (ctx.options().json)
        ctx.out_json(ctx.json);
    else
        ctx.out(QStringLiteral("%1 node(s) found%2")
                    .arg(nodes.size())
                    .arg(failures.isEmpty()
                             ? QString()
                             : QStringLiteral(", %1 with bad replies").arg(failures.size())));
    // The exit code depends on failures alone. With nodes 1 and 3 answering and node 5 unreadable
    // the result is exit_code::node; with no node at all and no bad reply it is ok.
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
    // The identification happens only for frames addressed to a single node, 1 to 15. Any other
    // frame is sent directly.
    if (const std::optional<int> number = Kvx208::get_node_id(frame);
        number && *number >= 1 && *number <= 15) {
        // A node in check mode only answers once it is known to use it.
        ctx.try_identify(value_checks::node_address(*number));
    }
    // The frame goes out whether or not the identification succeeded, since the result of
    // try_identify() is not used.
    const Kvx208::Answer reply = ctx.service().send_code(frame);
    // Sent once: a typed frame may move an axis, so --retries never repeats it.
    if (reply.fault == ReplyFault::refused)
        throw CtlNodeError(QStringLiteral("%1; %2").arg(
            Kvx208::no_answer_message(frame, reply),
            ctx.advice(reply.fault, CtlContext::Asked::write)));
    // Refusals are dealt with above, so this covers the remaining faults. An ambiguous reply gets
    // an extra remark, because its text may belong to an earlier frame and is therefore not
    // printed as the answer.
    if (!reply.ok())
        throw CtlNodeError(
            QStringLiteral("%1 to %2%3; %4")
                .arg(Kvx208::fault_text(reply.fault), frame,
                     reply.fault == ReplyFault::ambiguous
                         ? QStringLiteral(" (more bytes followed it: it may answer an earlier "
                                          "frame)")
                         : QString(),
                     ctx.advice(reply.fault, CtlContext::Asked::write)));
    ctx.out(escaped(reply.text));
    return exit_code::ok;
}

} // namespace

// Entries are filled by position: name, argument summary, description, function, a flag, option
// names and longer help. The flag is false for ports alone, the one command here that talks to no
// node. The option names repeat those in the argument summary, so a new option belongs in both.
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
    // back() is the entry just added, so this must stay directly behind its push_back(). The names
    // are those version_json() writes; a member added there belongs here as well.
    registry.back().json_members = {{"node", QJsonValue::Null},      {"address", QJsonValue::Null},
                                    {"product", QJsonValue::Null},   {"version", QJsonValue::Null},
                                    {"timestamp", QJsonValue::Null}, {"mode", QJsonValue::Null}};
    // The help text describes what both scan functions return and print, so a change to their exit
    // codes or error wording has to be carried over here.
    registry.push_back(
        {QStringLiteral("scan"),
         QStringLiteral("[--all-bauds [--rates LIST]] [--json]"),
         QStringLiteral("identify every address 1 to 15"),
         run_scan,
         true,
         {"json", "all-bauds", "rates"},
         QStringLiteral("A node whose replies cannot be read (\"unreadable reply\": bytes "
                        "but no whole reply, or \"ambiguous reply\") is listed with the error "
                        "on its own line and the scan goes on; the exit code is then 1. A failing "
                        "line (a pulled adapter) ends the scan with exit 1. Finding no "
                        "node is exit 0.\n"
                        "--all-bauds: identify addresses 1 to 15 at each offered rate in turn "
                        "(110 to 256000), with --parity, --databits and --stopbits as given, "
                        "and list address, product, version, mode and baud rate of each node "
                        "(\"baud\" in --json). A rate the port refuses is listed as an error "
                        "(exit 1). An empty line costs about 108 s at the default --timeout; "
                        "with --plain or --check (one attempt per address) about 52 or 56 s. "
                        "--rates 9600,19200 searches only the rates listed, in that order.")});
    // These are the two arrays that run_scan() and run_scan_all_bauds() insert before they probe
    // anything.
    registry.back().json_members = {{"nodes", QJsonValue::Null}, {"errors", QJsonValue::Null}};
    registry.push_back(
        {QStringLiteral("set-baud-from"),
         QStringLiteral("ADDR FROM_RATE"),
         QStringLiteral("move a node that listens at FROM_RATE to the --baud rate"),
         run_set_baud_from,
         true,
         {},
         QStringLiteral("Opens the port at FROM_RATE, identifies the node there, sends it the "
                        "--baud rate (stored on the node), then identifies it at --baud. Exit "
                        "1 when it does not answer at FROM_RATE, or not at --baud after the "
                        "change. Both rates must be offered rates (see baud).")});
    // The option list is empty and the help promises a single transmission: repeating a frame that
    // moves an axis would move it again.
    registry.push_back({QStringLiteral("send"),
                        QStringLiteral("FRAME"),
                        QStringLiteral("send a raw frame and print the reply text"),
                        run_send,
                        true,
                        {},
                        QStringLiteral("Exit code 1 with \"no reply\", \"unreadable reply\" "
                                       "(bytes but no whole reply line) or \"ambiguous reply\" "
                                       "(more bytes after it) when nothing usable came back. The "
                                       "frame is sent as typed, once, also with --retries; "
                                       "control characters are refused.")});
}
