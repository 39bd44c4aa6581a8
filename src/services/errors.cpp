/*
 * Records the call stack as raw addresses when an exception is built and turns it into text only
 * when a trace is asked for. The Kvx208Error constructor stores what capture() returns; trace(),
 * which describe_trace() uses, later passes it to symbolize().
 */
#include "services/errors.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

QString demangled(const char* name) {
    int status = 0;
    // The demangler allocates its result with malloc, hence free as the deleter. A name it cannot
    // demangle, such as a plain C function, comes back unchanged.
    std::unique_ptr<char, decltype(&std::free)> out(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    return status == 0 && out ? QString::fromUtf8(out.get()) : QString::fromUtf8(name);
}

// backtrace_symbols gives "binary(mangled+0x12) [0xaddr]"; show the function readably.
QString symbolize(void* const* frames, int count) {
    QString text;
    // One malloc block holds the pointers and their strings, so a single free releases everything.
    std::unique_ptr<char*, decltype(&std::free)> symbols(backtrace_symbols(frames, count),
                                                         &std::free);
    for (int i = 0; i < count; ++i) {
        QString line = symbols ? QString::fromLocal8Bit(symbols.get()[i]) : QStringLiteral("?");
        const qsizetype open = line.indexOf(u'(');
        const qsizetype plus = line.indexOf(u'+', open);
        // Needs at least one character between the two marks: "app(+0x12)" has no name and stays
        // as it is.
        if (open >= 0 && plus > open + 1) {
            const QByteArray mangled = line.mid(open + 1, plus - open - 1).toLocal8Bit();
            line = line.left(open + 1) + demangled(mangled.constData()) + line.mid(plus);
        }
        text += QStringLiteral("  at %1\n").arg(line);
    }
    return text;
}

std::vector<void*> capture(int skip) {
    void* frames[64];
    const int count = backtrace(frames, 64);
    // A stack no deeper than skip gives an empty list; the range below would otherwise start past
    // its end.
    if (count <= skip)
        return {};
    return std::vector<void*>(frames + skip, frames + count);
}

} // namespace

Kvx208Error::Kvx208Error(const QString& message)
    : std::runtime_error(message.toStdString()), frames_(capture(2)) {}

QString Kvx208Error::trace() const {
    return symbolize(frames_.data(), int(frames_.size()));
}

QString current_stack_trace(int skip) {
    // The extra one accounts for capture() itself.
    const std::vector<void*> frames = capture(skip + 1);
    return symbolize(frames.data(), int(frames.size()));
}

QString describe_trace(const std::exception& e) {
    QString text = QStringLiteral("Traceback (most recent call first):\n");
    if (const auto* ours = dynamic_cast<const Kvx208Error*>(&e))
        text += ours->trace();
    else
        text += QStringLiteral("  (raised outside the tool's code)\n");
    text += demangled(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    return text;
}
