#pragma once

#include <QLabel>

// The status bar's message: the outcome of the last action, a success or a
// failure. One line, cut with "…" where the bar is too narrow; a click (or
// Enter, once focused) shows the whole text. text() is always the whole text.
class StatusMessage : public QLabel {
    Q_OBJECT

public:
    enum class Kind { none, result, failure };

    explicit StatusMessage(QWidget* parent = nullptr);
    void show_message(Kind kind, const QString& line);
    void clear_message();
    Kind kind() const { return kind_; }

    QSize minimumSizeHint() const override;

signals:
    // The whole text was asked for.
    void whole_text_requested(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void show_whole();

    Kind kind_ = Kind::none;
};
