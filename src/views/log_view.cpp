// The communication log's rows on screen: painting, scrolling, selecting,
// and following the newest line.
#include "views/log_view.h"

#include "views/log_find_bar.h"
#include "views/log_view_accessible.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>

LogView::~LogView() {
    // A job posts its outcome to this view: none may outlive it.
    cancel_find();
    // Raised before the wait, so a running save can end early instead of being waited out.
    if (save_cancel_)
        *save_cancel_ = true;
    jobs_.waitForDone();
}

LogView::LogView(QWidget* parent) : QAbstractScrollArea(parent) {
    // A save and a search at once, at most.
    jobs_.setMaxThreadCount(2);
    setFocusPolicy(Qt::StrongFocus);
    // Its rows reach assistive technology as a list (LogViewAccessible).
    LogViewAccessible::install();
    setAccessibleName(tr("通讯日志"));
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    find_action_ = new QAction(tr("查找…"), this);
    find_action_->setObjectName(QStringLiteral("log_find_action"));
    find_action_->setShortcut(QKeySequence::Find);
    // The log is the only thing in the window to search: Ctrl+F works
    // wherever the focus is.
    find_action_->setShortcutContext(Qt::WindowShortcut);
    connect(find_action_, &QAction::triggered, this, &LogView::open_find_bar);
    addAction(find_action_);

    find_bar_ = new LogFindBar(this);
    connect(find_bar_, &LogFindBar::find_signal, this, &LogView::find_from_bar);
    connect(find_bar_, &LogFindBar::close_signal, this, &LogView::close_find_bar);
    connect(find_bar_, &LogFindBar::text_edited_signal, this, &LogView::on_find_text_edited);
    find_bar_->hide();
    // Sets the row height that full_rows() and row_at() divide by, so it has to run before the
    // first layout or paint.
    update_metrics();
}

// Trimming happens at once, so memory stays bounded even in a long burst; the scroll bars and the
// repaint wait for sync().
void LogView::append_line(const QString& text, bool poll, qint64 msecs) {
    rows_.append(text, poll, msecs);
    trim();
    schedule_sync();
}

void LogView::set_max_lines(qsizetype lines) {
    rows_.set_max_lines(lines);
    trim();
    schedule_sync();
}

void LogView::trim() {
    // Remembered as a line, and before the drop: row numbers mean something else afterwards.
    const qsizetype top_line =
        rows_.row_count() > 0 ? rows_.line_of_row(first_visible_row()) : -1;
    const std::optional<LogRows::Shift> shift = rows_.trim();
    if (!shift)
        return;
    // Both ends of the selection are store line numbers, so each must be moved with the lines; -1,
    // no selection, stays -1.
    anchor_line_ = shift->moved(anchor_line_);
    current_line_ = shift->moved(current_line_);
    // A selection partly gone starts at the note; wholly gone, it is none.
    if (anchor_line_ < 0 && current_line_ >= 0)
        anchor_line_ = 0;
    else if (current_line_ < 0 && anchor_line_ >= 0)
        current_line_ = 0;
    // The new range comes first, as a scroll bar limits a value to its range. Below, a top line
    // that has left memory gives -1, which is raised to 0, so the reader lands on the note.
    update_scroll_bars();
    // A reader further up keeps their place while it is still there.
    if (!following())
        verticalScrollBar()->setValue(int(std::min<qsizetype>(
            rows_.row_of_line(std::max<qsizetype>(0, shift->moved(top_line))), INT_MAX)));
    viewport()->update();
}

void LogView::clear() {
    // Results of a search of the lines gone would point at new ones.
    cancel_find();
    rows_.clear();
    anchor_line_ = current_line_ = -1;
    // The widest text went with the lines; paintEvent() measures the new ones.
    text_width_ = 0;
    update_scroll_bars();
    verticalScrollBar()->setValue(0);
    horizontalScrollBar()->setValue(0);
    viewport()->update();
}

void LogView::schedule_sync() {
    if (sync_pending_)
        return;
    // Lines come in bursts, all frames of a task at once: one pass after the
    // burst, still before the next paint.
    sync_pending_ = true;
    QMetaObject::invokeMethod(this, &LogView::sync, Qt::QueuedConnection);
}

void LogView::sync() {
    // Lowered first, so that a line added from here on queues another pass.
    sync_pending_ = false;
    // The maximum must count the new rows before the view is set to it.
    update_scroll_bars();
    if (following())
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

bool LogView::following() const {
    // The scroll position plays no part: with no drag and the find bar closed, the next sync()
    // goes to the newest line even if the user had scrolled up. isHidden() asks about the bar
    // itself, while isVisible() would also be false when the whole window is hidden.
    return !dragging_ && find_bar_->isHidden();
}

qsizetype LogView::first_visible_row() const {
    // The vertical bar counts rows, not pixels, so its value is a row number.
    return verticalScrollBar()->value();
}

QRect LogView::row_rect(qsizetype row) const {
    // In viewport coordinates: with row 100 on top and rows 16 pixels high, row 103 starts at 48,
    // and rows above the top get a negative position.
    return QRect(0, int(row - first_visible_row()) * row_height_, viewport()->width(), row_height_);
}

// Always a real row unless the log shows none: a point above the viewport gives the first visible
// row, one below the last row gives the last.
qsizetype LogView::row_at(int y) const {
    const qsizetype rows = row_count();
    if (rows == 0)
        return -1;
    const qsizetype row = first_visible_row() + std::max(0, y) / row_height_;
    return std::min(row, rows - 1);
}

qsizetype LogView::current_row() const {
    const qsizetype rows = row_count();
    if (current_line_ < 0 || rows == 0)
        return -1;
    // The current line may be a hidden poll: the next shown row then stands for it, or the last
    // row when none follows.
    return std::min(rows_.row_of_line(current_line_), rows - 1);
}

int LogView::full_rows() const {
    // At least one, so the page keys still move in a viewport lower than a row.
    return std::max(1, viewport()->height() / row_height_);
}

void LogView::update_metrics() {
    const QFontMetrics metrics = fontMetrics();
    row_height_ = std::max(1, metrics.lineSpacing());
    // An upper bound for one character, with which paintEvent() decides whether a text needs
    // measuring at all.
    max_char_width_ = std::max(1, metrics.maxWidth());
    // Room for the widest time whatever the digits' widths in this font.
    time_width_ = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
        const QString time =
            QStringLiteral("00:00:00.000 ").replace(u'0', QChar::fromLatin1(digit));
        time_width_ = std::max(time_width_, metrics.horizontalAdvance(time));
    }
    margin_ = std::max(2, metrics.averageCharWidth() / 2);
    // Widths measured in another font mean nothing now; rows shown from here
    // on are measured again.
    text_width_ = 0;
}

void LogView::update_scroll_bars() {
    const qsizetype rows = row_count();
    const int full = full_rows();
    QScrollBar* vertical = verticalScrollBar();
    // With 100 rows and room for 20 the range is 0 to 80, so the last position shows a full page;
    // fewer rows than fit give 0. Scroll bars hold an int, hence the clamp.
    vertical->setRange(0, int(std::clamp<qsizetype>(rows - full, 0, INT_MAX)));
    vertical->setPageStep(full);
    vertical->setSingleStep(1);
    const int width = viewport()->width();
    // text_width_ leaves the time out, so switching times on or off needs no new measuring.
    const int content = 2 * margin_ + (show_times() ? time_width_ : 0) + text_width_;
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, content - width));
    horizontal->setPageStep(width);
    horizontal->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
}

void LogView::set_show_times(bool show) {
    if (show == rows_.show_times())
        return;
    rows_.set_show_times(show);
    update_scroll_bars();
    viewport()->update();
}

void LogView::set_hide_polls(bool hide) {
    if (hide == rows_.hide_polls())
        return;
    // Both are read under the old numbering of rows, which set_hide_polls() below replaces.
    const bool at_end = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    const qsizetype top_line = row_count() > 0 ? rows_.line_of_row(first_visible_row()) : -1;
    // A search under way went by the rows shown before.
    if (find_cancel_) {
        cancel_find();
        find_bar_->clear_status();
    }
    // The selection needs no change: it is held in store lines, and those keep their numbers.
    rows_.set_hide_polls(hide);
    update_scroll_bars();
    // The reader keeps their place: the same line stays on top, or the end
    // stays in view.
    if (at_end || top_line < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    else
        verticalScrollBar()->setValue(
            int(std::min<qsizetype>(rows_.row_of_line(top_line), INT_MAX)));
    viewport()->update();
}

void LogView::set_placeholder_text(const QString& text) {
    placeholder_ = text;
    viewport()->update();
}

QString LogView::selected_text() const {
    if (anchor_line_ < 0 || current_line_ < 0)
        return {};
    const qsizetype first = std::min(anchor_line_, current_line_);
    const qsizetype last = std::max(anchor_line_, current_line_);
    // One string grown in place: a selection may hold millions of rows.
    QString text;
    // If the first line is a hidden poll, this is the next row shown. Going by rows also leaves
    // out the hidden polls in between.
    const qsizetype start = rows_.row_of_line(first);
    for (qsizetype row = start; row < row_count(); ++row) {
        const qsizetype line = rows_.line_of_row(row);
        // Lines rise with the rows, so nothing after this one can belong to the selection.
        if (line > last)
            break;
        if (row != start)
            text += u'\n';
        text += rows_.row_text_of_line(line);
    }
    return text;
}

void LogView::select_all() {
    const qsizetype rows = row_count();
    if (rows == 0)
        return;
    // Set directly rather than through move_current(), which would scroll the view to the end.
    anchor_line_ = rows_.line_of_row(0);
    current_line_ = rows_.line_of_row(rows - 1);
    viewport()->update();
}

void LogView::copy() const {
    const QString text = selected_text();
    // With nothing selected the clipboard keeps what it has.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

// Callers may pass a row out of range: a page of 20 up from row 5 asks for -15 and gets row 0.
// Without `extend` both ends of the selection go to the new line; with it only the current end
// moves.
void LogView::move_current(qsizetype row, bool extend) {
    const qsizetype rows = row_count();
    if (rows == 0)
        return;
    row = std::clamp<qsizetype>(row, 0, rows - 1);
    current_line_ = rows_.line_of_row(row);
    if (!extend || anchor_line_ < 0)
        anchor_line_ = current_line_;
    ensure_row_visible(row, false);
    viewport()->update();
}

void LogView::ensure_row_visible(qsizetype row, bool centre) {
    const qsizetype first = first_visible_row();
    const int full = full_rows();
    if (row >= first && row < first + full)
        return;
    // Scrolls no further than needed: with rows 10 to 29 in view, row 35 gives a top of 16, the
    // row then being the last one shown. Centred, the top would be 25.
    qsizetype top = row < first ? row : row - full + 1;
    if (centre)
        top = row - full / 2;
    verticalScrollBar()->setValue(int(std::clamp<qsizetype>(top, 0, INT_MAX)));
}

void LogView::open_find_bar() {
    find_bar_->show();
    // After show(), as place_find_bar() goes by whether the bar is hidden.
    place_find_bar();
    find_bar_->focus_field();
}

void LogView::close_find_bar() {
    find_bar_->hide();
    find_bar_->clear_status();
    // Gives the bar's space back to the rows. With the bar hidden, following() holds again, so the
    // next line added takes the view to the end.
    place_find_bar();
    setFocus(Qt::OtherFocusReason);
}

void LogView::place_find_bar() {
    if (find_bar_->isHidden()) {
        setViewportMargins(0, 0, 0, 0);
        return;
    }
    const int height = find_bar_->sizeHint().height();
    // The margin comes first: it shrinks the viewport, whose new geometry then places the bar in
    // the strip left free below.
    setViewportMargins(0, 0, 0, height);
    const QRect area = viewport()->geometry();
    // QRect's bottom() is the last pixel line inside the area, hence the 1 added.
    find_bar_->setGeometry(area.left(), area.bottom() + 1, area.width(), height);
}

void LogView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(viewport());
    const qsizetype rows = row_count();
    const int x0 = margin_ - horizontalScrollBar()->value();
    const LogStore& store = rows_.store();
    // Asks the store, not the rows: a log holding only hidden polls shows neither rows nor the
    // placeholder.
    if (store.empty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(QRect(x0, 0, viewport()->width(), row_height_),
                         Qt::AlignLeft | Qt::AlignVCenter, placeholder_);
        return;
    }
    // Log lines read left to right, whatever characters they hold.
    painter.setLayoutDirection(Qt::LeftToRight);
    const qsizetype first = first_visible_row();
    // Two rows more than fit whole cover the one cut off at the bottom: 100 pixels at 16 a row
    // make 6, so 8 are drawn. Only these rows have their text fetched, whatever the length of the
    // log.
    const qsizetype last = std::min(rows, first + viewport()->height() / row_height_ + 2);
    // If either end is -1 so is `low`, and no row counts as selected.
    const qsizetype low = std::min(anchor_line_, current_line_);
    const qsizetype high = std::max(anchor_line_, current_line_);
    const int text_x = x0 + (show_times() ? time_width_ : 0);
    // The height of the font is centred in the row, and drawText() with a point wants the
    // baseline.
    const int baseline = (row_height_ - fontMetrics().height()) / 2 + fontMetrics().ascent();
    int widest = text_width_;
    for (qsizetype row = first; row < last; ++row) {
        const qsizetype line = rows_.line_of_row(row);
        const QRect rect = row_rect(row);
        const bool selected = low >= 0 && line >= low && line <= high;
        if (selected)
            painter.fillRect(rect, palette().brush(QPalette::Highlight));
        painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        if (show_times())
            painter.drawText(QPoint(x0, rect.top() + baseline), rows_.time_text(store.msecs(line)));
        const QString text = store.text(line);
        painter.drawText(QPoint(text_x, rect.top() + baseline), text);
        // Only a row that could be wider than the widest so far is measured.
        if (text.size() * max_char_width_ > widest)
            widest = std::max(widest, fontMetrics().horizontalAdvance(text));
    }
    if (widest > text_width_) {
        // Grown in steps: rows a few pixels wider than the last must not
        // change the scroll range, and with it the layout, at every paint.
        constexpr int step = 64;
        // Rounded up to a multiple of 64: a widest row of 130 gives 192, and rows up to that width
        // change nothing more.
        text_width_ = (widest + step - 1) / step * step;
        // Queued, so that the scroll bars do not change the layout in the middle of a paint.
        QMetaObject::invokeMethod(this, &LogView::update_scroll_bars, Qt::QueuedConnection);
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    place_find_bar();
    // Asked before the range is updated: a lower viewport raises the maximum, and a view that was
    // at the end would no longer seem so.
    const bool at_end = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    update_scroll_bars();
    if (at_end)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::scrollContentsBy(int dx, int dy) {
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    // Drawn anew as a whole, since paintEvent() takes every position from the scroll bars.
    viewport()->update();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        // The metrics go first: the scroll range is worked out from the row height.
        update_metrics();
        update_scroll_bars();
        viewport()->update();
    }
}

void LogView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select_all();
        return;
    }
    if (event->matches(QKeySequence::FindNext)) {
        find_from_bar(false);
        return;
    }
    if (event->matches(QKeySequence::FindPrevious)) {
        find_from_bar(true);
        return;
    }
    const bool extend = event->modifiers() & Qt::ShiftModifier;
    const qsizetype current = current_row();
    const qsizetype rows = row_count();
    const int page = full_rows();
    // Targets past either end are left to move_current() to limit. With no current row, Up and
    // Down start at the last row, while Page Up starts a page above it.
    switch (event->key()) {
    case Qt::Key_Up:
        move_current(current < 0 ? rows - 1 : current - 1, extend);
        return;
    case Qt::Key_Down:
        move_current(current < 0 ? rows - 1 : current + 1, extend);
        return;
    case Qt::Key_PageUp:
        move_current(current < 0 ? rows - 1 - page : current - page, extend);
        return;
    case Qt::Key_PageDown:
        move_current(current < 0 ? rows - 1 : current + page, extend);
        return;
    case Qt::Key_Home:
        move_current(0, extend);
        return;
    case Qt::Key_End:
        move_current(rows - 1, extend);
        return;
    case Qt::Key_Escape:
        // Escape is used up only while the find bar is open; otherwise it goes on to the base
        // class.
        if (!find_bar_->isHidden()) {
            close_find_bar();
            return;
        }
        break;
    default:
        break;
    }
    // Read-only: typed text changes nothing.
    QAbstractScrollArea::keyPressEvent(event);
}

void LogView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const qsizetype row = row_at(event->position().toPoint().y());
    if (row < 0)
        return;
    // Stops following() for the time of the drag, so that new lines do not pull the rows from
    // under the pointer.
    dragging_ = true;
    move_current(row, event->modifiers() & Qt::ShiftModifier);
}

void LogView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !(event->buttons() & Qt::LeftButton))
        return;
    const int y = event->position().toPoint().y();
    // Dragging past an edge scrolls the rows under the pointer.
    if (y < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->value() - 1);
    else if (y >= viewport()->height())
        verticalScrollBar()->setValue(verticalScrollBar()->value() + 1);
    // Outside the viewport the nearest edge counts, so each move past it scrolls by one row and
    // selects the row that came into view.
    const qsizetype row = row_at(std::clamp(y, 0, viewport()->height() - 1));
    if (row >= 0)
        move_current(row, true);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

bool LogView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    // Rows do not wrap: a row cut off at the right shows whole in a tip.
    const auto* help = static_cast<QHelpEvent*>(event);
    // Below the last row row_at() still gives that row, so the test against its bottom edge
    // further down keeps the tip off the empty space.
    const qsizetype row = row_at(help->pos().y());
    const QString text = row < 0 ? QString() : row_text(row);
    // Where the row's text ends in the viewport, its time included when shown. A view scrolled
    // sideways also gets the tip, as the row's beginning may be cut off.
    const int right =
        margin_ - horizontalScrollBar()->value() + fontMetrics().horizontalAdvance(text);
    if (row >= 0 && help->pos().y() < row_rect(row_count() - 1).bottom() &&
        (right > viewport()->width() || horizontalScrollBar()->value() > 0))
        QToolTip::showText(help->globalPos(), text, viewport());
    else
        QToolTip::hideText();
    return true;
}
