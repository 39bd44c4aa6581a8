/*
 * Builds the page that shows one node's identity and lets the user change its baud rate. The
 * stored node, the line's state and the chosen rate together decide whether the button is enabled,
 * so a change to one of them ends in update_edit_baudrate_button. A click runs edit_baudrate,
 * which asks first and then hands the request to a task. When the request returns without an
 * error, the reply on the page asks the main window to close the line and waits for that close.
 * After it the user is offered a connection at the new rate, made from the main window's stored
 * serial settings.
 */
#include "views/node_config_window.h"

#include "model/serial_param.h"
#include "services/app_paths.h"
#include "services/errors.h"
#include "services/log_sink.h"
#include "services/request_service.h"
#include "views/main_window.h"
#include "views/page_widgets.h"
#include "views/text_fit.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace {

// The page's look in one sheet, set before its widgets exist: each part is
// named, and the names rank its rules above the group's, as the part's own
// sheet did. The disabled look of "设置" is ours: the button waits for a
// station to be clicked.
const char* const page_style = R"(
#device_info_group, #device_info_group QWidget { background-color: #ffffff; border-radius: 12px; }
#device_info_group QLabel { font-size: 14px; color: #333333; }
#device_info_group QLabel[class="title"] { font-size: 18px; font-weight: bold; color: #1a73e8; padding: 15px 0px; }
#device_info_group QLabel[class="label"] { color: #333333; font-weight: 500; font-size: 15px; }
#device_info_group QLabel[class="value"] { color: #555555; font-size: 14px; padding: 5px 0px; }
#device_info_group #device_info_separator { background-color: #e0e0e0; border-radius: 1px; }
#device_info_group QComboBox#baudrate_combo { padding: 6px; border: 2px solid #b0bec5; border-radius: 5px; background-color: #ffffff; min-height: 15px; combobox-popup: 0; }
#device_info_group QComboBox#baudrate_combo:focus { border-color: #42a5f5; }
#device_info_group QComboBox#baudrate_combo::drop-down { border: none; }
#device_info_group QComboBox#baudrate_combo::down-arrow { image: url("{icons}/down_arrow.png"); width: 12px; height: 20px; }
#device_info_group #baudrate_combo QAbstractItemView { background-color: #ffffff; color: #333333; selection-background-color: #42a5f5; selection-color: white; }
#device_info_group QPushButton#edit_baudrate_button { background-color: #3498db; color: white; border: none; padding: 12px 25px; border-radius: 5px; min-width: 50px; font-size: 14px; font-weight: 600; }
#device_info_group QPushButton#edit_baudrate_button:hover { background-color: #2980b9; }
#device_info_group QPushButton#edit_baudrate_button:pressed { background-color: #1c5984; }
#device_info_group QPushButton#edit_baudrate_button:disabled { background-color: #a9cce3; }
)";

// The "class" property is what selectors such as QLabel[class="title"] in page_style match, so the
// word passed here must be one the sheet uses. It is set before the label is shown, so no second
// polish is needed. The label has no parent yet; the layout it is added to gives it one.
QLabel* styled_label(const QString& text, const char* style_class) {
    auto* label = new QLabel(text);
    label->setProperty("class", QString::fromLatin1(style_class));
    return label;
}

} // namespace

// Both pointers are kept, not owned. main_window has to be a live object here, since init_ui
// connects to it and the button's state is worked out from it.
NodeConfigWindow::NodeConfigWindow(RequestService* request_service, MainWindowApp* main_window,
                                   QWidget* parent)
    : QWidget(parent), request_service(request_service), main_window(main_window),
      tasks(request_service, main_window, this) {
    // Comes before the connection below: the slot dereferences the combo box and the button, which
    // are null until init_ui has made them.
    init_ui();
    // The state changes on the UI thread after is_connected has been set.
    connect(main_window, &MainWindowApp::connection_state_changed_signal, this,
            &NodeConfigWindow::update_edit_baudrate_button);
}

// Each entry's text is the bare decimal rate, such as "9600". show_node finds a rate by that text
// and edit_baudrate turns it back into a number with toInt, so a unit or a separator added here
// would break both.
void NodeConfigWindow::fill_baudrate(QComboBox* combo) {
    for (const Baudrate rate : all_baudrates)
        combo->addItem(QString::number(int(rate)));
}

void NodeConfigWindow::init_ui() {
    // The icon folder is known at run time, so the sheet carries the mark {icons} and the path is
    // put in here, before the sheet is parsed.
    setStyleSheet(
        QString::fromLatin1(page_style)
            .replace(QStringLiteral("{icons}"), AppPaths::data_file(QStringLiteral("icons"))));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(5, 2, 5, 2);
    layout->setSpacing(20);
    connect(this, &NodeConfigWindow::disconnect_serial_signal, main_window,
            &MainWindowApp::disconnect_serial);

    // In the page from the start, so that the combo box is measured below in
    // the page's style.
    auto* group = new QWidget(this);
    // The rules in page_style start from this name; under another one the group and its contents
    // would lose their look.
    group->setObjectName(QStringLiteral("device_info_group"));
    group->setMinimumHeight(240);
    auto* group_layout = new QVBoxLayout(group);
    group_layout->setContentsMargins(25, 2, 5, 2);
    group_layout->setSpacing(15);

    group_layout->addWidget(styled_label(tr("设备信息"), "title"));
    auto* separator = new QWidget;
    separator->setObjectName(QStringLiteral("device_info_separator"));
    separator->setFixedHeight(2);
    group_layout->addWidget(separator);

    auto* form = new QFormLayout;
    form->setSpacing(15);
    form->setContentsMargins(25, 2, 5, 2);
    // The three value labels start empty and are kept in members, because show_node fills them and
    // reset_node clears them.
    node_id_label = styled_label(QString(), "value");
    node_id_label->setObjectName(QStringLiteral("node_id_label"));
    version = styled_label(QString(), "value");
    version->setObjectName(QStringLiteral("version"));
    version_time = styled_label(QString(), "value");
    version_time->setObjectName(QStringLiteral("version_time"));
    form->addRow(styled_label(tr("站点号:"), "label"), node_id_label);
    form->addRow(styled_label(tr("版本:"), "label"), version);
    form->addRow(styled_label(tr("版本时间:"), "label"), version_time);

    auto* baud_row = new QHBoxLayout;
    baud_row->setContentsMargins(0, 0, 0, 0);
    baudrate_combo = new QComboBox(group);
    baudrate_combo->setObjectName(QStringLiteral("baudrate_combo"));
    baudrate_combo->setFixedWidth(80);
    baudrate_combo->setAccessibleName(tr("节点波特率"));
    // Filled before fit_combo, so that the entries are there when the box is fitted.
    fill_baudrate(baudrate_combo);
    fit_combo(baudrate_combo);
    // No node, no rate: the first entry would read as the node's.
    baudrate_combo->setCurrentIndex(-1);
    edit_baudrate_button = new QPushButton(tr("设置"));
    // Connected after the list is filled and the button exists. Adding the first entry moves the
    // index from -1 to 0 and emits this signal, and the slot would then use a button that is still
    // null.
    connect(baudrate_combo, &QComboBox::currentIndexChanged, this,
            &NodeConfigWindow::update_edit_baudrate_button);
    edit_baudrate_button->setObjectName(QStringLiteral("edit_baudrate_button"));
    edit_baudrate_button->setFixedWidth(50);
    edit_baudrate_button->setEnabled(false);
    edit_baudrate_button->setAccessibleName(tr("设置节点波特率"));
    page_widgets::give_key(edit_baudrate_button, QKeySequence(Qt::ALT | Qt::Key_B));
    connect(edit_baudrate_button, &QPushButton::clicked, this, &NodeConfigWindow::edit_baudrate);
    baud_row->addWidget(baudrate_combo);
    baud_row->addWidget(edit_baudrate_button);
    form->addRow(styled_label(tr("波特率:"), "label"), baud_row);

    group_layout->addLayout(form);
    layout->addWidget(group);
    layout->addStretch();
}

// Changes the address alone; the labels and the rate stay as they are. show_node is the way to
// change them together.
void NodeConfigWindow::set_node_id(const QString& node) {
    node_id.set(node);
    update_edit_baudrate_button();
}

// A rate missing from the list gives -1 from findText, the same as an unknown one, so the box goes
// blank and the button stays disabled until the user picks a rate. If the index does change,
// currentIndexChanged updates the button again; if not, set_node_id has already done it for the
// new node.
void NodeConfigWindow::show_node(const KVX208_version& info, std::optional<int> baudrate) {
    set_node_id(info.node_id);
    node_id_label->setText(info.node_id);
    version->setText(info.version);
    version_time->setText(info.timestamp);
    // The rate the node answered at; unknown shows nothing.
    baudrate_combo->setCurrentIndex(
        baudrate ? baudrate_combo->findText(QString::number(*baudrate)) : -1);
}

void NodeConfigWindow::reset_node() {
    node_id.reset();
    node_id_label->clear();
    version->clear();
    version_time->clear();
    baudrate_combo->setCurrentIndex(-1);
    // Needed although the line above can trigger it too: with the index already at -1 no signal is
    // emitted, and the button would not follow the lost node.
    update_edit_baudrate_button();
}

// Reads the three conditions afresh at each call instead of keeping flags, so it can be called at
// any time once init_ui has run, and calling it twice does no harm.
void NodeConfigWindow::update_edit_baudrate_button() {
    edit_baudrate_button->setEnabled(node_id.has_value() && main_window->connected() &&
                                     baudrate_combo->currentIndex() >= 0);
}

// node_id is public and can be set without set_node_id, so the button is worked out again whenever
// the page appears.
void NodeConfigWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    update_edit_baudrate_button();
}

// The node and the rate are copied at the start. The question, the request and the later offer
// then speak of the same change, even if the page moves on to another node meanwhile.
void NodeConfigWindow::edit_baudrate() {
    const std::optional<QString> node = node_id.get();
    if (!node)
        return;
    // A frame that cannot go out is not sent, nor logged as if it had been.
    if (!main_window->connected()) {
        // The button was enabled on an older state of the line, so bring it up to date.
        update_edit_baudrate_button();
        return;
    }
    const QString baudrate = baudrate_combo->currentText();
    // Empty means that no rate is chosen (index -1). The button is disabled then, but this is a
    // public slot and can be called without it.
    if (baudrate.isEmpty())
        return;
    // An unset line rate is carried as 0. One scanned station gives other_nodes = false; two or
    // more give true, which adds the warning in ask_to_reconnect.
    const RateChange change{*node, main_window->serial_settings().baudrate.value_or(0),
                            baudrate.toInt(), main_window->scanned_stations().size() > 1};
    if (!confirm_baudrate(change))
        return;
    // The task captures this pointer and finished texts instead of the page, so its body does not
    // touch a widget; the page is reached through the reply.
    RequestService* service = request_service;
    const QString unanswered = tr("节点 {node} 没有回复新的波特率 {rate}：串口保持连接；"
                                  "就本工具所知，节点的波特率没有改变。")
                                   .replace(QStringLiteral("{node}"), *node)
                                   .replace(QStringLiteral("{rate}"), baudrate);
    tasks.submit(tr("设置"), [service, log = tasks.sink(), node = *node, baudrate, unanswered,
                              change, reply = tasks.reply<NodeConfigWindow>()] {
        // Just the missing answer gets the extra log line. Either way an exception leaves the task
        // before the reply, so a failed change neither closes the line nor offers a new
        // connection.
        try {
            service->edit_baudrate(node, baudrate);
        } catch (const NoAnswerError&) {
            // Unanswered is not taken: the line stays at the rate the node
            // was last known to listen at, and the failure goes its usual road.
            log->log_message(unanswered);
            throw;
        }
        // Reached after edit_baudrate has returned normally. `change` is copied in, since
        // edit_baudrate's locals may be gone by then.
        reply([change](NodeConfigWindow& page) {
            emit page.disconnect_serial_signal();
            page.offer_reconnect(change);
        });
    });
}

// Returns true for the accept button alone. replace() fills each {new}, so a change from 9600 to
// 19200 names 19200 twice in the question.
bool NodeConfigWindow::confirm_baudrate(const RateChange& change) {
    QMessageBox ask(QMessageBox::Question, tr("设置节点波特率"),
                    tr("把节点 {node} 的波特率从 {old} 改为 {new}？\n节点保存新的波特率，"
                       "之后只在 {new} 波特下回复。本工具随后断开串口。")
                        .replace(QStringLiteral("{node}"), change.node)
                        .replace(QStringLiteral("{old}"), QString::number(change.old_rate))
                        .replace(QStringLiteral("{new}"), QString::number(change.new_rate)),
                    QMessageBox::NoButton, this);
    ask.setObjectName(QStringLiteral("baud_change_confirm"));
    QPushButton* go = ask.addButton(
        tr("改为 {new}").replace(QStringLiteral("{new}"), QString::number(change.new_rate)),
        QMessageBox::AcceptRole);
    QPushButton* keep = ask.addButton(tr("取消"), QMessageBox::RejectRole);
    // A stray Enter keeps the node as it is.
    ask.setDefaultButton(keep);
    // With two custom buttons, this makes Escape and closing the box count as a refusal.
    ask.setEscapeButton(keep);
    ask.exec();
    // For buttons added by hand the number exec() returns says nothing useful, so the clicked
    // button itself is compared.
    return ask.clickedButton() == go;
}

void NodeConfigWindow::offer_reconnect(const RateChange& change) {
    // Asked once the line is closed, so that connecting again follows the close.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(main_window, &MainWindowApp::connection_state_changed_signal, this,
                    [this, once, change](MainWindowApp::ConnectionState state) {
                        // A report that the line is connected is not the close being waited for,
                        // so the listener stays.
                        if (state == MainWindowApp::ConnectionState::connected)
                            return;
                        // Dropped before asking, so that later state changes do not bring the
                        // offer up again.
                        disconnect(*once);
                        ask_to_reconnect(change);
                    });
}

void NodeConfigWindow::ask_to_reconnect(const RateChange& change) {
    const QString rate = QString::number(change.new_rate);
    QString text = tr("节点 {node} 现在使用 {new} 波特，串口已断开。")
                       .replace(QStringLiteral("{node}"), change.node)
                       .replace(QStringLiteral("{new}"), rate);
    if (change.other_nodes)
        text += tr("其他节点仍使用 {old} 波特，以 {new} 波特连接后不会再找到它们。")
                    .replace(QStringLiteral("{old}"), QString::number(change.old_rate))
                    .replace(QStringLiteral("{new}"), rate);
    // On the heap because open() below returns while the box is still showing; WA_DeleteOnClose
    // frees it afterwards.
    auto* offer = new QMessageBox(QMessageBox::Information, tr("设置节点波特率"), text,
                                  QMessageBox::NoButton, this);
    offer->setObjectName(QStringLiteral("baud_change_done"));
    offer->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* reconnect = offer->addButton(
        tr("以 {new} 波特连接").replace(QStringLiteral("{new}"), rate), QMessageBox::AcceptRole);
    offer->addButton(tr("不连接"), QMessageBox::RejectRole);
    offer->setDefaultButton(reconnect);
    connect(offer, &QMessageBox::finished, this, [this, offer, reconnect, change] {
        if (offer->clickedButton() != reconnect)
            return;
        // As the serial settings dialog's OK would: logged, and shown below.
        const MainWindowApp::SerialSettings line = main_window->serial_settings();
        // These four are dereferenced below, so one unset value ends it without a connection. The
        // stored baud rate is not checked, as change.new_rate takes its place. The settings are
        // read at this point, not when the change was asked for, so later edits to them count.
        if (!line.port || !line.parity || !line.databits || !line.stopbits)
            return;
        // Goes before connect_serial, which takes no arguments and so has to find the new rate
        // already stored.
        main_window->confirm_serial_settings(*line.port, change.new_rate, *line.parity,
                                             *line.databits, QString::number(*line.stopbits));
        main_window->connect_serial();
    });
    // open() shows the box and returns, so the signal handler that led here is not held up by a
    // nested event loop as it would be with exec().
    offer->open();
}
