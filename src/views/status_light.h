#pragma once

#include <QLabel>

#include <optional>

// A round indicator: a green disc for on, a grey one for off, and a hollow
// dashed ring with a "?" for unknown: a value not read is never shown as off.
// Its accessible name says what it shows and its state, "上限位1：开".
class StatusLight : public QLabel {
    Q_OBJECT

public:
    explicit StatusLight(QWidget* parent = nullptr);

    // Restyles only when the state changes; states compare by truth value.
    void setState(bool state);
    void set_unknown();
    // Nothing while unknown.
    std::optional<bool> state() const { return state_; }
    bool is_unknown() const { return !state_.has_value(); }
    // What the light is of, as its caption beside it says.
    void set_caption(const QString& caption);

protected:
    void changeEvent(QEvent* event) override;

private:
    void update_accessible_name();

    QString caption_;
    std::optional<bool> state_;
    bool styled_ = false;
};
