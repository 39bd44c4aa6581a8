#include "services/port_catalog.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

QString PortCatalog::resolve_port(const QString& name) {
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
    if (target.isEmpty())
        return names;
    const QDir dir(by_id_folder_);
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name))
        if (link.canonicalFilePath() == target)
            names << link.absoluteFilePath();
    return names;
}

QString PortCatalog::id_serial_of_link(const QString& link_name) {
    // udev: <bus>-<vendor>_<model>_<serial>-if<NN>[-port<N>]
    const qsizetype bus_end = link_name.indexOf(u'-');
    const qsizetype interface = link_name.lastIndexOf(QStringLiteral("-if"));
    if (bus_end <= 0 || interface <= bus_end + 1)
        return {};
    return link_name.mid(bus_end + 1, interface - bus_end - 1);
}

PortIdentity PortCatalog::identity_of(const QString& system_path) const {
    PortIdentity identity;
    // A name udev made carries the adapter's identity; any other link is a
    // second choice.
    const QStringList links = by_id_names(system_path);
    const auto made_by_udev = std::find_if(links.cbegin(), links.cend(), [](const QString& link) {
        return !id_serial_of_link(QFileInfo(link).fileName()).isEmpty();
    });
    if (made_by_udev != links.cend())
        identity.by_id_name = *made_by_udev;
    else if (!links.isEmpty())
        identity.by_id_name = links.first();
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
    if (identity.serial_number.isEmpty())
        return std::nullopt;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        if (info.serialNumber() == identity.serial_number)
            return info.systemLocation();
    // The system's list may lack the number (or the port); udev's link names
    // carry it after the model, so a link ending in "_<number>" is the adapter.
    const QDir dir(by_id_folder_);
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        const QString id = id_serial_of_link(link.fileName());
        if (id != identity.serial_number && !id.endsWith(u'_' + identity.serial_number))
            continue;
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty())
            return target;
    }
    return std::nullopt;
}
