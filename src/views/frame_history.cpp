/*
 * Records the frames sent and steps through them on the Up and Down keys it filters from the line
 * edit. position_ is an index into frames_, and one past the newest stands for the unsent draft;
 * add() returns there, and recall() does every other move.
 */
#include "views/frame_history.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>

FrameHistory::FrameHistory(QLineEdit* edit) : QObject(edit), edit_(edit) {
    edit->installEventFilter(this);
}

void FrameHistory::add(const QString& frame) {
    // A frame sent twice in a row is one step back, not two.
    if (!frame.isEmpty() && (frames_.isEmpty() || frames_.last() != frame))
        frames_ << frame;
    position_ = frames_.size();
    draft_.clear();
}

bool FrameHistory::eventFilter(QObject* watched, QEvent* event) {
    if (watched != edit_ || event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Up) {
        if (position_ > 0)
            recall(position_ - 1);
        // Swallowed at the oldest frame too, so the key never reaches the edit.
        return true;
    }
    if (key == Qt::Key_Down) {
        if (position_ < frames_.size())
            recall(position_ + 1);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The draft is saved only on leaving its place: with 3 frames, going from 3 to 2 saves it and
// going back to 3 restores it. Changes typed into a recalled frame are not kept.
void FrameHistory::recall(qsizetype position) {
    if (position_ == frames_.size())
        draft_ = edit_->text();
    position_ = position;
    edit_->setText(position_ < frames_.size() ? frames_.at(position_) : draft_);
}
