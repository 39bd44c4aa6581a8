#pragma once

#include <QLabel>

#include <optional>

// A round indicator: a green disc for on, a grey one for off.
class StatusLight : public QLabel {
    Q_OBJECT

public:
    explicit StatusLight(QWidget* parent = nullptr);

    // Restyles only when the state changes; states compare by truth value.
    void setState(bool state);
    std::optional<bool> state() const { return state_; }

private:
    std::optional<bool> state_;
};
