/*
 * Shows one line of status text in a label that may be narrower than the text. A message is
 * flattened and stored whole as the label's text; it is shortened only while painting, so a left
 * click or a key can still hand out all of it through a signal.
 */
#include "views/status_message.h"

#include <QKeyEvent>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

StatusMessage::StatusMessage(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("status_message_label"));
    // A long message is cut, never allowed to widen the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(tr("状态消息"));
    setProperty("kind", QStringLiteral("none"));
}

void StatusMessage::show_message(Kind kind, const QString& line) {
    kind_ = kind;
    QString text = line;
    // Runs of blanks collapse too: "a\r\n  b" becomes "a b", and a message of blanks alone becomes
    // empty, which show_whole ignores.
    text = text.replace(u'\r', u' ').replace(u'\n', u' ').simplified();
    setText(text);
    setToolTip(text);
    setAccessibleDescription(text);
    setCursor(text.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Coloured by the window's style sheet, which selects on this property.
    setProperty("kind", kind == Kind::failure  ? QStringLiteral("failure")
                        : kind == Kind::result ? QStringLiteral("result")
                                               : QStringLiteral("none"));
    // Setting a property does not make the style sheet's selectors match again; polishing anew
    // does.
    style()->unpolish(this);
    style()->polish(this);
    update();
}

void StatusMessage::clear_message() {
    show_message(Kind::none, QString());
}

// The Ignored policy drops the size hint but not this minimum, and QLabel's own grows with the
// text.
QSize StatusMessage::minimumSizeHint() const {
    return QSize(50, QLabel::minimumSizeHint().height());
}

void StatusMessage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shown, foregroundRole());
}

void StatusMessage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        show_whole();
    QLabel::mouseReleaseEvent(event);
}

void StatusMessage::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter ||
        event->key() == Qt::Key_Space) {
        show_whole();
        // The base class is skipped, so the key goes no further.
        return;
    }
    QLabel::keyPressEvent(event);
}

void StatusMessage::show_whole() {
    if (text().isEmpty())
        return;
    emit whole_text_requested(text());
}
