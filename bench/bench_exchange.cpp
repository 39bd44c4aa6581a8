// One exchange over a pseudo-terminal whose peer answers at once: the time
// through Kvx208::transmit against a bare write/read of the same bytes.
#include "bench_report.h"
#include "services/kvx208.h"
#include "services/request_service.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Answers every plain frame the moment its carriage return arrives.
struct ImmediatePeer {
    // The peer keeps its own slave descriptor open for its whole life, so the master does not
    // report a hang-up before a client opens the device or after it closes it.
    int master = -1, slave = -1;
    char name[256] = {};
    std::atomic_bool running{true};
    std::thread thread;

    // Raw mode turns off echo and carriage-return translation: with echo on, the reply written to
    // the master would come straight back to serve() as input. The thread starts last, once the
    // descriptors it polls exist.
    ImmediatePeer() {
        ::openpty(&master, &slave, name, nullptr, nullptr);
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
        thread = std::thread([this] { serve(); });
    }
    // The thread is joined before the descriptors close, since serve() still uses the master until
    // then. The join can take up to one 50 ms poll.
    ~ImmediatePeer() {
        running = false;
        thread.join();
        ::close(master);
        ::close(slave);
    }
    void serve() {
        static const char reply[] = "\xFF/0` 1000,2000,3000,4000\x03\r\n";
        char buffer[512];
        while (running) {
            pollfd p{master, POLLIN, 0};
            // The timeout bounds how long the loop goes without looking at `running` on a silent
            // line.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // A frame that arrives in pieces is answered once, after the piece that ends in the
            // carriage return. The length written leaves out the literal's closing null byte.
            if (n > 0 && buffer[n - 1] == '\r')
                [[maybe_unused]] const ssize_t written = ::write(master, reply, sizeof reply - 1);
        }
    }
};

struct Stats {
    double median_us, p99_us;
};

// Taken by value because sorting reorders the samples; they must not be empty. With 1000 samples
// the median is index 500 and the p99 index 990, which leaves nine slower ones above it.
Stats summarize(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

std::vector<double> time_transport(int count) {
    // Declared before the service, so it is destroyed after it and the device outlives its user.
    ImmediatePeer peer;
    RequestService service(nullptr);
    service.connect_serial(QString::fromLocal8Bit(peer.name), 115200, "N", 8, 1);
    std::vector<double> samples;
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        service.send_code(QStringLiteral("/1?aA"));
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    return samples;
}

std::vector<double> time_bare(int count) {
    ImmediatePeer peer;
    const int fd = ::open(peer.name, O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(fd, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(fd, TCSANOW, &raw);
    std::vector<double> samples;
    char buffer[512];
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        [[maybe_unused]] const ssize_t written = ::write(fd, "/1?aA\r", 6);
        // A read may return part of the reply. Its only line feed is its last byte, so a piece
        // ending in one completes the exchange.
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 200);
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0 || buffer[n - 1] == '\n')
                break;
        }
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(fd);
    return samples;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = 1000;
    // The samples are dropped, so first-use costs stay out of the measured runs.
    time_transport(50); // warm-up
    const Stats ours = summarize(time_transport(count));
    const Stats bare = summarize(time_bare(count));
    std::printf("exchange over a pseudo-terminal, %d exchanges\n", count);
    std::printf("%-28s %10s %10s\n", "", "median us", "p99 us");
    std::printf("%-28s %10.1f %10.1f\n", "Kvx208::transmit", ours.median_us, ours.p99_us);
    std::printf("%-28s %10.1f %10.1f\n", "bare write/read (peer)", bare.median_us, bare.p99_us);
    // The p99 column subtracts one run's p99 from the other's; it is not the p99 of paired
    // differences.
    std::printf("%-28s %10.1f %10.1f\n", "cost beyond the peer", ours.median_us - bare.median_us,
                ours.p99_us - bare.p99_us);
    const QString goal = QStringLiteral("< 0.3 ms");
    // Samples are in microseconds, so the 0.3 ms goal is tested as 300 and the printed values are
    // divided by 1000.
    bench::row(QStringLiteral("1. one exchange, pty, immediate peer: median"),
               bench::fixed(ours.median_us / 1000, 3) + QStringLiteral(" ms"), goal,
               ours.median_us < 300);
    bench::row(QStringLiteral("1. one exchange, pty, immediate peer: p99"),
               bench::fixed(ours.p99_us / 1000, 3) + QStringLiteral(" ms"), goal,
               ours.p99_us < 300);
    return 0;
}
