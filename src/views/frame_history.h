#pragma once

#include <QObject>
#include <QPointer>
#include <QStringList>

class QLineEdit;

// The frames sent from one line edit in this run, recalled with Up and Down
// as in a terminal. The text being typed is kept while the user browses.
class FrameHistory : public QObject {
    Q_OBJECT

public:
    explicit FrameHistory(QLineEdit* edit);

    // Records a frame as sent and ends any browsing.
    void add(const QString& frame);
    const QStringList& frames() const { return frames_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void recall(qsizetype position);

    QPointer<QLineEdit> edit_;
    QStringList frames_;
    qsizetype position_ = 0; // frames_.size() while not browsing
    QString draft_;
};
