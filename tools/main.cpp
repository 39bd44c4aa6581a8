/*
 * Runs one command of the tool from a command line and turns its outcome into an exit code. The
 * arguments are parsed first, and requests for help or the version are answered without building a
 * context. Otherwise the command is looked up in the registry, its options are checked, and
 * parse_options fills the context that the command runs with. Errors from there on travel as
 * exceptions to the end of main, where they become a message, a code and, with --json, a document.
 * Signals only leave a request in stop_point, which is looked at again just before the command
 * starts.
 */
#include "ctl_context.h"

#include "model/serial_param.h"
#include "model/version.h"
#include "services/errors.h"
#include "services/stop_point.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <signal.h>
#include <cstdio>
#include <cstring>

namespace {

// Closes both the general help and the help of each command; the numbers must stay in step with
// the exit_code values returned below.
const QString exit_codes_text = QStringLiteral(
    "exit codes:\n"
    "  0  success\n"
    "  1  a node or the line failed: no reply, refused, read back different, port not opened\n"
    "  2  bad usage: unknown command or option, a value out of range; nothing was sent\n"
    "  3  a file could not be read or written (standard output included)\n"
    "  130  stopped by SIGINT or SIGTERM: the frame on the wire was finished and no other\n"
    "     sent; standard error says what the node holds\n");

const QString global_usage = QStringLiteral(
    "usage: kvx208ctl --port PATH [--baud N] [--parity N|E|O|M|S] [--databits N]\n"
    "                 [--stopbits 1|1.5|2] [--timeout MS] [--retries N] [--check|--plain]\n"
    "                 [-v] COMMAND [ARGS]\n");

// The defaults in brackets are only text: parse_options leaves a field as CtlOptions set it when
// the option is absent. The baud list is typed out too, while the check uses all_baudrates, so a
// change there has to be repeated here.
const QString global_options_text = QStringLiteral(
    "options (anywhere on the line):\n"
    "  --port PATH       serial device; a path with \"/\" is taken as given, a bare name is\n"
    "                    looked up in the working folder, then in /dev\n"
    "                    or a line behind a network serial server: tcp://HOST:PORT (raw,\n"
    "                    the server fixes the serial settings) or rfc2217://HOST:PORT\n"
    "                    (Telnet with RFC 2217: the settings below are set at the server)\n"
    "  --baud N          baud rate (9600), one of 110 300 600 1200 2400 4800 9600 14400\n"
    "                    19200 38400 56000 115200 128000 256000; --parity N|E|O|M|S (N);\n"
    "                    --databits 5-8 (8); --stopbits 1|1.5|2 (1)\n"
    "  --timeout MS      wait for the first byte of a reply (200)\n"
    "  --retries N       ask a query again when it gets no usable reply (0); never motion,\n"
    "                    writes or send\n"
    "  --check, --plain  the nodes addressed use check mode / plain mode: identify them in\n"
    "                    that mode only\n"
    "  -v                write every frame (>>>) and reply (<<<) to standard error\n"
    "  --version, -h/--help, help COMMAND\n");

// Trimming removes the space left behind when a command has no arguments to show.
QString command_line(const CtlCommand& c) {
    return QStringLiteral("kvx208ctl %1 %2").arg(c.name, c.usage).trimmed();
}

QString usage_text(const CtlRegistry& registry) {
    QString text = global_usage + u'\n' + global_options_text + QStringLiteral("\ncommands:\n");
    // The name and usage are joined and trimmed before they go into the outer pattern, so a
    // command without arguments leaves no trailing space on its line.
    for (const CtlCommand& c : registry)
        text += QStringLiteral("  %1\n      %2\n")
                    .arg(QStringLiteral("%1 %2").arg(c.name, c.usage).trimmed(), c.summary);
    text += QStringLiteral("\nADDR is a node number 1 to 15 or its address character.\n\n");
    return text + exit_codes_text;
}

QString command_help(const CtlCommand& c) {
    QString text = QStringLiteral("usage: %1\n\n%2\n").arg(command_line(c), c.summary);
    if (!c.details.isEmpty())
        text += u'\n' + c.details + u'\n';
    return text + u'\n' + global_options_text + u'\n' + exit_codes_text;
}

// Help and version text; a failed write is exit 3 like any other output.
int print(const QString& text) {
    // The flush belongs to the check: standard output is buffered, so a full disk or a closed pipe
    // may show up only there, after fwrite has accepted every byte.
    const QByteArray bytes = text.toUtf8();
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
        std::fflush(stdout) != 0) {
        std::fprintf(stderr, "error: write error on standard output: %s\n", std::strerror(errno));
        return exit_code::file;
    }
    return exit_code::ok;
}

// Returns the code so that main can pass it straight on. It serves the checks made before the try
// block; a CtlUsageError thrown inside that block goes through the failed lambda instead, which
// can also print JSON.
int usage_error(const QString& message) {
    std::fprintf(stderr, "error: %s\nTry 'kvx208ctl --help'.\n", message.toUtf8().constData());
    return exit_code::usage;
}

// QCommandLineParser would read "-20" as options; a negative number is always
// an argument, so it is hidden behind a private-use mark while parsing.
const QChar number_mark(0xE000);

// Text without the mark passes unchanged, so this can be applied to any value. A value used or
// quoted without it could carry the mark along, for example into a file name or an error message.
QString unmark(QString text) {
    if (text.startsWith(number_mark))
        text.remove(0, 1);
    return text;
}

// Every value that parse_integer turns down gets the same message with both limits. The cast to
// int loses nothing, as the widest range passed here ends at 60000. The user's text is inserted
// last, so a "%1" typed in it is not taken for a placeholder by a later arg().
int option_number(const QCommandLineParser& p, const QString& name, value_checks::Range range) {
    const QString text = unmark(p.value(name));
    if (const auto v = value_checks::parse_integer(text, range))
        return int(*v);
    throw CtlUsageError(QStringLiteral("--%1 takes a whole number %2 to %3, not '%4'")
                            .arg(name)
                            .arg(range.min)
                            .arg(range.max)
                            .arg(escaped(text)));
}

// Options that belong to particular commands. Main refuses one of these when the chosen command
// does not list it; a new option of this kind left out here would be accepted with every command
// and silently ignored by those that do not use it.
const QStringList command_options{"json",      "flash",     "reverse", "no-verify", "force",
                                  "positions", "all-bauds", "rates",   "o",         "autorun"};

// Decimal text lets the same list serve for comparing with what the user typed and for showing the
// choice in an error message.
QStringList offered_rate_names() {
    QStringList names;
    for (const Baudrate b : all_baudrates)
        names << QString::number(int(b));
    return names;
}

// --rates: offered rates, separated by commas, each once.
QList<int> option_rates(const QString& text) {
    const QStringList offered = offered_rate_names();
    QList<int> rates;
    for (const QString& item : text.split(u',')) {
        const std::optional<qint64> rate = value_checks::parse_integer(item);
        // The order of the tests matters: the value is read only if there is one, and narrowed to
        // int only once it is known to be offered. Narrowed first, 4294976896 would usually become
        // 9600 and pass. The last test refuses repeats, so "9600,19200,9600" fails at its third
        // item.
        if (!rate || !offered.contains(QString::number(*rate)) || rates.contains(int(*rate)))
            throw CtlUsageError(
                QStringLiteral("--rates takes offered baud rates separated by commas, each "
                               "once, not '%1' (offered: %2)")
                    .arg(escaped(text), offered.join(u' ')));
        rates << int(*rate);
    }
    return rates;
}

// Only a rate the tool offers: another would open the port and meet only
// silence.
int offered_baud(const QCommandLineParser& p) {
    const QString text = unmark(p.value(QStringLiteral("baud")));
    const std::optional<qint64> rate = value_checks::parse_integer(text);
    // Compared as text, at full width, so a number too large for int cannot wrap round to an
    // offered rate.
    const QStringList offered = offered_rate_names();
    if (rate && offered.contains(QString::number(*rate)))
        return int(*rate);
    throw CtlUsageError(QStringLiteral("--baud takes one of the offered rates %1, not '%2'")
                            .arg(offered.join(u' '), escaped(text)));
}

// Fields of options that take a value are mostly set only when the option is given, so the
// defaults of CtlOptions stand otherwise. The port is the exception: it is copied even when empty,
// and main decides whether the command needs one. The first bad value throws CtlUsageError, so the
// call has to stay inside main's try block.
CtlOptions parse_options(const QCommandLineParser& p) {
    CtlOptions o;
    o.port = unmark(p.value(QStringLiteral("port")));
    if (p.isSet(QStringLiteral("baud")))
        o.baud = offered_baud(p);
    if (p.isSet(QStringLiteral("parity"))) {
        // Upper case first, so "e" is taken as E.
        o.parity = p.value(QStringLiteral("parity")).toUpper();
        if (!QStringList{"N", "E", "O", "M", "S"}.contains(o.parity))
            throw CtlUsageError("--parity takes N, E, O, M or S");
    }
    if (p.isSet(QStringLiteral("databits")))
        o.databits = option_number(p, QStringLiteral("databits"), {5, 8});
    if (p.isSet(QStringLiteral("stopbits"))) {
        const QString s = p.value(QStringLiteral("stopbits"));
        if (s == u"1" || s == u"2" || s == u"1.5")
            o.stopbits = s.toDouble();
        else
            throw CtlUsageError("--stopbits takes 1, 1.5 or 2");
    }
    if (p.isSet(QStringLiteral("timeout")))
        o.timeout_ms = option_number(p, QStringLiteral("timeout"), {1, 60000});
    if (p.isSet(QStringLiteral("retries")))
        o.retries = option_number(p, QStringLiteral("retries"), {0, 10});
    // Must come before the two assignments below, or --plain would quietly win. With neither
    // option given, check_mode keeps its initial value.
    if (p.isSet(QStringLiteral("check")) && p.isSet(QStringLiteral("plain")))
        throw CtlUsageError("--check and --plain exclude each other");
    if (p.isSet(QStringLiteral("check")))
        o.check_mode = true;
    if (p.isSet(QStringLiteral("plain")))
        o.check_mode = false;
    o.verbose = p.isSet(QStringLiteral("v"));
    o.json = p.isSet(QStringLiteral("json"));
    o.flash = p.isSet(QStringLiteral("flash"));
    o.reverse = p.isSet(QStringLiteral("reverse"));
    o.no_verify = p.isSet(QStringLiteral("no-verify"));
    o.force = p.isSet(QStringLiteral("force"));
    o.positions = p.isSet(QStringLiteral("positions"));
    o.all_bauds = p.isSet(QStringLiteral("all-bauds"));
    if (p.isSet(QStringLiteral("rates"))) {
        // Relies on all_bauds having been set just above, so the two must keep this order.
        if (!o.all_bauds)
            throw CtlUsageError("--rates goes with scan --all-bauds");
        o.rates = option_rates(unmark(p.value(QStringLiteral("rates"))));
    }
    if (p.isSet(QStringLiteral("o"))) {
        // The parser's value() gives the last of several, so without this check a second -o would
        // silently replace the first file name.
        if (p.values(QStringLiteral("o")).size() > 1)
            throw CtlUsageError("-o is given twice");
        o.output = unmark(p.value(QStringLiteral("o")));
    }
    if (p.isSet(QStringLiteral("autorun"))) {
        const QString value = p.value(QStringLiteral("autorun"));
        // A marked value such as "-1" can equal neither word, so the mark has to come off only for
        // the message.
        if (value != u"on" && value != u"off")
            throw CtlUsageError(
                QStringLiteral("--autorun takes on or off, not '%1'").arg(escaped(unmark(value))));
        o.autorun = value == u"on";
    }
    return o;
}

// SIGINT and SIGTERM end the work at its next frame, never inside one: the
// handler only asks to leave (async-signal-safe), and every later exchange
// stops before a byte is written. It stays in place, so a second signal
// cannot kill the program mid-frame either.
extern "C" void leave_on_signal(int) {
    stop_point::request_leave();
}

void install_signal_handlers() {
    // The word struct is needed because the function sigaction hides the type of the same name.
    struct sigaction action {};
    action.sa_handler = leave_on_signal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls resume after the handler instead of failing with EINTR, so a signal
    // does not by itself turn a read or write in progress into an error.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    // Done before anything else, so a signal during start-up is recorded rather than fatal, and is
    // met at the check just before the command runs.
    install_signal_handlers();
    // A closed pipe must be a write error (exit 3), not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvx208ctl"));

    // Has to be filled before any lookup, since the help texts and the command search both walk
    // it. It must not change afterwards either: main keeps an iterator into it until the command
    // has run.
    CtlRegistry registry;
    register_basic_commands(registry);
    register_program_commands(registry);
    register_motion_commands(registry);
    register_param_commands(registry);

    QCommandLineParser parser;
    // An entry with a third text takes a value; the others are plain flags. The descriptions are
    // not printed, because the help comes from the texts above and not from the parser.
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("serial device"), QStringLiteral("PATH")},
        {QStringLiteral("baud"), QStringLiteral("baud rate"), QStringLiteral("N")},
        {QStringLiteral("parity"), QStringLiteral("parity"), QStringLiteral("N|E|O|M|S")},
        {QStringLiteral("databits"), QStringLiteral("data bits"), QStringLiteral("N")},
        {QStringLiteral("stopbits"), QStringLiteral("stop bits"), QStringLiteral("1|1.5|2")},
        {QStringLiteral("timeout"), QStringLiteral("reply wait"), QStringLiteral("MS")},
        {QStringLiteral("retries"), QStringLiteral("query retries"), QStringLiteral("N")},
        {QStringLiteral("check"), QStringLiteral("nodes use check mode")},
        {QStringLiteral("plain"), QStringLiteral("nodes use plain mode")},
        {QStringLiteral("v"), QStringLiteral("log frames")},
        {QStringLiteral("version"), QStringLiteral("show the version")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("show help")},
        {QStringLiteral("json"), QStringLiteral("JSON output")},
        {QStringLiteral("flash"), QStringLiteral("store in EEPROM")},
        {QStringLiteral("reverse"), QStringLiteral("reverse direction")},
        {QStringLiteral("no-verify"), QStringLiteral("skip the read-back")},
        {QStringLiteral("force"), QStringLiteral("write steps not in the catalogue")},
        {QStringLiteral("positions"), QStringLiteral("write position counters")},
        {QStringLiteral("all-bauds"), QStringLiteral("scan at every offered rate")},
        {QStringLiteral("rates"), QStringLiteral("rates for --all-bauds"), QStringLiteral("LIST")},
        {QStringLiteral("o"), QStringLiteral("output file"), QStringLiteral("FILE")},
        {QStringLiteral("autorun"), QStringLiteral("auto-run after a program write"),
         QStringLiteral("on|off")},
    });
    // Needs a digit right after the minus, so "-20" is marked while "-v" and "-o" stay options.
    static const QRegularExpression negative(QStringLiteral("^-[0-9]"));
    QStringList arguments = app.arguments();
    // Starts at 1 to pass over the program's name. After "--" the parser takes everything as
    // arguments anyway, so no marks are needed there. Option values are marked as well: "--timeout
    // -5" reaches option_number, which can then quote "-5" in its message.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == u"--")
            break;
        if (negative.match(arguments[i]).hasMatch())
            arguments[i].prepend(number_mark);
    }
    // parse() only reports a failure, whereas process() would print and exit by itself with a code
    // that does not fit the table above.
    if (!parser.parse(arguments))
        return usage_error(parser.errorText());
    QStringList positional;
    for (const QString& a : parser.positionalArguments())
        positional << unmark(a);

    // Gives registry.end() for an unknown name, so the result must be compared with that before it
    // is used.
    const auto find = [&](const QString& name) {
        return std::find_if(registry.begin(), registry.end(),
                            [&](const CtlCommand& c) { return c.name == name; });
    };
    // Tested first, so --version wins over help and over any command on the line.
    if (parser.isSet(QStringLiteral("version"))) {
        return print(QStringLiteral("kvx208ctl %1\n").arg(Version::version.mid(1)));
    }
    const bool help = parser.isSet(QStringLiteral("help"));
    // The word form is strict: "help" with an unknown command is a usage error, and so is more
    // than one name after it.
    if (!positional.isEmpty() && positional.first() == u"help") {
        if (positional.size() > 2)
            return usage_error(QStringLiteral("help takes at most one command"));
        if (positional.size() == 1) {
            return print(usage_text(registry));
        }
        positional.removeFirst();
        if (find(positional.first()) == registry.end())
            return usage_error(
                QStringLiteral("unknown command '%1'").arg(escaped(positional.first())));
        return print(command_help(*find(positional.first())));
    }
    // The option form is lenient: an unknown command beside --help gets the general text and
    // success, not an error.
    if (help) {
        if (!positional.isEmpty() && find(positional.first()) != registry.end())
            return print(command_help(*find(positional.first())));
        return print(usage_text(registry));
    }
    if (positional.isEmpty())
        return usage_error(QStringLiteral("no command given"));
    // Taking the name out leaves positional with just the command's own arguments, which is what
    // run() receives.
    const QString name = positional.takeFirst();
    const auto command = find(name);
    if (command == registry.end())
        return usage_error(QStringLiteral("unknown command '%1'").arg(escaped(name)));
    // Refuses a misplaced option before the context exists or the command starts, so the user is
    // not left believing it took effect.
    for (const QString& option : command_options) {
        if (parser.isSet(option) && !command->options.contains(option))
            return usage_error(
                QStringLiteral("%1 does not take %2")
                    .arg(name, option.size() == 1 ? u'-' + option : QStringLiteral("--") + option));
    }

    // With --json a failure prints a document too: what the command knew,
    // null for the rest, and the reason.
    const bool json_failures =
        parser.isSet(QStringLiteral("json")) && command->options.contains(QStringLiteral("json"));
    // Declared outside the try block so that the handlers can use it. It is still empty when
    // parse_options throws, and they then fall back on the members stored with the command.
    std::optional<CtlContext> context;
    // The message goes to standard error first, whatever happens to the document. No document
    // follows if JSON was not asked for, if standard output has already failed, or if an output
    // file was named. The given code is returned unless writing the document fails; then the file
    // code replaces it.
    const auto failed = [&](int code, const QString& message) {
        CtlContext::warn(QStringLiteral("error: %1").arg(message));
        if (code == exit_code::usage)
            CtlContext::warn(QStringLiteral("Try 'kvx208ctl --help'."));
        if (!json_failures || (context && context->stdout_failed()))
            return code;
        // params -o writes its document into the file, never a failure.
        if (context && context->options().output)
            return code;
        // A copy of what the command has filled in so far, or of its initial members if the
        // options were already refused; only the error text is added.
        QJsonObject doc = context ? context->json : command->json_members;
        doc.insert(QStringLiteral("error"), message);
        const QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Indented);
        if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) !=
                size_t(bytes.size()) ||
            std::fflush(stdout) != 0)
            return exit_code::file;
        return code;
    };
    // What a stop prints: what the node holds when a transfer says so, else
    // which command stopped. Not an error: the user asked for it.
    const auto stopped = [&](const QString& what) {
        // The default text of TaskStopped is the sign that nobody had more to say, so a sentence
        // is built from the command's name. For "program" the first argument is added, as the name
        // alone would not tell which action stopped. Any other text is printed as it came, after
        // escaping.
        const QString sentence = what == QString::fromUtf8(stop_point::TaskStopped().what())
                                     ? QStringLiteral("%1 stopped before its next frame")
                                           .arg(name == u"program" && !positional.isEmpty()
                                                    ? name + u' ' + positional.first()
                                                    : name)
                                     : what;
        CtlContext::warn(escaped(sentence));
        // The same conditions as in failed, but the result of the write is not looked at: the stop
        // code is returned either way.
        if (json_failures && !(context && context->stdout_failed()) &&
            !(context && context->options().output)) {
            QJsonObject doc = context ? context->json : command->json_members;
            doc.insert(QStringLiteral("error"), escaped(sentence));
            const QByteArray bytes = QJsonDocument(doc).toJson(QJsonDocument::Indented);
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            std::fflush(stdout);
        }
        return exit_code::stopped;
    };
    try {
        // Inside the try block so that a bad option value reaches the handlers. Handlers are tried
        // from top to bottom, so the one for std::exception must stay last; placed earlier, it
        // would take any of the special types derived from it and report them as a node failure.
        context.emplace(parse_options(parser));
        // Set before the first check that can throw, so that a failure document has the command's
        // members from here on.
        context->json = command->json_members;
        // An empty value counts as missing, so --port "" is refused as well.
        if (command->needs_port && parser.value(QStringLiteral("port")).isEmpty())
            throw CtlUsageError("--port is required for this command");
        // A signal before the work began: nothing was sent.
        if (stop_point::leave_requested())
            throw stop_point::TaskStopped();
        // What run() returns is the exit code of the program; failures that are thrown get theirs
        // from the handlers below.
        return command->run(*context, positional);
    } catch (const stop_point::TaskStopped& e) {
        return stopped(QString::fromUtf8(e.what()));
    } catch (const NoAnswerError& e) {
        // A frame without a usable reply that no command explained further.
        const QString message = context ? QString::fromUtf8(context->failure(e).what())
                                        : QString::fromUtf8(e.what());
        return failed(exit_code::node, escaped(message));
    } catch (const CtlUsageError& e) {
        return failed(exit_code::usage, QString::fromUtf8(e.what()));
    } catch (const UsageError& e) {
        return failed(exit_code::usage, QString::fromUtf8(e.what()));
    } catch (const CtlFileError& e) {
        return failed(exit_code::file, QString::fromUtf8(e.what()));
    } catch (const FileFormatError& e) {
        return failed(exit_code::file, QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        // Our messages may list lines; what a node sent is escaped within them.
        QStringList lines = QString::fromUtf8(e.what()).split(u'\n');
        // Escaping after the split keeps the breaks between lines. Done on the whole message, it
        // would turn each break into a visible \n and run the list together on one line.
        for (QString& line : lines)
            line = escaped(line);
        return failed(exit_code::node, lines.join(u'\n'));
    }
}
