/*
 * Installs handlers that print thread stacks to standard error when a fatal signal arrives. The
 * crashing thread prints its own stack, then lists the process's threads and sends each other one
 * a second, real-time signal. That thread prints its own stack in its handler and sets peer_done,
 * which the crashing thread polls before it moves on, so the dumps normally come out one after
 * another. Afterwards the fatal signal is raised again with its default action.
 */
#include "services/fatal_fault.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>

// Everything below runs inside signal handlers: raw system calls only, no
// allocation, no stdio.
namespace {

constexpr int fatal_signals[] = {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGABRT};
std::atomic_bool dumping{false};
// One flag is enough because only one thread is asked at a time.
std::atomic_bool peer_done{false};
char alt_stack[64 * 1024];

// A function, since SIGRTMIN is a run-time value in glibc and not a constant.
int dump_signal() {
    return SIGRTMIN + 3;
}

void put(const char* text) {
    const size_t len = std::strlen(text);
    ssize_t written = 0;
    // write() may take only part of the text, so go on from where it stopped.
    while (written < ssize_t(len)) {
        const ssize_t n = ::write(STDERR_FILENO, text + written, len - written);
        if (n <= 0)
            return;
        written += n;
    }
}

void put_number(long value) {
    char digits[24];
    int i = sizeof digits - 1;
    digits[i] = '\0';
    if (value == 0)
        digits[--i] = '0';
    // Digits come out lowest first and are filled in from the end of the buffer: 407 stores 7, 0,
    // then 4 to its left.
    while (value > 0 && i > 0) {
        digits[--i] = char('0' + value % 10);
        value /= 10;
    }
    put(digits + i);
}

void put_thread_name(long tid) {
    char path[64] = "/proc/self/task/";
    char number[24];
    int n = 0;
    long v = tid;
    do {
        number[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0 && n < 20);
    size_t at = std::strlen(path);
    // The digits were collected lowest first, so copying them backwards restores their order.
    while (n > 0)
        path[at++] = number[--n];
    // Six bytes: the five characters and the terminating NUL.
    std::memcpy(path + at, "/comm", 6);
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return;
    char name[32] = {};
    const ssize_t got = ::read(fd, name, sizeof name - 1);
    ::close(fd);
    if (got <= 0)
        return;
    // The kernel ends the name with a line feed, which would break the heading in two.
    for (ssize_t i = 0; i < got; ++i)
        if (name[i] == '\n')
            name[i] = '\0';
    put(" \"");
    put(name);
    put("\"");
}

void dump_current_thread(const char* heading) {
    const long tid = ::syscall(SYS_gettid);
    put(heading);
    put(" ");
    put_number(tid);
    put_thread_name(tid);
    put(" (most recent call first):\n");
    void* frames[64];
    const int count = backtrace(frames, 64);
    // Writes straight to the descriptor; backtrace_symbols would call malloc, whose lock or heap
    // may be in a bad state in a crash.
    backtrace_symbols_fd(frames, count, STDERR_FILENO);
    put("\n");
}

void on_dump_request(int) {
    dump_current_thread("Thread");
    peer_done.store(true);
}

// The record layout getdents64 fills in. Reading the directory by system call avoids opendir,
// which allocates.
struct linux_dirent64 {
    unsigned long long d_ino;
    long long d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

void dump_other_threads() {
    const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return;
    const long self = ::syscall(SYS_gettid);
    const long pid = ::getpid();
    alignas(8) char buffer[4096];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, dir, buffer, sizeof buffer);
        if (got <= 0)
            break;
        for (long offset = 0; offset < got;) {
            auto* entry = reinterpret_cast<linux_dirent64*>(buffer + offset);
            // Records vary in length, so step by the entry's own size, and do it before any
            // continue below.
            offset += entry->d_reclen;
            long tid = 0;
            bool numeric = entry->d_name[0] != '\0';
            for (const char* c = entry->d_name; *c; ++c) {
                if (*c < '0' || *c > '9') {
                    // Leaves out "." and "..", which are listed beside the thread ids.
                    numeric = false;
                    break;
                }
                tid = tid * 10 + (*c - '0');
            }
            if (!numeric || tid == self)
                continue;
            // Clear the flag before sending; afterwards, it could wipe out an answer already
            // given.
            peer_done.store(false);
            // Fails when the thread has ended since it was listed; there is nothing to wait for
            // then.
            if (::syscall(SYS_tgkill, pid, tid, dump_signal()) != 0)
                continue;
            // A thread stuck in the kernel may never answer; do not hang the crash.
            for (int waited = 0; waited < 100 && !peer_done.load(); ++waited) {
                // 100 waits of 10 ms allow each thread about one second.
                timespec pause{0, 10 * 1000 * 1000};
                ::nanosleep(&pause, nullptr);
            }
        }
    }
    ::close(dir);
}

const char* signal_name(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "Segmentation fault";
    case SIGILL:
        return "Illegal instruction";
    case SIGFPE:
        return "Floating-point exception";
    case SIGBUS:
        return "Bus error";
    case SIGABRT:
        return "Aborted";
    default:
        return "Fatal signal";
    }
}

void on_fatal_signal(int sig) {
    // Only the first fatal signal dumps. Another one, even from a fault within the dump, goes
    // straight to the default action.
    if (!dumping.exchange(true)) {
        put("Fatal error: ");
        put(signal_name(sig));
        put("\n\n");
        dump_current_thread("Current thread");
        dump_other_threads();
    }
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void FatalFaultHandler::arm() {
    // backtrace() loads its unwinder on first use; do that now, not in a handler.
    void* warm[4];
    backtrace(warm, 4);

    // A thread that has overflowed its stack has no room there for a handler. Alternate stacks are
    // set per thread, and this one belongs to the thread calling arm().
    stack_t stack{};
    stack.ss_sp = alt_stack;
    stack.ss_size = sizeof alt_stack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction fatal {};
    fatal.sa_handler = on_fatal_signal;
    // SA_NODEFER keeps the signal unblocked inside its handler, so raising it again there takes
    // effect at once.
    fatal.sa_flags = SA_ONSTACK | SA_NODEFER;
    sigemptyset(&fatal.sa_mask);
    for (const int sig : fatal_signals)
        ::sigaction(sig, &fatal, nullptr);

    struct sigaction dump {};
    dump.sa_handler = on_dump_request;
    // Lets system calls that can be restarted resume in a thread interrupted only to print its
    // stack.
    dump.sa_flags = SA_RESTART;
    sigemptyset(&dump.sa_mask);
    ::sigaction(dump_signal(), &dump, nullptr);
}
