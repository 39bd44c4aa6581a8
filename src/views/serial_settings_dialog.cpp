/*
 * Builds the form for choosing a serial port or typing a network line, and hands the choices back
 * through getters. Each port entry carries its bare path as item data and its details as tooltip;
 * port() and show_details() read these back, so the edit field can hold just the path. Ports
 * arrive after construction through add_ports(), which leaves a filled field as it is. Network
 * lines confirmed with OK go into a static list that later dialogs offer again.
 */
#include "views/serial_settings_dialog.h"

#include "services/line.h"

#include "views/node_config_window.h"
#include "views/page_widgets.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The last rule finds its label by object name, so "port_details_label" must stay the same here
// and in the constructor.
const char* const dialog_style = R"(
QDialog { background-color: #ffffff; border: 1px solid #cccccc; border-radius: 8px; }
QComboBox, QPushButton { background-color: #f0f0f0; border: 1px solid #cccccc; border-radius: 4px; padding: 5px; font-size: 14px; }
QPushButton { background-color: #2196F3; color: white; font-weight: bold; }
QPushButton:hover { background-color: #1976D2; }
QPushButton:pressed { background-color: #1565C0; }
QLabel, QCheckBox { color: #333333; font-size: 14px; }
QLabel#port_details_label { color: #666666; font-size: 12px; }
)";

// The box has no parent until form->addRow() gives it to the dialog. Qt selects the first item
// added to an empty box, so the order of `items` sets the default: None, 8 and 1 for parity, data
// bits and stop bits.
QComboBox* list_box(const char* name, const QStringList& items) {
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    combo->addItems(items);
    return combo;
}

// Network lines ("tcp://...", "rfc2217://...") confirmed in this run, the
// latest first: no system lists them, so the dialog offers them again.
QStringList& network_lines() {
    // Shared by all dialogs and kept until the program ends; there is no lock, so it belongs to
    // the GUI thread.
    static QStringList lines;
    return lines;
}

} // namespace

SerialSettingsDialog::SerialSettingsDialog(bool auto_reconnect, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("serial_settings_dialog"));
    setWindowTitle(tr("串口设置"));
    setStyleSheet(QString::fromLatin1(dialog_style));
    auto* form = new QFormLayout(this);

    // Editable: the user may name a port the system does not list.
    port_combo_ = list_box("port_combo", {});
    port_combo_->setEditable(true);
    // Without this, pressing Enter in the field would add the typed text as an entry that has no
    // path in its item data.
    port_combo_->setInsertPolicy(QComboBox::NoInsert);
    // A by-id name is long: the field stays narrow, the open list shows it whole.
    port_combo_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    port_combo_->setMinimumContentsLength(24);
    port_combo_->view()->setTextElideMode(Qt::ElideNone);
    details_label_ = new QLabel;
    details_label_->setObjectName(QStringLiteral("port_details_label"));
    details_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    details_label_->hide();
    baudrate_combo_ = list_box("baudrate_combo", {});
    NodeConfigWindow::fill_baudrate(baudrate_combo_);
    baudrate_combo_->setCurrentText(QStringLiteral("9600"));
    parity_combo_ = list_box("parity_combo",
                             {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd"),
                              QStringLiteral("Mark"), QStringLiteral("Space")});
    databits_combo_ = list_box("databits_combo", {QStringLiteral("8"), QStringLiteral("5"),
                                                  QStringLiteral("6"), QStringLiteral("7")});
    stopbits_combo_ = list_box("stopbits_combo",
                               {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    auto_reconnect_box_ = new QCheckBox(tr("自动重连"));
    auto_reconnect_box_->setObjectName(QStringLiteral("auto_reconnect_box"));
    auto_reconnect_box_->setToolTip(tr("连接丢失后，同一适配器（按序列号或 by-id "
                                       "名称识别）重新出现时自动重新连接并扫描。"));
    auto_reconnect_box_->setChecked(auto_reconnect);
    const QString port_caption = tr("串口:");
    form->addRow(port_caption, port_combo_);
    // The field a path is typed in is a widget of its own: named as the box.
    port_combo_->lineEdit()->setAccessibleName(page_widgets::without_colon(port_caption));
    form->addRow(QString(), details_label_);
    form->addRow(tr("波特率:"), baudrate_combo_);
    form->addRow(tr("校验:"), parity_combo_);
    form->addRow(tr("数据位:"), databits_combo_);
    form->addRow(tr("停止位:"), stopbits_combo_);
    form->addRow(QString(), auto_reconnect_box_);
    connected_note_ = new QLabel(tr("串口已连接：更改在下次连接时生效。"));
    connected_note_->setObjectName(QStringLiteral("connected_note_label"));
    connected_note_->setWordWrap(true);
    connected_note_->hide();
    form->addRow(connected_note_);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(tr("确定"));
    ok->setObjectName(QStringLiteral("ok_button"));
    auto* cancel = new QPushButton(tr("取消"));
    cancel->setObjectName(QStringLiteral("cancel_button"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    form->addRow(buttons);
    connect(ok, &QPushButton::clicked, this, [this] {
        const QString name = port();
        if (Line::is_network_name(name)) {
            // Removed before it is put in front, so a line confirmed again is listed once: with A,
            // B in the list, confirming B gives B, A. Cancel records nothing.
            network_lines().removeAll(name);
            network_lines().prepend(name);
        }
        accept();
    });
    // The first entry added to an empty box also fills the edit field, so the latest network line
    // is what the dialog starts with, and add_ports() then keeps it like typed text.
    for (const QString& name : std::as_const(network_lines()))
        add_entry(name, name, QString());
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // A chosen entry puts its bare path in the field: that is what is opened
    // and remembered, not the description beside it.
    connect(port_combo_, &QComboBox::activated, this, [this](int index) {
        // activated comes only from a choice by the user, not from setEditText() or added items.
        // Choosing "/dev/ttyUSB0 (USB Serial)" leaves "/dev/ttyUSB0" in the field.
        const QString path = port_combo_->itemData(index).toString();
        if (!path.isEmpty())
            port_combo_->setEditText(path);
    });
    // Follows typing and setEditText() alike, so the details match the field after either.
    connect(port_combo_, &QComboBox::editTextChanged, this, [this] { show_details(); });
}

void SerialSettingsDialog::add_entry(const QString& text, const QString& path,
                                     const QString& details) {
    port_combo_->addItem(text, path);
    if (!details.isEmpty())
        port_combo_->setItemData(port_combo_->count() - 1, details, Qt::ToolTipRole);
}

// Only appends: a second call with the same ports would list them twice.
void SerialSettingsDialog::add_ports(const QList<PortRecord>& ports) {
    // Both are read before the loop, because the first entry added to an empty box writes its own
    // text into the field.
    const QString typed = port_combo_->currentText();
    const bool was_empty = port_combo_->count() == 0;
    for (const PortRecord& port : ports) {
        const QString details = details_text(port);
        add_entry(entry_text(port), port.system_path, details);
        // Each by-id name is its own path with the port's details: a port with two such names
        // takes three entries.
        for (const QString& name : port.by_id_names)
            add_entry(name, name, details);
    }
    // The open list as wide as its longest entry, the field as it was.
    port_combo_->view()->setMinimumWidth(port_combo_->view()->sizeHintForColumn(0) + 24);
    // A field that was filled gets its text back. If it was empty and the box had no entries, the
    // first port's bare path replaces the full entry text Qt put there. If the box had entries,
    // the user has emptied the field and it stays empty.
    if (!typed.isEmpty())
        port_combo_->setEditText(typed);
    else if (was_empty && port_combo_->count() > 0)
        port_combo_->setEditText(port_combo_->itemData(0).toString());
    // Called directly because the field may hold the same text as before, which sends no
    // editTextChanged, while its details have only now become known.
    show_details();
}

// Text that matches no entry is returned as typed, without the spaces around it; an empty field
// gives an empty string.
QString SerialSettingsDialog::port() const {
    const QString text = port_combo_->currentText().trimmed();
    // An entry's whole line, should it stand in the field, means its path.
    const int index = port_combo_->findText(text, Qt::MatchExactly);
    if (index >= 0 && !port_combo_->itemData(index).toString().isEmpty())
        return port_combo_->itemData(index).toString();
    return text;
}

int SerialSettingsDialog::baudrate() const {
    return baudrate_combo_->currentText().toInt();
}

QString SerialSettingsDialog::parity() const {
    return parity_combo_->currentText();
}

int SerialSettingsDialog::databits() const {
    return databits_combo_->currentText().toInt();
}

QString SerialSettingsDialog::stopbits() const {
    return stopbits_combo_->currentText();
}

bool SerialSettingsDialog::auto_reconnect() const {
    return auto_reconnect_box_->isChecked();
}

QString SerialSettingsDialog::entry_text(const PortRecord& port) {
    if (port.description.isEmpty())
        return port.system_path;
    // The two-argument arg() fills both places in one pass, so a "%2" inside the path is left
    // alone.
    return QStringLiteral("%1 (%2)").arg(port.system_path, port.description);
}

QString SerialSettingsDialog::details_text(const PortRecord& port) {
    QStringList lines;
    // The line's whole wording is the translation's: a Chinese colon takes
    // no space after it, an English one does.
    const auto add = [&lines](const QString& line, const QString& value) {
        // A translation must keep "{value}", or the line appears without its value. Unknown facts
        // add no line, so a port with none gives an empty text.
        if (!value.isEmpty())
            lines << QString(line).replace(QStringLiteral("{value}"), value);
    };
    add(tr("描述：{value}"), port.description);
    add(tr("制造商：{value}"), port.manufacturer);
    add(tr("序列号：{value}"), port.serial_number);
    // Only the last part of the path is shown: "/dev/serial/by-id/usb-A" reads "usb-A".
    for (const QString& name : port.by_id_names)
        add(tr("固定名称：{value}"), QFileInfo(name).fileName());
    return lines.join(u'\n');
}

// Looks up what port() returns, so the details appear whether the field holds a bare path or an
// entry's whole line. The first entry with that path decides.
void SerialSettingsDialog::show_details() {
    const QString path = port();
    for (int i = 0; i < port_combo_->count(); ++i) {
        if (port_combo_->itemData(i).toString() == path) {
            const QString details = port_combo_->itemData(i, Qt::ToolTipRole).toString();
            details_label_->setText(details);
            details_label_->setVisible(!details.isEmpty());
            return;
        }
    }
    details_label_->clear();
    // No empty row where nothing is known.
    details_label_->hide();
}

void SerialSettingsDialog::show_settings(const QString& port, int baudrate, const QString& parity,
                                         int databits, const QString& stopbits) {
    // The port need not be listed. Set before add_ports() runs, it counts as typed text and is
    // kept.
    port_combo_->setEditText(port);
    baudrate_combo_->setCurrentText(QString::number(baudrate));
    // A box that is not editable takes only a value it lists; any other leaves the former choice
    // standing, so 9 data bits would change nothing.
    parity_combo_->setCurrentText(parity);
    databits_combo_->setCurrentText(QString::number(databits));
    stopbits_combo_->setCurrentText(stopbits);
    show_details();
}

void SerialSettingsDialog::note_connected() {
    connected_note_->show();
}
