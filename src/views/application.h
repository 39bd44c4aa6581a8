#pragma once

#include <QApplication>

// The Qt application; a failure that escapes an event handler or slot is
// reported on standard error instead of crossing the event loop.
class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
