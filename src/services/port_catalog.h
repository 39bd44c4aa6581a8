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

// What identifies a port of an adapter across replugging: the adapter's
// serial number or its stable link name, and the USB interface the port is
// on. A dual-port adapter's two ports share the serial number and differ in
// the interface only. Any of them may be empty.
struct PortIdentity {
    QString serial_number;
    QString by_id_name;
    QString interface_number; // "00", "01"...: the -ifNN of a udev link name
    bool empty() const { return serial_number.isEmpty() && by_id_name.isEmpty(); }
};

// A link of the stable-name folder and the device it leads to (canonical;
// empty when it leads nowhere).
struct PortLink {
    QString path;
    QString target;
};

// The system's serial ports with what the system knows of them, and the way
// back to an adapter after its ttyUSB name changed. The stable-name folder is
// a parameter so that tests can lay out links of their own.
class PortCatalog {
public:
    static QString default_by_id_folder() { return QStringLiteral("/dev/serial/by-id"); }

    // A port named on a command line, as an absolute path: a path with "/"
    // as given, a bare name in the working folder first, then in /dev. A
    // network line ("tcp://HOST:PORT", "rfc2217://HOST:PORT") as given.
    static QString resolve_port(const QString& name);

    explicit PortCatalog(QString by_id_folder = default_by_id_folder());

    // Every port the system lists, in its order.
    QList<PortRecord> ports() const;
    // The links in the stable-name folder that lead to `system_path`.
    QStringList by_id_names(const QString& system_path) const;
    // What to remember of `system_path` to find the adapter again.
    PortIdentity identity_of(const QString& system_path) const;
    // The present system path of the port: by its stable link first (a full
    // path or a name in the folder), else as match() finds it among the
    // system's ports and the folder's links. Nothing while the adapter is
    // absent, or when more than one port could be it.
    std::optional<QString> find(const PortIdentity& identity) const;
    // The folder's links.
    QList<PortLink> links() const;

    // The port `identity` names among `ports` and `links`:
    // - a link with the same udev identity (maker, model and serial number:
    //   "Maker_Model_A50285BI") on the same interface;
    // - else the one port with that serial number on the same interface (as
    //   its links give it), of the same maker and model where both are known;
    //   with the interface unknown, only when no other port has the number.
    // A link name that merely ends in "_<serial number>" names another
    // adapter, and a dual-port adapter's other port is never taken.
    static std::optional<QString> match(const PortIdentity& identity,
                                        const QList<PortRecord>& ports,
                                        const QList<PortLink>& links);

    // The serial number part of a udev link name such as
    // "usb-Maker_Model_A50285BI-if00-port0" ("Maker_Model_A50285BI"), or
    // empty when the name is not of that shape.
    static QString id_serial_of_link(const QString& link_name);
    // The interface number of such a name ("00"), or empty.
    static QString interface_of_link(const QString& link_name);

private:
    QString link_path(const QString& name) const;

    QString by_id_folder_;
};
