#include "views/log_view.h"

#include "views/log_view_accessible.h"

#include "services/log_archive.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QSaveFile>
#include <QScrollBar>
#include <QStandardPaths>
#include <QToolButton>
#include <QToolTip>

#include <algorithm>

namespace {

// The line holding `needle` nearest to `start` (a line of `store`) going up
// (older) or down (newer), wrapping at the ends; `start` itself only with
// `include_start`. Hidden polls are passed over. -1: none, or stopped.
qsizetype search(const LogStore& store, const QString& needle, qsizetype start, bool upward,
                 bool include_start, bool skip_polls, const std::atomic_bool* stop) {
    const qsizetype lines = store.size();
    if (lines == 0 || needle.isEmpty())
        return -1;
    const LogStore::Needle prepared(needle);
    const qsizetype step = upward ? -1 : 1;
    // Without the start itself, it comes last, after the way round.
    if (!include_start)
        start += step;
    for (qsizetype k = 0; k < lines; ++k) {
        if (stop && k % 4096 == 0 && *stop)
            return -1;
        const qsizetype line = ((start + step * k) % lines + lines) % lines;
        if (skip_polls && store.is_poll(line))
            continue;
        if (store.contains(line, prepared))
            return line;
    }
    return -1;
}

// The file whole or not at all: QSaveFile.
bool write_file(const LogStore& store, const QString& path, QString* error,
                const std::atomic_bool* stop) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (!store.write_to(file, stop)) {
        *error = stop && *stop ? QStringLiteral("cancelled") : file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace

LogView::~LogView() {
    // A job posts its outcome to this view: none may outlive it.
    cancel_find();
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

    build_find_bar();
    update_metrics();
}

void LogView::build_find_bar() {
    find_bar_ = new QWidget(this);
    find_bar_->setObjectName(QStringLiteral("log_find_bar"));
    find_bar_->setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(find_bar_);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    find_field_ = new QLineEdit;
    find_field_->setObjectName(QStringLiteral("log_find_field"));
    find_field_->setPlaceholderText(tr("查找"));
    find_field_->setAccessibleName(find_field_->placeholderText());
    find_field_->installEventFilter(this);
    layout->addWidget(find_field_, 1);
    const auto button = [&](const QString& text, const QString& tip, const char* name) {
        auto* b = new QToolButton;
        b->setText(text);
        b->setToolTip(tip);
        b->setAccessibleName(tip);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoRaise(true);
        layout->addWidget(b);
        return b;
    };
    QToolButton* previous =
        button(QStringLiteral("\u2191"), tr("上一个 (Shift+Enter)"), "log_find_previous");
    QToolButton* next = button(QStringLiteral("\u2193"), tr("下一个 (Enter)"), "log_find_next");
    find_status_ = new QLabel;
    find_status_->setObjectName(QStringLiteral("log_find_status"));
    find_status_->setStyleSheet(QStringLiteral("color: #c62828;"));
    layout->addWidget(find_status_);
    QToolButton* close = button(QStringLiteral("\u00d7"), tr("关闭 (Esc)"), "log_find_close");
    connect(previous, &QToolButton::clicked, this, [this] { find_from_bar(true); });
    connect(next, &QToolButton::clicked, this, [this] { find_from_bar(false); });
    connect(close, &QToolButton::clicked, this, &LogView::close_find_bar);
    connect(find_field_, &QLineEdit::textEdited, this, &LogView::on_find_text_edited);
    find_bar_->hide();
}

void LogView::append_line(const QString& text, bool poll, qint64 msecs) {
    if (!text.contains(u'\n') && !text.contains(u'\r')) {
        add_one(text, poll, msecs);
    } else {
        // One row per line, as a line break inside a message reads.
        const QString unified = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        for (QStringView part : QStringView(unified).tokenize(u'\n')) {
            for (QStringView piece : part.tokenize(u'\r'))
                add_one(piece, poll, msecs);
        }
    }
    trim();
    schedule_sync();
}

void LogView::add_one(QStringView text, bool poll, qint64 msecs) {
    store_.append(text, msecs, poll);
    if (hide_polls_ && !poll)
        shown_.push_back(quint32(store_.size() - 1));
}

void LogView::set_max_lines(qsizetype lines) {
    max_lines_ = std::max<qsizetype>(1, lines);
    trim();
    schedule_sync();
}

void LogView::set_archive(std::shared_ptr<LogArchive> archive) {
    archive_ = std::move(archive);
}

QString LogView::drop_note(qint64 dropped, bool archived) const {
    const QString count = QLocale().toString(dropped);
    if (archived)
        return tr("已从内存移出 {count} 行较早的日志（写入 {file}）")
            .replace(QStringLiteral("{count}"), count)
            .replace(QStringLiteral("{file}"), QDir::toNativeSeparators(archive_->path()));
    return tr("已从内存移出 {count} 行较早的日志").replace(QStringLiteral("{count}"), count);
}

void LogView::trim() {
    const qsizetype over = store_.kept() - max_lines_;
    if (over <= 0)
        return;
    // Room for a while at once: the lines shown are renumbered at each drop,
    // which must stay rare for its cost per line to stay small.
    const qsizetype count = std::min(store_.kept(), over + max_lines_ / 64);
    // The file's failures (a disk too slow, full) reach the status bar
    // through the archive; the note then names no file.
    const bool archived = archive_ && archive_->append(store_.oldest(count));
    const bool had_note = store_.dropped() > 0;
    const qsizetype top_line = row_count() > 0 ? line_of_row(first_visible_row()) : -1;
    const qsizetype before = store_.size();
    store_.drop_oldest(count, drop_note(store_.dropped() + count, archived));
    // Every line held moves up by `shift`; the note stays first.
    const qsizetype shift = before - store_.size();
    const auto moved = [had_note, shift](qsizetype line) -> qsizetype {
        if (line < 0)
            return -1;
        if (had_note && line == 0)
            return 0;
        return line - shift >= 1 ? line - shift : -1;
    };
    anchor_line_ = moved(anchor_line_);
    current_line_ = moved(current_line_);
    // A selection partly gone starts at the note; wholly gone, it is none.
    if (anchor_line_ < 0 && current_line_ >= 0)
        anchor_line_ = 0;
    else if (current_line_ < 0 && anchor_line_ >= 0)
        current_line_ = 0;
    if (hide_polls_) {
        std::vector<quint32> shown{0};
        shown.reserve(shown_.size());
        for (const quint32 line : shown_) {
            const qsizetype now = moved(line);
            if (now >= 1)
                shown.push_back(quint32(now));
        }
        shown_.swap(shown);
    }
    update_scroll_bars();
    // A reader further up keeps their place while it is still there.
    if (!following())
        verticalScrollBar()->setValue(
            int(std::min<qsizetype>(row_of_line(std::max<qsizetype>(0, moved(top_line))), INT_MAX)));
    viewport()->update();
}

void LogView::clear() {
    // Results of a search of the lines gone would point at new ones.
    cancel_find();
    store_.clear();
    std::vector<quint32>().swap(shown_);
    anchor_line_ = current_line_ = -1;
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
    sync_pending_ = false;
    update_scroll_bars();
    if (following())
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    viewport()->update();
}

bool LogView::following() const {
    return !dragging_ && find_bar_->isHidden();
}

qsizetype LogView::row_count() const {
    return hide_polls_ ? qsizetype(shown_.size()) : store_.size();
}

qsizetype LogView::line_of_row(qsizetype row) const {
    return hide_polls_ ? qsizetype(shown_[std::size_t(row)]) : row;
}

qsizetype LogView::row_of_line(qsizetype line) const {
    if (!hide_polls_)
        return line;
    return std::lower_bound(shown_.begin(), shown_.end(), quint32(line)) - shown_.begin();
}

QString LogView::time_text(qint64 msecs) const {
    // Rows come many to a second: the clock is formatted once per second,
    // only the milliseconds per row.
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != clock_second_) {
        clock_second_ = second;
        clock_text_ =
            QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("HH:mm:ss."));
    }
    return clock_text_ +
           QStringLiteral("%1").arg(int(msecs - second * 1000), 3, 10, QLatin1Char('0'));
}

QString LogView::row_text_of_line(qsizetype line) const {
    if (!show_times_)
        return store_.text(line);
    return time_text(store_.msecs(line)) + u' ' + store_.text(line);
}

QString LogView::row_text(qsizetype row) const {
    return row_text_of_line(line_of_row(row));
}

qsizetype LogView::first_visible_row() const {
    return verticalScrollBar()->value();
}

QRect LogView::row_rect(qsizetype row) const {
    return QRect(0, int(row - first_visible_row()) * row_height_, viewport()->width(), row_height_);
}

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
    return std::min(row_of_line(current_line_), rows - 1);
}

int LogView::full_rows() const {
    return std::max(1, viewport()->height() / row_height_);
}

void LogView::update_metrics() {
    const QFontMetrics metrics = fontMetrics();
    row_height_ = std::max(1, metrics.lineSpacing());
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
    vertical->setRange(0, int(std::clamp<qsizetype>(rows - full, 0, INT_MAX)));
    vertical->setPageStep(full);
    vertical->setSingleStep(1);
    const int width = viewport()->width();
    const int content = 2 * margin_ + (show_times_ ? time_width_ : 0) + text_width_;
    QScrollBar* horizontal = horizontalScrollBar();
    horizontal->setRange(0, std::max(0, content - width));
    horizontal->setPageStep(width);
    horizontal->setSingleStep(std::max(1, fontMetrics().averageCharWidth() * 2));
}

void LogView::set_show_times(bool show) {
    if (show == show_times_)
        return;
    show_times_ = show;
    update_scroll_bars();
    viewport()->update();
}

void LogView::set_hide_polls(bool hide) {
    if (hide == hide_polls_)
        return;
    const bool at_end = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    const qsizetype top_line = row_count() > 0 ? line_of_row(first_visible_row()) : -1;
    hide_polls_ = hide;
    // A search under way went by the rows shown before.
    if (find_cancel_) {
        cancel_find();
        find_status_->clear();
    }
    std::vector<quint32>().swap(shown_);
    if (hide) {
        for (qsizetype line = 0; line < store_.size(); ++line) {
            if (!store_.is_poll(line))
                shown_.push_back(quint32(line));
        }
    }
    update_scroll_bars();
    // The reader keeps their place: the same line stays on top, or the end
    // stays in view.
    if (at_end || top_line < 0)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    else
        verticalScrollBar()->setValue(int(std::min<qsizetype>(row_of_line(top_line), INT_MAX)));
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
    const qsizetype start = row_of_line(first);
    for (qsizetype row = start; row < row_count(); ++row) {
        const qsizetype line = line_of_row(row);
        if (line > last)
            break;
        if (row != start)
            text += u'\n';
        text += row_text_of_line(line);
    }
    return text;
}

void LogView::select_all() {
    const qsizetype rows = row_count();
    if (rows == 0)
        return;
    anchor_line_ = line_of_row(0);
    current_line_ = line_of_row(rows - 1);
    viewport()->update();
}

void LogView::copy() const {
    const QString text = selected_text();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

void LogView::move_current(qsizetype row, bool extend) {
    const qsizetype rows = row_count();
    if (rows == 0)
        return;
    row = std::clamp<qsizetype>(row, 0, rows - 1);
    current_line_ = line_of_row(row);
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
    qsizetype top = row < first ? row : row - full + 1;
    if (centre)
        top = row - full / 2;
    verticalScrollBar()->setValue(int(std::clamp<qsizetype>(top, 0, INT_MAX)));
}

void LogView::open_find_bar() {
    find_bar_->show();
    place_find_bar();
    find_field_->setFocus(Qt::ShortcutFocusReason);
    find_field_->selectAll();
}

void LogView::close_find_bar() {
    find_bar_->hide();
    find_status_->clear();
    place_find_bar();
    setFocus(Qt::OtherFocusReason);
}

void LogView::place_find_bar() {
    if (find_bar_->isHidden()) {
        setViewportMargins(0, 0, 0, 0);
        return;
    }
    const int height = find_bar_->sizeHint().height();
    setViewportMargins(0, 0, 0, height);
    const QRect area = viewport()->geometry();
    find_bar_->setGeometry(area.left(), area.bottom() + 1, area.width(), height);
}

bool LogView::find(const QString& needle, bool upward, bool include_current) {
    if (row_count() == 0 || needle.isEmpty())
        return false;
    qsizetype start = current_row() < 0 ? -1 : current_line_;
    if (start < 0) {
        // Nothing chosen yet: the reader stands at the newest line.
        start = upward ? store_.size() - 1 : 0;
        include_current = true;
    }
    const qsizetype line = search(store_, needle, start, upward, include_current, hide_polls_,
                                  nullptr);
    if (line < 0)
        return false;
    anchor_line_ = current_line_ = line;
    ensure_row_visible(row_of_line(line), true);
    viewport()->update();
    return true;
}

void LogView::cancel_find() {
    if (find_cancel_)
        *find_cancel_ = true;
    find_cancel_.reset();
    ++find_serial_;
}

void LogView::find_in_background(const QString& needle, bool upward, bool include_current) {
    cancel_find();
    if (row_count() == 0 || needle.isEmpty()) {
        emit find_done_signal(false);
        return;
    }
    qsizetype start = current_row() < 0 ? -1 : current_line_;
    if (start < 0) {
        start = upward ? store_.size() - 1 : 0;
        include_current = true;
    }
    // What the keystroke costs this thread: a snapshot, which shares the
    // pages, and a hand-over.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    find_cancel_ = cancel;
    const quint64 serial = find_serial_;
    jobs_.start([this, snapshot = store_.snapshot(), needle, start, upward, include_current,
                 skip_polls = hide_polls_, cancel, serial] {
        const qsizetype line =
            search(*snapshot, needle, start, upward, include_current, skip_polls, cancel.get());
        if (*cancel)
            return;
        // A number survives older lines leaving memory meanwhile.
        const qint64 number = line < 0 ? -2 : snapshot->number(line);
        QMetaObject::invokeMethod(
            this, [this, serial, number, line] { on_find_done(serial, number, line >= 0); },
            Qt::QueuedConnection);
    });
}

void LogView::on_find_done(quint64 serial, qint64 number, bool found) {
    if (serial != find_serial_)
        return;
    find_cancel_.reset();
    // The note matched (-1), or a line that has left memory since.
    const qsizetype line =
        !found ? -1 : number == -1 ? (store_.dropped() > 0 ? 0 : -1) : store_.line_of_number(number);
    if (line >= 0) {
        anchor_line_ = current_line_ = line;
        ensure_row_visible(row_of_line(line), true);
        viewport()->update();
    }
    find_status_->setText(line >= 0 ? QString() : tr("未找到"));
    emit find_done_signal(line >= 0);
}

void LogView::on_find_text_edited(const QString& text) {
    // Typing refines the match in place; with nothing chosen yet it finds
    // the newest line that matches.
    if (text.isEmpty()) {
        cancel_find();
        find_status_->clear();
        return;
    }
    find_in_background(text, current_row() < 0, true);
}

void LogView::find_from_bar(bool upward) {
    if (find_bar_->isHidden())
        open_find_bar();
    const QString needle = find_field_->text();
    if (needle.isEmpty()) {
        find_status_->clear();
        return;
    }
    find_in_background(needle, upward);
}

bool LogView::save(const QString& path, QString* error) const {
    return write_file(store_, path, error, nullptr);
}

bool LogView::save_in_background(const QString& path) {
    if (saving_)
        return false;
    saving_ = true;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    save_cancel_ = cancel;
    jobs_.start([this, snapshot = store_.snapshot(), path, cancel] {
        QString error;
        write_file(*snapshot, path, &error, cancel.get());
        if (*cancel)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, path, error] {
                saving_ = false;
                save_cancel_.reset();
                emit save_done_signal(path, error);
                if (!error.isEmpty())
                    emit save_failed_signal(tr("日志未能保存到 %1：%2")
                                                .arg(QDir::toNativeSeparators(path), error));
            },
            Qt::QueuedConnection);
    });
    return true;
}

void LogView::save_with_dialog() {
    if (save_dir_.isEmpty()) {
        save_dir_ = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (save_dir_.isEmpty())
            save_dir_ = QDir::homePath();
    }
    const QString name =
        QStringLiteral("kvx208-log-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QFileDialog dialog(this, tr("保存日志"), save_dir_, tr("文本文件 (*.txt);;所有文件 (*)"));
    dialog.setObjectName(QStringLiteral("log_save_dialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(QDir(save_dir_).filePath(name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    save_dir_ = QFileInfo(path).absolutePath();
    // The lines as they are now go to the file; the window goes on meanwhile.
    if (!save_in_background(path))
        emit save_failed_signal(tr("日志未能保存到 %1：%2")
                                    .arg(QDir::toNativeSeparators(path), tr("上一次保存尚未完成")));
}

void LogView::paintEvent(QPaintEvent* event) {
    Q_UNUSED(event);
    QPainter painter(viewport());
    const qsizetype rows = row_count();
    const int x0 = margin_ - horizontalScrollBar()->value();
    if (store_.empty()) {
        painter.setPen(palette().color(QPalette::PlaceholderText));
        painter.drawText(QRect(x0, 0, viewport()->width(), row_height_),
                         Qt::AlignLeft | Qt::AlignVCenter, placeholder_);
        return;
    }
    // Log lines read left to right, whatever characters they hold.
    painter.setLayoutDirection(Qt::LeftToRight);
    const qsizetype first = first_visible_row();
    const qsizetype last = std::min(rows, first + viewport()->height() / row_height_ + 2);
    const qsizetype low = std::min(anchor_line_, current_line_);
    const qsizetype high = std::max(anchor_line_, current_line_);
    const int text_x = x0 + (show_times_ ? time_width_ : 0);
    const int baseline = (row_height_ - fontMetrics().height()) / 2 + fontMetrics().ascent();
    int widest = text_width_;
    for (qsizetype row = first; row < last; ++row) {
        const qsizetype line = line_of_row(row);
        const QRect rect = row_rect(row);
        const bool selected = low >= 0 && line >= low && line <= high;
        if (selected)
            painter.fillRect(rect, palette().brush(QPalette::Highlight));
        painter.setPen(palette().color(selected ? QPalette::HighlightedText : QPalette::Text));
        if (show_times_)
            painter.drawText(QPoint(x0, rect.top() + baseline), time_text(store_.msecs(line)));
        const QString text = store_.text(line);
        painter.drawText(QPoint(text_x, rect.top() + baseline), text);
        // Only a row that could be wider than the widest so far is measured.
        if (text.size() * max_char_width_ > widest)
            widest = std::max(widest, fontMetrics().horizontalAdvance(text));
    }
    if (widest > text_width_) {
        // Grown in steps: rows a few pixels wider than the last must not
        // change the scroll range, and with it the layout, at every paint.
        constexpr int step = 64;
        text_width_ = (widest + step - 1) / step * step;
        QMetaObject::invokeMethod(this, &LogView::update_scroll_bars, Qt::QueuedConnection);
    }
}

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    place_find_bar();
    const bool at_end = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    update_scroll_bars();
    if (at_end)
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void LogView::scrollContentsBy(int dx, int dy) {
    Q_UNUSED(dx);
    Q_UNUSED(dy);
    viewport()->update();
}

void LogView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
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
    const qsizetype row = row_at(std::clamp(y, 0, viewport()->height() - 1));
    if (row >= 0)
        move_current(row, true);
}

void LogView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QAbstractScrollArea::mouseReleaseEvent(event);
}

bool LogView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == find_field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            close_find_bar();
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            find_from_bar(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        if (key->matches(QKeySequence::FindNext) || key->matches(QKeySequence::FindPrevious)) {
            find_from_bar(key->matches(QKeySequence::FindPrevious));
            return true;
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

bool LogView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QAbstractScrollArea::viewportEvent(event);
    // Rows do not wrap: a row cut off at the right shows whole in a tip.
    const auto* help = static_cast<QHelpEvent*>(event);
    const qsizetype row = row_at(help->pos().y());
    const QString text = row < 0 ? QString() : row_text(row);
    const int right =
        margin_ - horizontalScrollBar()->value() + fontMetrics().horizontalAdvance(text);
    if (row >= 0 && help->pos().y() < row_rect(row_count() - 1).bottom() &&
        (right > viewport()->width() || horizontalScrollBar()->value() > 0))
        QToolTip::showText(help->globalPos(), text, viewport());
    else
        QToolTip::hideText();
    return true;
}
