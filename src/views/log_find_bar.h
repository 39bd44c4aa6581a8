#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;

// The communication log's find bar: the text to find, previous and next,
// what the last search found, and a close button. It only asks: the log
// searches. Enter finds the next row (down, newer), Shift+Enter the
// previous, Escape closes.
class LogFindBar : public QWidget {
    Q_OBJECT

public:
    explicit LogFindBar(QWidget* parent = nullptr);

    QString text() const;
    // Puts the focus in the field, its text selected for typing over.
    void focus_field();
    // "未找到" after a search that found nothing; cleared otherwise.
    void show_found(bool found);
    void clear_status();

signals:
    void find_signal(bool upward);
    void text_edited_signal(const QString& text);
    void close_signal();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* field_ = nullptr;
    QLabel* status_ = nullptr;
};
