/*
 * Lists the serial ports, ties each to the links in by_id_folder_, and finds a port again when its
 * path has changed. identity_of() notes a link name, an interface and a serial number; find()
 * later follows that link and, if it leads nowhere, hands fresh lists of ports and links to
 * match(). Remembered and present link names go through the same two parsers, so they are compared
 * part by part. Nothing is cached between calls.
 */
#include "services/port_catalog.h"

#include "services/line.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

QString PortCatalog::resolve_port(const QString& name) {
    // A line behind a network server is named by its address, not a path.
    if (Line::is_network_name(name))
        return name;
    // A file in the working folder wins over /dev; with none there, ttyUSB0 becomes /dev/ttyUSB0.
    // absoluteFilePath() does not follow links, so a stable link name stays a link.
    if (name.contains(u'/') || QFileInfo::exists(name))
        return QFileInfo(name).absoluteFilePath();
    return QStringLiteral("/dev/") + name;
}

PortCatalog::PortCatalog(QString by_id_folder) : by_id_folder_(std::move(by_id_folder)) {}

QList<PortRecord> PortCatalog::ports() const {
    QList<PortRecord> records;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortRecord r;
        r.system_path = info.systemLocation();
        r.description = info.description();
        r.manufacturer = info.manufacturer();
        r.serial_number = info.serialNumber();
        r.by_id_names = by_id_names(r.system_path);
        records << r;
    }
    return records;
}

QStringList PortCatalog::by_id_names(const QString& system_path) const {
    QStringList names;
    const QString target = QFileInfo(system_path).canonicalFilePath();
    // Without this return a path that does not exist would match each dangling link, since both
    // have an empty canonical path.
    if (target.isEmpty())
        return names;
    const QDir dir(by_id_folder_);
    // QDir::System is needed for links to device nodes, which are not regular files. Sorting by
    // name keeps the link that identity_of() picks the same while the folder is unchanged.
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        if (link.canonicalFilePath() == target)
            names << link.absoluteFilePath();
    return names;
}

QList<PortLink> PortCatalog::links() const {
    QList<PortLink> found;
    const QDir dir(by_id_folder_);
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        found << PortLink{link.absoluteFilePath(), link.canonicalFilePath()};
    return found;
}

QString PortCatalog::id_serial_of_link(const QString& link_name) {
    // udev: <bus>-<vendor>_<model>_<serial>-if<NN>[-port<N>]
    const QString name = QFileInfo(link_name).fileName();
    const qsizetype bus_end = name.indexOf(u'-');
    const qsizetype interface = name.lastIndexOf(QStringLiteral("-if"));
    // In "usb-Maker_Model_A50285BI-if00-port0" the first dash is at 3 and the last "-if" at 24,
    // which leaves the 20 characters between. The second test catches a missing "-if" (-1) and an
    // empty middle as in "usb--if00".
    if (bus_end <= 0 || interface <= bus_end + 1)
        return {};
    return name.mid(bus_end + 1, interface - bus_end - 1);
}

QString PortCatalog::interface_of_link(const QString& link_name) {
    if (id_serial_of_link(link_name).isEmpty())
        return {};
    const QString name = QFileInfo(link_name).fileName();
    // The check above guarantees an "-if" here; for a name without one, -1 + 3 would start reading
    // at 2.
    const qsizetype at = name.lastIndexOf(QStringLiteral("-if")) + 3;
    qsizetype end = at;
    while (end < name.size() && name[end].isDigit())
        ++end;
    return name.mid(at, end - at);
}

PortIdentity PortCatalog::identity_of(const QString& system_path) const {
    PortIdentity identity;
    // A name udev made carries the adapter's identity and the port's
    // interface; any other link is a second choice.
    const QStringList links = by_id_names(system_path);
    const auto made_by_udev = std::find_if(links.cbegin(), links.cend(), [](const QString& link) {
        return !id_serial_of_link(link).isEmpty();
    });
    if (made_by_udev != links.cend()) {
        identity.by_id_name = *made_by_udev;
        identity.interface_number = interface_of_link(*made_by_udev);
    } else if (!links.isEmpty()) {
        // No interface is noted for such a link, so once it is gone match() has only the serial
        // number to go by.
        identity.by_id_name = links.first();
    }
    const QString target = QFileInfo(system_path).canonicalFilePath();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (!target.isEmpty() && QFileInfo(info.systemLocation()).canonicalFilePath() == target)
            identity.serial_number = info.serialNumber();
    return identity;
}

QString PortCatalog::link_path(const QString& name) const {
    return name.contains(u'/') ? name : QDir(by_id_folder_).filePath(name);
}

std::optional<QString> PortCatalog::find(const PortIdentity& identity) const {
    if (!identity.by_id_name.isEmpty()) {
        // A link whose target is gone (the adapter pulled) finds nothing.
        const QString target = QFileInfo(link_path(identity.by_id_name)).canonicalFilePath();
        if (!target.isEmpty())
            return target;
    }
    // match() could find nothing from such an identity, so the system is not scanned.
    if (identity.serial_number.isEmpty() && id_serial_of_link(identity.by_id_name).isEmpty())
        return std::nullopt;
    return match(identity, ports(), links());
}

std::optional<QString> PortCatalog::match(const PortIdentity& identity,
                                          const QList<PortRecord>& ports,
                                          const QList<PortLink>& links) {
    const QString id = id_serial_of_link(identity.by_id_name);
    const QString& interface = identity.interface_number;
    if (!id.isEmpty()) {
        // The same adapter under a link name that differs elsewhere (another
        // bus, another port suffix): maker, model, serial and interface agree.
        for (const PortLink& link : links) {
            // Remembered as "usb-Maker_Model_A50285BI-if00-port0", the adapter is found under
            // "usb-Maker_Model_A50285BI-if00" but not under an "-if01" name.
            if (!link.target.isEmpty() && id_serial_of_link(link.path) == id &&
                interface_of_link(link.path) == interface)
                return link.target;
        }
    }
    if (identity.serial_number.isEmpty())
        return std::nullopt;
    std::optional<QString> found;
    for (const PortRecord& port : ports) {
        if (port.serial_number != identity.serial_number)
            continue;
        // Its links say its maker, model and interface; without one, only
        // an identity that knows no interface can be it.
        bool named = false;
        bool same = false;
        for (const QString& name : port.by_id_names) {
            const QString its_id = id_serial_of_link(name);
            if (its_id.isEmpty())
                continue;
            named = true;
            // An empty id or interface sets no condition; otherwise one link has to agree on both.
            same = same || ((id.isEmpty() || its_id == id) &&
                            (interface.isEmpty() || interface_of_link(name) == interface));
        }
        // With interface "01" wanted, a port whose links say "00" is passed over, and so is one
        // without a udev name.
        if (named ? !same : !interface.isEmpty())
            continue;
        // Two ports that could both be it: neither is taken.
        if (found)
            return std::nullopt;
        // The scan goes on after a hit, because a second candidate must still turn the result into
        // nothing.
        found = port.system_path;
    }
    return found;
}
