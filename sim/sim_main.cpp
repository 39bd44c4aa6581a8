/*
 * Command-line program that plays controller nodes on a serial line until a signal ends it. main()
 * first turns the arguments into simulator options and node setups, so a usage error exits with 2
 * before a simulator exists. It then blocks the stop signals, builds the simulator, adds the nodes
 * and the journal callback, and only after that starts serving. The path and the journal go to
 * standard output, messages for people to standard error. The main thread sleeps in sigwait until
 * it is time to stop; an exception while setting up or serving gives exit status 1.
 */
#include "bus_simulator.h"
#include "node_setup.h"

#include "model/version.h"
#include "services/errors.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

// These go through NodeSetup::parse() like --node values. The program description in main() names
// the same three nodes, so change both together.
const char* const demo_nodes[] = {"1:product=KVX208-B4,motor5", "2:product=KVX208-A1",
                                  "10:product=KVX208-B4,check"};

// Returns the exit status, so main() can print the message and leave in one statement.
int usage_error(const QString& message) {
    std::fprintf(stderr, "kvx208-sim: %s\nTry 'kvx208-sim --help'.\n",
                 message.toUtf8().constData());
    return 2;
}

// Both bounds are inclusive. Text that is no number or does not fit an int gets the same message
// as a value out of range. It throws, so calls belong inside the first try block of main(), which
// turns UsageError into exit status 2.
int to_int(const QCommandLineParser& p, const QString& name, int min, int max) {
    bool ok = false;
    const int v = p.value(name).toInt(&ok);
    if (!ok || v < min || v > max)
        throw UsageError(
            QStringLiteral("--%1 takes a number from %2 to %3").arg(name).arg(min).arg(max));
    return v;
}

// A share is a fraction, not a percentage: "0.25" passes and "25" is refused.
double to_share(const QCommandLineParser& p, const QString& name) {
    bool ok = false;
    const double v = p.value(name).toDouble(&ok);
    if (!ok || v < 0 || v > 1)
        throw UsageError(QStringLiteral("--%1 takes a share from 0 to 1").arg(name));
    return v;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvx208-sim"));
    // mid(1) leaves out the first character, so the version string needs a one-character prefix.
    QCoreApplication::setApplicationVersion(Version::version.mid(1));

    QCommandLineParser parser;
    // The keys of a node spec are appended from NodeSetup, which keeps their description next to
    // the parser that reads them.
    parser.setApplicationDescription(
        QStringLiteral(
            "Plays KVX208 controller nodes on a serial line. Prints the path to open, then serves\n"
            "until interrupted. Without --node it plays nodes 1 (KVX208-B4 with motor 5),\n"
            "2 (KVX208-A1) and 10 (KVX208-B4 in check mode).\n\n") +
        NodeSetup::help_text());
    parser.addHelpOption();
    // Options with a value name at the end take a value, the others are switches. The names are
    // looked up again as plain strings below; Qt only warns about a name that is not declared here
    // and treats it as not set, so both spellings must agree.
    parser.addOptions({
        // Not Qt's version option, which takes -v as well.
        {QStringLiteral("version"), QStringLiteral("Displays version information.")},
        {QStringLiteral("node"), QStringLiteral("a node on the line (repeatable)"),
         QStringLiteral("SPEC")},
        {QStringLiteral("link"),
         QStringLiteral("also make a symbolic link PATH to the line, and print PATH"),
         QStringLiteral("PATH")},
        {QStringLiteral("device"),
         QStringLiteral("serve a real serial device instead of a pseudo-terminal"),
         QStringLiteral("PATH")},
        {QStringLiteral("device-baud"), QStringLiteral("baud rate set on --device (9600)"),
         QStringLiteral("BAUD")},
        {QStringLiteral("echo"),
         QStringLiteral("put the query's name before the value in replies (\"?aS 0\"); by default "
                        "replies carry no echo (\"` 0\")")},
        {QStringLiteral("form2"),
         QStringLiteral("plain replies in the second form, ending in 0xFF")},
        {QStringLiteral("line-rate"),
         QStringLiteral("take frames and send replies no faster than BAUD carries them; 'line' for "
                        "the rate the tool set"),
         QStringLiteral("BAUD")},
        {QStringLiteral("state"),
         QStringLiteral("keep what nodes store (!, S0, b...!, t) in FILE across runs"),
         QStringLiteral("FILE")},
        {QStringLiteral("latency"), QStringLiteral("wait MS before every reply"),
         QStringLiteral("MS")},
        {QStringLiteral("drop"), QStringLiteral("leave this share of replies unsent"),
         QStringLiteral("P")},
        {QStringLiteral("late"),
         QStringLiteral("send replies MS late, after the tool's time-out; other frames are served "
                        "meanwhile"),
         QStringLiteral("MS")},
        {QStringLiteral("late-node"),
         QStringLiteral("only node ADDR's replies are late (default: every node's)"),
         QStringLiteral("ADDR")},
        {QStringLiteral("stray"), QStringLiteral("put stray bytes before reply headers")},
        {QStringLiteral("noise"), QStringLiteral("send garbage after replies")},
        {QStringLiteral("truncate"), QStringLiteral("cut replies short, without their line feed")},
        {QStringLiteral("fault-rate"),
         QStringLiteral("share of replies that --late, --stray, --noise, --truncate hit (1)"),
         QStringLiteral("P")},
        {QStringLiteral("bad-utf8"),
         QStringLiteral("node ADDR's payloads carry bytes that are not UTF-8"),
         QStringLiteral("ADDR")},
        {QStringLiteral("babble"),
         QStringLiteral("node ADDR, once addressed, keeps sending at the line rate without a line "
                        "feed until a frame to another node"),
         QStringLiteral("ADDR")},
        {QStringLiteral("twice"), QStringLiteral("node ADDR answers every frame twice"),
         QStringLiteral("ADDR")},
        {QStringLiteral("twice-after"),
         QStringLiteral("the copy of --twice comes MS after the reply (50)"), QStringLiteral("MS")},
        {QStringLiteral("vanish-at"),
         QStringLiteral("close the line when frame N (counted from 1) arrives"),
         QStringLiteral("N")},
        {QStringLiteral("seed"), QStringLiteral("seed of the random faults (1)"),
         QStringLiteral("N")},
        {QStringLiteral("v"),
         QStringLiteral("print every frame received, decoded, to standard output")},
    });
    // parse() leaves errors to the caller, whereas process() would print and exit by itself. That
    // is what allows the program's own message and exit status 2, and why help and version are
    // handled by hand below.
    if (!parser.parse(app.arguments()))
        return usage_error(parser.errorText());
    // Help and version are answered before any value is examined, so they work even next to an
    // option with a bad value.
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(parser.helpText().toUtf8().constData(), stdout);
        return 0;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("kvx208-sim %s\n", qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return usage_error(
            QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));

    BusSimulator::Options options;
    QList<NodeSetup> specs;
    try {
        QStringList node_texts = parser.values(QStringLiteral("node"));
        // The demo nodes stand in only when no --node is given; a single --node replaces all
        // three.
        if (node_texts.isEmpty()) {
            for (const char* text : demo_nodes)
                node_texts << QLatin1String(text);
        }
        for (const QString& text : node_texts)
            specs << NodeSetup::parse(text);
        options.form2 = parser.isSet(QStringLiteral("form2"));
        options.echo = parser.isSet(QStringLiteral("echo"));
        // An option that was not given yields an empty string, which for the link means that none
        // is wanted, as the checks after start() show.
        options.link_path = parser.value(QStringLiteral("link"));
        options.device_path = parser.value(QStringLiteral("device"));
        options.state_file = parser.value(QStringLiteral("state"));
        // Numbers are read only when their option is set. Otherwise the default in the options
        // struct stays, and to_int() would refuse the empty text of an absent option.
        if (parser.isSet(QStringLiteral("device-baud")))
            options.device_baud = to_int(parser, QStringLiteral("device-baud"), 1, 4000000);
        if (parser.isSet(QStringLiteral("line-rate"))) {
            // The word "line" is passed on as -1, which cannot collide with a given rate because
            // those start at 1.
            options.line_rate = parser.value(QStringLiteral("line-rate")) == u"line"
                                    ? -1
                                    : to_int(parser, QStringLiteral("line-rate"), 1, 4000000);
        }
        // to_int() works in int, so seeds end at 2147483647 although the field is unsigned.
        if (parser.isSet(QStringLiteral("seed")))
            options.seed = quint32(to_int(parser, QStringLiteral("seed"), 0, 2147483647));
        // A reference, so the assignments below land in options.faults and reach the simulator
        // with the rest.
        FaultOptions& f = options.faults;
        if (parser.isSet(QStringLiteral("latency")))
            f.latency_ms = to_int(parser, QStringLiteral("latency"), 0, 600000);
        if (parser.isSet(QStringLiteral("drop")))
            f.drop = to_share(parser, QStringLiteral("drop"));
        if (parser.isSet(QStringLiteral("late")))
            f.late_ms = to_int(parser, QStringLiteral("late"), 0, 600000);
        // Node numbers in the fault options have the same range, 1 to 15, as the address in a node
        // spec.
        if (parser.isSet(QStringLiteral("late-node")))
            f.late_node = to_int(parser, QStringLiteral("late-node"), 1, 15);
        if (parser.isSet(QStringLiteral("twice")))
            f.twice_node = to_int(parser, QStringLiteral("twice"), 1, 15);
        if (parser.isSet(QStringLiteral("twice-after")))
            f.twice_ms = to_int(parser, QStringLiteral("twice-after"), 0, 600000);
        if (parser.isSet(QStringLiteral("fault-rate")))
            f.fault_rate = to_share(parser, QStringLiteral("fault-rate"));
        f.stray = parser.isSet(QStringLiteral("stray"));
        f.noise = parser.isSet(QStringLiteral("noise"));
        f.truncate = parser.isSet(QStringLiteral("truncate"));
        if (parser.isSet(QStringLiteral("bad-utf8")))
            f.bad_utf8_node = to_int(parser, QStringLiteral("bad-utf8"), 1, 15);
        if (parser.isSet(QStringLiteral("babble")))
            f.babble_node = to_int(parser, QStringLiteral("babble"), 1, 15);
        // Frames are counted from 1, so 0 is refused.
        if (parser.isSet(QStringLiteral("vanish-at")))
            f.vanish_at = to_int(parser, QStringLiteral("vanish-at"), 1, 2147483647);
    } catch (const UsageError& e) {
        // Bad node specs and bad option values both end here, with the same exit status as an
        // unknown option.
        return usage_error(QString::fromUtf8(e.what()));
    }

    // Signals are taken by sigwait below; the serving thread inherits the mask.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGHUP);
    // This has to happen before the simulator is built: a thread takes over the mask in force when
    // it is created. A thread started earlier could receive the signal with its default action,
    // which ends the process without sim.stop().
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    try {
        BusSimulator sim(options);
        // Nodes and the callback are in place before start(), so the first frame already finds
        // them.
        for (const NodeSetup& spec : specs)
            sim.add_node(spec);
        if (parser.isSet(QStringLiteral("v"))) {
            sim.set_journal_callback([](const JournalEntry& e) {
                std::fprintf(stdout, "%s\n", e.describe().toUtf8().constData());
                // Output to a pipe is buffered in blocks; flushing each line lets a reader follow
                // the journal live.
                std::fflush(stdout);
            });
        }
        sim.start();
        // With --link the link is printed, since its name is the user's choice and can stay the
        // same from run to run.
        const QString path = options.link_path.isEmpty() ? sim.device_path() : options.link_path;
        std::fprintf(stdout, "%s\n", QFile::encodeName(path).constData());
        // Flushed at once, so a script reading this through a pipe gets the path while the
        // simulator goes on serving.
        std::fflush(stdout);
        // The summary shows the setups as given on the command line. It goes to standard error so
        // that the first line of standard output is the path.
        for (const NodeSetup& s : specs) {
            std::fprintf(stderr, "kvx208-sim: node %d (address %s) %s, %s, %s, %d baud\n",
                         s.address, QString(s.address_char()).toUtf8().constData(),
                         s.product.toUtf8().constData(), s.checked ? "check mode" : "plain",
                         !s.motor5_present  ? "four axes"
                         : s.motor5_enabled ? "motor 5 enabled"
                                            : "motor 5 present, disabled",
                         s.baud);
        }
        if (!options.link_path.isEmpty())
            std::fprintf(stderr, "kvx208-sim: %s -> %s\n",
                         QFile::encodeName(options.link_path).constData(),
                         QFile::encodeName(sim.device_path()).constData());
        int signal_number = 0;
        // Blocks until one of the three signals arrives. Which one it was makes no difference:
        // each leads to an orderly stop and exit status 0.
        sigwait(&stop_signals, &signal_number);
        sim.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kvx208-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
