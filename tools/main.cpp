#include "ctl_context.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

namespace {

QString usage_text(const CtlRegistry& registry) {
    QString text = QStringLiteral(
        "usage: kvx208ctl --port PATH [--baud N] [--parity N|E|O|M|S] [--databits N]\n"
        "                 [--stopbits 1|1.5|2] [-v] COMMAND [ARGS]\n\ncommands:\n");
    for (const CtlCommand& c : registry)
        text += QStringLiteral("  %1 %2\n      %3\n").arg(c.name, c.usage, c.summary);
    text += QStringLiteral("\nADDR is a node number 1 to 15 or its address character.\n");
    return text;
}

int usage_error(const QString& message) {
    std::fprintf(stderr, "error: %s\nTry 'kvx208ctl --help'.\n", message.toUtf8().constData());
    return 2;
}

SerialOptions parse_serial_options(const QCommandLineParser& p) {
    SerialOptions o;
    o.port = p.value(QStringLiteral("port"));
    bool ok = true;
    if (p.isSet(QStringLiteral("baud"))) {
        o.baud = p.value(QStringLiteral("baud")).toInt(&ok);
        if (!ok || o.baud <= 0)
            throw CtlUsageError("--baud takes a positive number");
    }
    if (p.isSet(QStringLiteral("parity"))) {
        o.parity = p.value(QStringLiteral("parity")).toUpper();
        if (!QStringList{"N", "E", "O", "M", "S"}.contains(o.parity))
            throw CtlUsageError("--parity takes N, E, O, M or S");
    }
    if (p.isSet(QStringLiteral("databits"))) {
        o.databits = p.value(QStringLiteral("databits")).toInt(&ok);
        if (!ok || o.databits < 5 || o.databits > 8)
            throw CtlUsageError("--databits takes 5 to 8");
    }
    if (p.isSet(QStringLiteral("stopbits"))) {
        const QString s = p.value(QStringLiteral("stopbits"));
        if (s == u"1" || s == u"2" || s == u"1.5")
            o.stopbits = s.toDouble();
        else
            throw CtlUsageError("--stopbits takes 1, 1.5 or 2");
    }
    return o;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kvx208ctl"));

    CtlRegistry registry;
    register_basic_commands(registry);
    register_motion_commands(registry);
    register_param_commands(registry);

    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    parser.addOptions({
        {QStringLiteral("port"), QStringLiteral("serial device"), QStringLiteral("PATH")},
        {QStringLiteral("baud"), QStringLiteral("baud rate (9600)"), QStringLiteral("N")},
        {QStringLiteral("parity"), QStringLiteral("parity (N)"), QStringLiteral("N|E|O|M|S")},
        {QStringLiteral("databits"), QStringLiteral("data bits (8)"), QStringLiteral("N")},
        {QStringLiteral("stopbits"), QStringLiteral("stop bits (1)"), QStringLiteral("1|1.5|2")},
        {QStringLiteral("v"), QStringLiteral("log every frame and reply to standard error")},
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("show this help")},
    });
    if (!parser.parse(app.arguments()))
        return usage_error(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(usage_text(registry).toUtf8().constData(), stdout);
        return 0;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usage_error(QStringLiteral("no command given"));
    const QString name = positional.takeFirst();
    const auto command = std::find_if(registry.begin(), registry.end(),
                                      [&](const CtlCommand& c) { return c.name == name; });
    if (command == registry.end())
        return usage_error(QStringLiteral("unknown command '%1'").arg(name));

    try {
        CtlContext context(parse_serial_options(parser), parser.isSet(QStringLiteral("v")));
        if (command->needs_port && parser.value(QStringLiteral("port")).isEmpty())
            throw CtlUsageError("--port is required for this command");
        return command->run(context, positional);
    } catch (const CtlUsageError& e) {
        return usage_error(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
}
