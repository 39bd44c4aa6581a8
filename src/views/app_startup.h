#pragma once

#include <functional>

class MainWindowApp;

// The start-up sequence of the desktop program. `after_show` runs once the
// main window is shown, before the event loop; test programs use it to
// script a run. Never returns: the process ends with the event loop's code,
// or 1 after a start-up failure.
[[noreturn]] void run_application(int argc, char** argv,
                                  const std::function<void(MainWindowApp&)>& after_show = {});
