// The offline page's program rows: adding, appending stored steps (one at a
// time, or in chunks from a task), removing, moving and clearing.
#include "views/offline_program_window.h"

#include "views/main_window.h"
#include "views/program_table_model.h"

#include <QTableView>
#include <QTimer>

// Gives -1 when no cell is current, which callers test with row < 0 before touching the model.
int OfflineProgramWindow::current_row() const {
    return table->currentIndex().isValid() ? table->currentIndex().row() : -1;
}

void OfflineProgramWindow::set_current_row(int row) {
    table->setCurrentIndex(model->index(row, ProgramTableModel::number_column));
}

void OfflineProgramWindow::add_row() {
    ensure_built();
    append_pending();
    if (offline_config.subcommands.isEmpty())
        return;
    // Place 0, 0 in the step below means this same command and option, so the default value fits
    // them.
    const OfflineOption& option = offline_config.subcommands.first().offline_options.first();
    model->append_steps({{0, 0, option.default_value}});
    update_row_numbers();
}

// Finds the places by subtracting the lists' data pointers, so the lookups must return pointers
// into offline_config's own lists, not copies. For the third command, its address minus the first
// one's gives 2.
std::optional<ProgramTableModel::Step> OfflineProgramWindow::known_step(const QString& cmd,
                                                                        int sub_index, int value) {
    const SubCommand* command = get_subcommand_by_cmd(cmd);
    const OfflineOption* option = command ? get_option_by_subindex(*command, sub_index) : nullptr;
    if (!option) {
        main_window->log_message(tr("加载命令出错"));
        return std::nullopt;
    }
    return ProgramTableModel::Step{int(command - offline_config.subcommands.constData()),
                                   int(option - command->offline_options.constData()), value};
}

void OfflineProgramWindow::fill_row_by_value(const QString& cmd, int sub_index, int value) {
    ensure_built();
    append_pending();
    if (const std::optional<ProgramTableModel::Step> step = known_step(cmd, sub_index, value)) {
        model->append_steps({*step});
        scroll_to_last_row();
    }
}

void OfflineProgramWindow::queue_step(const QString& cmd, int sub_index, int value) {
    if (const std::optional<ProgramTableModel::Step> step = known_step(cmd, sub_index, value)) {
        pending.push_back(*step);
        // Starting a running timer would restart its wait, so a steady flow of steps could hold
        // the append back.
        if (!pending_timer->isActive())
            pending_timer->start();
    }
}

void OfflineProgramWindow::append_pending_chunk() {
    ensure_built();
    // A chunk takes a few milliseconds; the event loop runs between two.
    constexpr size_t chunk = 250;
    // With 600 steps waiting, one turn appends 250 and leaves 350, the next appends 250 and leaves
    // 100, and the last 100 go through append_pending, which stops the timer.
    if (pending.size() <= chunk) {
        append_pending();
        return;
    }
    std::vector<ProgramTableModel::Step> first(pending.begin(), pending.begin() + chunk);
    pending.erase(pending.begin(), pending.begin() + chunk);
    model->append_steps(first);
    scroll_to_last_row();
    pending_timer->start();
}

void OfflineProgramWindow::append_pending() {
    pending_timer->stop();
    if (pending.empty())
        return;
    // The swap empties pending before the model is called, so no step can be taken twice.
    std::vector<ProgramTableModel::Step> steps;
    steps.swap(pending);
    model->append_steps(steps);
    scroll_to_last_row();
}

void OfflineProgramWindow::scroll_to_last_row() {
    // Rows are appended at the end; unlike scrollTo, this lays the view out
    // first, so the scroll range counts the new rows.
    if (table)
        table->scrollToBottom();
}

void OfflineProgramWindow::remove_row() {
    ensure_built();
    append_pending();
    // Waiting steps go to the end, so appending them first does not move the chosen row.
    const int row = current_row();
    if (row < 0)
        return;
    model->remove_step(row);
    update_row_numbers();
}

void OfflineProgramWindow::move_up() {
    ensure_built();
    append_pending();
    const int row = current_row();
    // Row 0 has nothing above it and -1 means no selection; both end here.
    if (row <= 0)
        return;
    model->swap_steps(row, row - 1);
    // Row heights belong to the view, not to the steps, so both swapped rows need theirs set
    // again.
    size_rows(row - 1, row);
    set_current_row(row - 1);
    update_row_numbers();
}

void OfflineProgramWindow::move_down() {
    ensure_built();
    append_pending();
    const int row = current_row();
    // With 5 rows the last is 4, and 4 >= 5 - 1 stops it.
    if (row < 0 || row >= model->rowCount() - 1)
        return;
    model->swap_steps(row, row + 1);
    size_rows(row, row + 1);
    set_current_row(row + 1);
    update_row_numbers();
}

void OfflineProgramWindow::clear_table() {
    ensure_built();
    // Steps sent before the clear would be removed by it.
    pending_timer->stop();
    // Swapping with an empty temporary also gives back the memory, which clear() would keep.
    std::vector<ProgramTableModel::Step>().swap(pending);
    model->clear();
}

void OfflineProgramWindow::update_row_numbers() {
    ensure_built();
    model->renumber();
}
