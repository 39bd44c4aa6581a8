#pragma once

#include "model/version.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;

// Chooses the nodes of the last scan that get the motor page's parameters,
// and shows each one's result as the copy goes: written and read back equal,
// failed and why, or stopped.
class CopyToNodesDialog : public QDialog {
    Q_OBJECT

public:
    enum class Outcome { working, verified, failed, stopped };

    CopyToNodesDialog(const QString& source, const QList<KVX208_version>& stations,
                      QWidget* parent = nullptr);

    // The addresses checked, in list order.
    QStringList checked_nodes() const;
    // What the result column says of an outcome.
    static QString outcome_text(int outcome, const QString& detail);

public slots:
    void show_result(const QString& node, int outcome, const QString& detail);
    // The copy has ended (done, failed or stopped): the choice is open again.
    void copy_finished();

signals:
    void copy_requested_signal(const QStringList& nodes, bool positions);
    void stop_requested_signal();

protected:
    void done(int result) override;

private:
    void set_running(bool running);

    QLabel* source_label = nullptr;
    QTableWidget* table = nullptr;
    QCheckBox* positions_box = nullptr;
    QPushButton* start_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* close_button = nullptr;
    bool running = false;
};
