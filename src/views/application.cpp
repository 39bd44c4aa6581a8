/*
 * Wraps Qt's event delivery in a try block: an exception thrown by a handler becomes text on
 * stderr, and false tells the sender the event went unhandled.
 */
#include "views/application.h"

#include "services/errors.h"

#include <cstdio>

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(describe_trace(e)));
    } catch (...) {
        std::fprintf(stderr, "An unknown failure escaped an event handler\n");
    }
    std::fflush(stderr);
    return false;
}
