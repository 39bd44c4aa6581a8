#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// One serial port as the system describes it.
struct PortRecord {
    QString system_path;     // e.g. /dev/ttyUSB0
    QString description;     // empty where the system does not know it
    QString manufacturer;    // likewise
    QString serial_number;   // likewise
    QStringList by_id_names; // absolute paths of the stable links that lead to it
};

// What identifies an adapter across replugging: its serial number and its
// stable link name. Either may be empty.
struct PortIdentity {
    QString serial_number;
    QString by_id_name;
    bool empty() const { return serial_number.isEmpty() && by_id_name.isEmpty(); }
};

// The system's serial ports with what the system knows of them, and the way
// back to an adapter after its ttyUSB name changed. The stable-name folder is
// a parameter so that tests can lay out links of their own.
class PortCatalog {
public:
    static QString default_by_id_folder() { return QStringLiteral("/dev/serial/by-id"); }

    // A port named on a command line, as an absolute path: a path with "/"
    // as given, a bare name in the working folder first, then in /dev.
    static QString resolve_port(const QString& name);

    explicit PortCatalog(QString by_id_folder = default_by_id_folder());

    // Every port the system lists, in its order.
    QList<PortRecord> ports() const;
    // The links in the stable-name folder that lead to `system_path`.
    QStringList by_id_names(const QString& system_path) const;
    // What to remember of `system_path` to find the adapter again.
    PortIdentity identity_of(const QString& system_path) const;
    // The present system path of the adapter: by its stable link first (a
    // full path or a name in the folder), then by serial number, from the
    // system's list or from the serial number udev puts in the link names.
    // Nothing while the adapter is absent.
    std::optional<QString> find(const PortIdentity& identity) const;

    // The serial number part of a udev link name such as
    // "usb-Maker_Model_A50285BI-if00-port0" ("Maker_Model_A50285BI"), or
    // empty when the name is not of that shape.
    static QString id_serial_of_link(const QString& link_name);

private:
    QString link_path(const QString& name) const;

    QString by_id_folder_;
};
