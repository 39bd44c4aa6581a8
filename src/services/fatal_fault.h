#pragma once

// On a crash (SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGABRT) writes the stack of
// every thread of the process to standard error, then lets the signal take
// its default course.
class FatalFaultHandler {
public:
    static void arm();
};
