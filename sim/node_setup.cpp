/*
 * Reads a node specification such as "1:product=KVX208-B4,motor5" into a NodeSetup. The address
 * before the first colon is checked first, then the comma-separated items are applied from left to
 * right over the struct's defaults, so a later item overrides an earlier one. Text that does not
 * fit raises UsageError, and the caller gets no half-filled setup.
 */
#include "node_setup.h"

#include "services/errors.h"

#include <QStringList>

namespace {

// Takes decimal or, after "0x", hexadecimal: "0x1F" gives 31. The whole value must be a number, so
// an empty one is refused too.
qint64 to_integer(const QString& key, const QString& value) {
    bool ok = false;
    const qint64 n = value.startsWith(u"0x", Qt::CaseInsensitive) ? value.mid(2).toLongLong(&ok, 16)
                                                                  : value.toLongLong(&ok, 10);
    if (!ok)
        throw UsageError(QStringLiteral("node option %1 takes a number, not '%2'").arg(key, value));
    return n;
}

// An empty value means on, which lets a bare "motor5" work like "motor5=on".
bool to_switch(const QString& key, const QString& value) {
    if (value.isEmpty() || value == u"on" || value == u"1")
        return true;
    if (value == u"off" || value == u"0")
        return false;
    throw UsageError(QStringLiteral("node option %1 takes on or off, not '%2'").arg(key, value));
}

} // namespace

NodeSetup NodeSetup::parse(const QString& text) {
    NodeSetup spec;
    // The first colon ends the address; later ones belong to values, as in "1:travel=0:500".
    const qsizetype colon = text.indexOf(u':');
    const QString head = colon < 0 ? text : text.left(colon);
    bool ok = false;
    spec.address = head.toInt(&ok);
    if (!ok || spec.address < 1 || spec.address > 15)
        throw UsageError(QStringLiteral("node address must be 1 to 15, not '%1'").arg(head));
    if (colon < 0)
        return spec;
    // Empty items are skipped, so "1:" and a trailing comma are accepted. A value cannot contain a
    // comma.
    for (const QString& item : text.mid(colon + 1).split(u',', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        // The key is trimmed, the value is kept as written. The first "=" splits them, so
        // "ident=a=b" gives "a=b".
        const QString key = (eq < 0 ? item : item.left(eq)).trimmed();
        const QString value = eq < 0 ? QString() : item.mid(eq + 1);
        if (key == u"product") {
            // Spaces separate the fields of the identification text, so one inside the name would
            // shift the fields after it.
            if (value.isEmpty() || value.contains(u' '))
                throw UsageError(QStringLiteral("product name must be one word"));
            spec.product = value;
        } else if (key == u"check") {
            spec.checked = to_switch(key, value);
        } else if (key == u"plain") {
            // The inverse of "check": "plain=off" turns check mode on.
            spec.checked = !to_switch(key, value);
        } else if (key == u"motor5") {
            // Naming the key makes the motor present, even with "=off"; leaving the key out means
            // a node without it.
            spec.motor5_present = true;
            spec.motor5_enabled = to_switch(key, value);
        } else if (key == u"baud") {
            spec.baud = int(to_integer(key, value));
            if (spec.baud <= 0)
                throw UsageError(QStringLiteral("baud must be positive"));
        } else if (key == u"speed") {
            spec.max_speed = int(to_integer(key, value));
        } else if (key == u"travel") {
            const QStringList ends = value.split(u':');
            if (ends.size() != 2)
                throw UsageError(QStringLiteral("travel takes MIN:MAX"));
            spec.travel_min = to_integer(key, ends[0]);
            spec.travel_max = to_integer(key, ends[1]);
            // Equal ends pass, which pins the axis to one place.
            if (*spec.travel_min > *spec.travel_max)
                throw UsageError(QStringLiteral("travel MIN must not exceed MAX"));
        } else if (key == u"limits") {
            spec.limit_inputs = quint32(to_integer(key, value));
        } else if (key == u"limit5") {
            spec.limit5_flag = to_switch(key, value);
        } else if (key == u"ident") {
            spec.ident = value;
        } else if (key == u"steps") {
            const qint64 steps = to_integer(key, value);
            // The range is checked on the 64-bit value, before it is narrowed to int.
            if (steps < 0 || steps > 1000000)
                throw UsageError(QStringLiteral("steps takes 0 to 1000000"));
            spec.steps = int(steps);
        } else {
            throw UsageError(QStringLiteral("unknown node option '%1'").arg(key));
        }
    }
    return spec;
}

// This list is kept by hand: a key added to parse() has to be added here as well.
QString NodeSetup::help_text() {
    return QStringLiteral(
        "SPEC is ADDR[:KEY[=VALUE],...] with ADDR 1 to 15 and the keys\n"
        "  product=NAME     product name (field 1 of the identification), default KVX208-B4\n"
        "  check | plain    check mode (CRC on every frame) or plain form (default)\n"
        "  motor5[=off]     the node has motor 5, enabled unless =off\n"
        "  baud=N           the node's baud rate, default 9600\n"
        "  speed=N          maximum speed of every axis in steps per second, default 1000\n"
        "  travel=MIN:MAX   travel limits of every axis; running into one sets its limit input\n"
        "  limits=N         limit input bits of \"?4\" held on (decimal or 0x hex)\n"
        "  limit5           the motor 5 limit flag of \"?aL\" is set\n"
        "  ident=TEXT       the whole identification text after the command field\n"
        "  steps=N          room in the offline command buffer, default 1000; a longer count or\n"
        "                   a step beyond it is refused\n");
}
