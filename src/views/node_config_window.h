#pragma once

#include "model/atomic_node_id.h"
#include "model/version.h"
#include "views/page_tasks.h"

#include <QWidget>

class MainWindowApp;
class RequestService;
class QComboBox;
class QLabel;
class QPushButton;

// The node configuration page: the current node's identity, and a new baud
// rate for it, after which the connection is closed.
class NodeConfigWindow : public QWidget {
    Q_OBJECT

public:
    NodeConfigWindow(RequestService* request_service, MainWindowApp* main_window,
                     QWidget* parent = nullptr);

    static void fill_baudrate(QComboBox* combo);

    // Makes `node` the node that "设置" addresses; the button stays disabled
    // until a node is known and while the line is not connected.
    void set_node_id(const QString& node);
    // No node: its identity goes, and "设置" is disabled until the next one.
    void reset_node();
    // Enables "设置" when a node is known and the line is connected.
    void update_edit_baudrate_button();

    // Shows a node's identity and makes it the node "设置" addresses; the
    // rate list shows `baudrate` (the line's) when it lists it.
    void show_node(const KVX208_version& info, std::optional<int> baudrate);

    AtomicNodeId node_id;

public slots:
    void edit_baudrate();

signals:
    void disconnect_serial_signal();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void init_ui();
    struct RateChange {
        QString node;
        int old_rate = 0;
        int new_rate = 0;
        bool other_nodes = false; // the last scan found more than this one
    };
    // Asks before a change that makes the node deaf at the line's rate.
    bool confirm_baudrate(const RateChange& change);
    // Once the line is closed: what happened, and a connection at the new rate.
    void offer_reconnect(const RateChange& change);
    void ask_to_reconnect(const RateChange& change);

    QLabel* node_id_label = nullptr;
    QLabel* version = nullptr;
    QLabel* version_time = nullptr;
    QComboBox* baudrate_combo = nullptr;
    QPushButton* edit_baudrate_button = nullptr;

    RequestService* request_service;
    MainWindowApp* main_window;
    PageTasks tasks;
};
