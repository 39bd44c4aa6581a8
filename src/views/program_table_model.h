#pragma once

#include "model/offline_config.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <array>
#include <optional>
#include <vector>

// What a row held when an operation started: the catalogue entries named by
// its command and option, and the content of its data editor. Tasks work on
// these, never on the table.
struct ProgramRowCapture {
    std::optional<SubCommand> command;
    std::optional<OfflineOption> option;
    int editor_type = -1;          // value type of the data editor; -1: none
    QString text;                  // number entry (types 0 and 3)
    int index = -1;                // axis drop-down (types 1 and 3)
    std::array<bool, 4> checked{}; // axis boxes (type 2)
};

// The offline program: one row per step, each a command and an option of
// the catalogue and what the step's data editor holds. The editors exist
// only while a cell is edited (ProgramItemDelegate); the rows are plain
// values, so a program of a thousand steps costs a few tens of kilobytes.
class ProgramTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column {
        number_column,
        command_column,
        option_column,
        data_column,
        range_column,
        description_column,
        column_count
    };

    // The data editor's content, read and written by the delegate.
    enum Role {
        value_type_role = Qt::UserRole + 1, // int; -1: the option has no editor
        entry_text_role,                    // the number entry (types 0 and 3)
        axis_role,                          // the axis drop-down (types 1 and 3), -1: none
        axis_set_role,                      // the axis boxes (type 2), bit k for box k
    };

    // A step by its places in the catalogue: command, option of that
    // command, and the data value its editor starts with.
    struct Step {
        int command = 0;
        int option = 0;
        int value = 0;
    };

    // `config` must outlive the model and stay unchanged.
    explicit ProgramTableModel(const OfflineConfig& config, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Command and option columns take the catalogue position (Qt::EditRole)
    // and reset what follows them, as a new choice in their drop-down does;
    // the data column takes the editor roles above.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Appends `steps` in one insertion; each row's range text counts the rows
    // up to and including itself, as if they had been added one by one.
    void append_steps(const std::vector<Step>& steps);
    void remove_step(int row);
    // Swaps two neighbouring rows with everything they hold.
    void swap_steps(int first, int second);
    // Drops every row and gives their memory back.
    void clear();
    // The position numbers shown are the rows' indexes: tells the views.
    void renumber();

    QList<ProgramRowCapture> capture() const;

    // Catalogue positions of a row's command and option; -1 when none.
    int command_of(int row) const;
    int option_of(int row) const;
    const OfflineConfig& config() const { return config_; }

    // "轴1" to "轴4"; empty outside 0 to 3.
    static QString axis_name(int axis);

private:
    // One step as its editors would hold it. Small on purpose: a full
    // program is 1,000 of these.
    struct Row {
        qint16 command = -1;
        qint16 option = -1;
        qint8 axis = -1;
        quint8 axes = 0;
        int range_max = 0; // the max of the range text, fixed when the option was set
        QString text;
    };

    const OfflineOption* option_entry(const Row& row) const;
    // Sets the row's command and option and gives its editor the data
    // `value`, or the option's default.
    void set_choice(Row& row, int command, int option, std::optional<int> value,
                    int row_count) const;
    QString data_text(const Row& row, bool spoken) const;
    void emit_row_changed(int row, int first_column);

    const OfflineConfig& config_;
    std::vector<Row> rows_;
};
