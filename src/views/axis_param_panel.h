#pragma once

#include "model/kvx208param.h"
#include "views/page_tasks.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <optional>

class AxisParamFields;
class MainWindowApp;
class PageNode;
class RequestService;
class QGridLayout;
class QGroupBox;
class QPushButton;
class QTabWidget;
class QValidator;
class QWidget;

// The motor page's parameters of the current node: reads them into the
// fields, writes the fields back, stores them, and the controls that act at
// once (motor enable, motor 5, limits, position read). The page belongs to
// one node at a time: it writes nothing of a node whose values it does not hold.
class AxisParamPanel : public QObject {
    Q_OBJECT

public:
    AxisParamPanel(RequestService* request_service, MainWindowApp* main_window, const PageNode* node,
               QObject* parent);

    QTabWidget* build_axis_tabs(const QValidator* numbers, QGridLayout* axis5_lights,
                                QWidget* debug_tab);
    QGroupBox* build_global_group(const QValidator* solenoid_numbers);
    // "读所有参数" and the others, with the parameter file button last.
    QGroupBox* build_button_group(QPushButton* file_button);

    // The page's node changed: the fields forget the old node's values.
    void node_changed();
    // Whether the fields hold the values read from the current node.
    bool holds_node_values() const;
    // Whether the current node's values are neither held nor being read.
    bool needs_read() const;
    // Whether the axis tabs hold changes not written to the node they were
    // read from: typed, or shown from a file.
    bool has_unsaved_edits() const;
    // The axis whose tab was shown last.
    int current_axis() const;
    QString axis_title(int axis) const;
    // The node's motor 5 as last known; false while unknown.
    bool motor5_enabled() const { return motor5_known && motor5_on; }
    // The motor 5 flag of an all-axes command; nothing (and the reason
    // logged) while it is unknown.
    std::optional<bool> motor5_for_all_axes();

    // For the parameter file actions: see MotorControlWindow.
    std::optional<QList<MotorParam>> params_for_copy(bool positions);
    bool show_file_params(const QString& node, const QString& file_name,
                          const QList<MotorParam>& params);

public slots:
    // A poll's axis positions: each tab's position field shows the axis's
    // latest, unless the user typed one there to write.
    void follow_live_positions(const QString& node, std::optional<QList<qint64>> positions);
    void read_all_params();
    // False when nothing went out (the reason logged).
    bool write_all_params();
    void write_global_params();
    void save_all_params();
    // Clears axis 5's limit flag ("清除限位").
    void clear_limit5();

signals:
    // The text of the node header: the node, and whether its values are held.
    void header_changed(const QString& text);
    // The node's motor 5, as far as known (false while unknown).
    void motor5_changed(bool enabled);

private:
    void motor_enable_changed(bool enable);
    void motor5_enable_changed(bool enable);
    void read_motor_position();
    void edit_motor_limit(int axis, int mode);

    // Results, on this object's thread.
    void fill_all_params(const QString& node, const QList<MotorParam>& records,
                         std::optional<bool> motor5);
    void read_ended();
    void apply_motor5_answer(const QString& node, std::optional<bool> enable);
    void restore_motor5_box(const QString& node);
    void fill_motor_position(const QString& node, int axis, qint64 position);
    void axes_written(const QString& node, const QList<int>& positions, const QStringList& texts);

    void show_motor5();
    void update_header();
    // The current node; without one, logs that a station must be chosen.
    std::optional<QString> node_or_log();
    // The current node when the page holds its values; otherwise logs why not.
    std::optional<QString> node_for_write();

    const PageNode* node;
    PageTasks tasks;
    AxisParamFields* fields;

    QPushButton* read_btn = nullptr;
    QPushButton* write_btn = nullptr;
    QPushButton* write_global_btn = nullptr;

    // The node whose values the fields show, once a read of it has filled them.
    std::optional<QString> held_node;
    // The axis tabs' texts as the held node holds them (read or written).
    QStringList held_texts;
    // The file the fields of held_node come from; empty when read from the node.
    QString fields_file;
    // The node of the read submitted last, while reads are under way.
    std::optional<QString> reading_node;
    int reads_in_flight = 0;
    // Motor 5 on the current node: whether known, and its state.
    bool motor5_known = false;
    bool motor5_on = false;
};
