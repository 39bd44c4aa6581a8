#include "views/cell_button_delegate.h"

#include <QAbstractItemView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionButton>

CellButtonDelegate::CellButtonDelegate(int button_role, QAbstractItemView* view)
    : QStyledItemDelegate(view), button_role_(button_role), view_(view),
      model_button_(new QPushButton(view)) {
    model_button_->setObjectName(QStringLiteral("cell_button_model"));
    model_button_->setAutoDefault(false);
    model_button_->hide();
    // Hover is drawn as a button's is.
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
}

bool CellButtonDelegate::is_button(const QModelIndex& index) const {
    return index.isValid() && index.data(button_role_).toBool();
}

bool CellButtonDelegate::pressable(const QModelIndex& index) const {
    return is_button(index) && index.flags().testFlag(Qt::ItemIsEnabled);
}

void CellButtonDelegate::init_button(QStyleOptionButton* button, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    model_button_->ensurePolished();
    button->initFrom(model_button_);
    // No animation of its own: the model button is never shown.
    button->styleObject = nullptr;
    button->rect = option.rect;
    button->direction = option.direction;
    button->features = QStyleOptionButton::None;
    button->text = index.data(Qt::DisplayRole).toString();
    QStyle::State state = QStyle::State_None;
    const bool enabled = option.state.testFlag(QStyle::State_Enabled) && pressable(index);
    state.setFlag(QStyle::State_Enabled, enabled);
    state.setFlag(QStyle::State_Active, option.state.testFlag(QStyle::State_Active));
    state.setFlag(QStyle::State_HasFocus, option.state.testFlag(QStyle::State_HasFocus));
    state.setFlag(QStyle::State_MouseOver, enabled && option.state.testFlag(QStyle::State_MouseOver));
    state |= enabled && pressed_ == index ? QStyle::State_Sunken : QStyle::State_Raised;
    button->state = state;
    button->palette.setCurrentColorGroup(!enabled ? QPalette::Disabled
                                         : option.state.testFlag(QStyle::State_Active)
                                             ? QPalette::Active
                                             : QPalette::Inactive);
}

void CellButtonDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    if (!is_button(index)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionButton button;
    init_button(&button, option, index);
    model_button_->style()->drawControl(QStyle::CE_PushButton, &button, painter, model_button_);
}

QSize CellButtonDelegate::sizeHint(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
    if (!is_button(index))
        return QStyledItemDelegate::sizeHint(option, index);
    // As QPushButton::sizeHint measures a button with a text and no icon.
    QStyleOptionButton button;
    init_button(&button, option, index);
    const QSize text = model_button_->fontMetrics().size(Qt::TextShowMnemonic, button.text);
    button.rect.setSize(text);
    return model_button_->style()->sizeFromContents(QStyle::CT_PushButton, &button, text,
                                                    model_button_);
}

bool CellButtonDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                     const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (!pressable(index))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            pressed_ = index;
            view_->viewport()->update(option.rect);
        }
        // The view goes on and makes the cell its current one.
        return false;
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const bool clicked_here = mouse->button() == Qt::LeftButton && pressed_ == index &&
                                  option.rect.contains(mouse->position().toPoint());
        release();
        if (clicked_here)
            emit clicked(index);
        return clicked_here;
    }
    default:
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

void CellButtonDelegate::release() {
    if (!pressed_.isValid())
        return;
    const QModelIndex was = pressed_;
    pressed_ = QPersistentModelIndex();
    view_->viewport()->update(view_->visualRect(was));
}

bool CellButtonDelegate::eventFilter(QObject* watched, QEvent* event) {
    // The event's type first: the view, being destroyed, still sends some
    // (its scroll area part gone, viewport() may not be called then).
    if (event->type() == QEvent::MouseButtonRelease && watched == view_->viewport()) {
        // Released away from the button pressed: no click, and it comes up.
        // (Over it, editorEvent sees the release and decides.)
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (view_->indexAt(mouse->position().toPoint()) != pressed_)
            release();
    } else if (event->type() == QEvent::KeyPress && watched == view_) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool press = key->key() == Qt::Key_Space || key->key() == Qt::Key_Select ||
                           key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const QModelIndex current = view_->currentIndex();
        // Taken here, before the view: Enter would otherwise go on to the
        // dialog's default button.
        if (press && modifiers == Qt::NoModifier && !key->isAutoRepeat() && pressable(current)) {
            emit clicked(current);
            return true;
        }
    }
    // Not the base's filter: that one is for editors, and the view is none.
    return false;
}
