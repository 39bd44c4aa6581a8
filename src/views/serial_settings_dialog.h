#pragma once

#include "services/port_catalog.h"

#include <QDialog>
#include <QList>
#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;

// The serial settings: port, baud rate, parity, data bits, stop bits and
// whether to reconnect by itself when the adapter comes back. Each port is
// listed with what the system knows of it, and its stable by-id names as
// choices of their own, since a ttyUSB name changes when adapters are
// replugged and a by-id name does not.
class SerialSettingsDialog : public QDialog {
    Q_OBJECT

public:
    explicit SerialSettingsDialog(bool auto_reconnect, QWidget* parent = nullptr);

    // Appends `ports` to the list, keeping a path the user typed meanwhile.
    void add_ports(const QList<PortRecord>& ports);

    // Shows the settings in use (or chosen for the next connect) instead of
    // the defaults.
    void show_settings(const QString& port, int baudrate, const QString& parity, int databits,
                       const QString& stopbits);
    // Says that the line is open and changes wait for the next connect.
    void note_connected();

    // The path to open: the chosen entry's, or what the user typed.
    QString port() const;
    int baudrate() const;
    // "None", "Even", "Odd", "Mark" or "Space".
    QString parity() const;
    int databits() const;
    // As chosen: "1", "1.5" or "2".
    QString stopbits() const;
    bool auto_reconnect() const;

    // The list's line for a port: its path and, where known, its description.
    static QString entry_text(const PortRecord& port);
    // What the system knows of a port, one fact a line; empty when nothing.
    static QString details_text(const PortRecord& port);

private:
    void add_entry(const QString& text, const QString& path, const QString& details);
    // The details of the entry whose path is in the edit field, if any.
    void show_details();

    QComboBox* port_combo_ = nullptr;
    QLabel* details_label_ = nullptr;
    QLabel* connected_note_ = nullptr;
    QComboBox* baudrate_combo_ = nullptr;
    QComboBox* parity_combo_ = nullptr;
    QComboBox* databits_combo_ = nullptr;
    QComboBox* stopbits_combo_ = nullptr;
    QCheckBox* auto_reconnect_box_ = nullptr;
};
