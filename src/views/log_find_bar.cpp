/*
 * Turns clicks and key presses in a small search bar into signals and shows the outcome it is
 * told. It knows nothing of the log: find_signal(true) asks for a match upward, find_signal(false)
 * for one downward, and the answer comes back through show_found(). Keys are caught by an event
 * filter on the text field, which has the focus while the user types.
 */
#include "views/log_find_bar.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

LogFindBar::LogFindBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("log_find_bar"));
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);
    field_ = new QLineEdit;
    field_->setObjectName(QStringLiteral("log_find_field"));
    field_->setPlaceholderText(tr("查找"));
    field_->setAccessibleName(field_->placeholderText());
    field_->installEventFilter(this);
    layout->addWidget(field_, 1);
    // Each call also appends to the layout, so the order of the calls is the order on the bar; the
    // status label is added between the next and close buttons.
    const auto button = [&](const QString& text, const QString& tip, const char* name) {
        auto* b = new QToolButton;
        b->setText(text);
        b->setToolTip(tip);
        // Its text is an arrow or a cross: the tip says what it does.
        b->setAccessibleName(tip);
        b->setObjectName(QString::fromLatin1(name));
        b->setAutoRaise(true);
        layout->addWidget(b);
        return b;
    };
    QToolButton* previous =
        button(QStringLiteral("\u2191"), tr("上一个（Shift+Enter）"), "log_find_previous");
    QToolButton* next = button(QStringLiteral("\u2193"), tr("下一个（Enter）"), "log_find_next");
    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("log_find_status"));
    status_->setStyleSheet(QStringLiteral("color: #c62828;"));
    layout->addWidget(status_);
    QToolButton* close = button(QStringLiteral("\u00d7"), tr("关闭（Esc）"), "log_find_close");
    connect(previous, &QToolButton::clicked, this, [this] { emit find_signal(true); });
    connect(next, &QToolButton::clicked, this, [this] { emit find_signal(false); });
    connect(close, &QToolButton::clicked, this, &LogFindBar::close_signal);
    // textEdited fires for the user's changes only, not for a setText() from code.
    connect(field_, &QLineEdit::textEdited, this, &LogFindBar::text_edited_signal);
}

QString LogFindBar::text() const {
    return field_->text();
}

void LogFindBar::focus_field() {
    field_->setFocus(Qt::ShortcutFocusReason);
    field_->selectAll();
}

void LogFindBar::show_found(bool found) {
    status_->setText(found ? QString() : tr("未找到"));
}

void LogFindBar::clear_status() {
    status_->clear();
}

// Runs before the field sees the key. Returning true ends the key there, so Escape and Enter reach
// neither the field nor its parents.
bool LogFindBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape) {
            emit close_signal();
            return true;
        }
        // Key_Return is the main Enter key, Key_Enter the one on the keypad.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            emit find_signal(key->modifiers() & Qt::ShiftModifier);
            return true;
        }
        // The platform's own find keys work in the field as well; the previous one gives
        // find_signal(true), the next one false.
        if (key->matches(QKeySequence::FindNext) || key->matches(QKeySequence::FindPrevious)) {
            emit find_signal(key->matches(QKeySequence::FindPrevious));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
