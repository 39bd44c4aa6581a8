// Start-up of the desktop program to its first shown (painted) window, and the
// resident memory then, on the offscreen platform. Each run is a fresh process
// of bench_startup_probe, which is the program's own start-up sequence with a
// hook that reports the first paint. The real kvx208 binary is sampled too, for
// its resident memory once it has settled.
#include "bench_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

// A working folder of its own; the programs find their data beside
// themselves, and their state folder (app.log) is made to be below it too.
QString make_workdir(QTemporaryDir& dir) {
    qputenv("XDG_STATE_HOME", dir.filePath(QStringLiteral("state")).toLocal8Bit());
    return dir.path();
}

QProcessEnvironment offscreen() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

struct Run {
    double to_shown_ms = -1;
    double rss_mb = -1;
};

// `probe`: bench_startup_probe (the program) or bench_startup_trivial_probe.
Run start_once(const QString& workdir,
               const QString& probe_name = QStringLiteral("bench_startup_probe")) {
    QProcess probe;
    probe.setProcessEnvironment(offscreen());
    probe.setWorkingDirectory(workdir);
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    const auto start = std::chrono::steady_clock::now().time_since_epoch();
    probe.start(QCoreApplication::applicationDirPath() + u'/' + probe_name, {});
    Run run;
    if (!probe.waitForFinished(30000))
        return run;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        if (line.startsWith("shown_ns ")) {
            const qint64 shown = line.mid(9).toLongLong();
            run.to_shown_ms =
                double(shown -
                       std::chrono::duration_cast<std::chrono::nanoseconds>(start).count()) /
                1e6;
        } else if (line.startsWith("rss_kb ")) {
            run.rss_mb = line.mid(7).toDouble() / 1024;
        }
    }
    return run;
}

// Resident memory of the real program `settle_ms` after it was started.
double real_program_rss_mb(const QString& workdir, int settle_ms) {
    QProcess program;
    program.setProcessEnvironment(offscreen());
    program.setWorkingDirectory(workdir);
    program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/kvx208"), {});
    if (!program.waitForStarted(10000))
        return -1;
    QThread::msleep(settle_ms);
    double mb = -1;
    QFile status(QStringLiteral("/proc/%1/status").arg(program.processId()));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                mb = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    program.kill();
    program.waitForFinished(5000);
    return mb;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repeat = bench::repeats(argc, argv, 7);
    QTemporaryDir dir;
    const QString workdir = make_workdir(dir);

    const Run cold = start_once(workdir); // the first run may read libraries from disk
    std::printf("  first run: %.0f ms to the first painted window, %.1f MB resident\n",
                cold.to_shown_ms, cold.rss_mb);
    std::vector<double> times, rss, trivial_times;
    for (int i = 0; i < repeat; ++i) {
        // Taken in turns, so that both see the same load on the machine.
        const Run trivial = start_once(workdir, QStringLiteral("bench_startup_trivial_probe"));
        if (trivial.to_shown_ms >= 0)
            trivial_times.push_back(trivial.to_shown_ms);
        const Run run = start_once(workdir);
        if (run.to_shown_ms < 0) {
            std::printf("  run %d: the probe reported nothing\n", i + 1);
            continue;
        }
        times.push_back(run.to_shown_ms);
        rss.push_back(run.rss_mb);
        std::printf("  run %d: %.0f ms, %.1f MB; a trivial Qt window: %.0f ms\n", i + 1,
                    run.to_shown_ms, run.rss_mb, trivial.to_shown_ms);
    }
    const double real_rss = real_program_rss_mb(workdir, 2000);
    std::printf("  kvx208 itself, 2 s after start: %.1f MB resident\n", real_rss);
    if (times.empty() || trivial_times.empty())
        return 1;

    const double time = bench::median(times);
    const double memory = std::max(bench::median(rss), real_rss);
    bench::row(
        QStringLiteral("5. start-up to the first shown window (median of %1)").arg(times.size()),
        bench::fixed(time / 1000, 3) + QStringLiteral(" s"), QStringLiteral("< 0.5 s"), time < 500);
    const double trivial = bench::median(trivial_times);
    bench::row(
        QStringLiteral("5. first paint against a trivial Qt window in the same run"),
        QStringLiteral("%1 ms against %2 ms (%3 x)")
            .arg(bench::fixed(time, 0), bench::fixed(trivial, 0), bench::fixed(time / trivial, 2)),
        QStringLiteral("<= 2 x"), time <= 2 * trivial);
    bench::row(QStringLiteral("5. resident memory after start-up"),
               QStringLiteral("%1 MB at first paint, %2 MB for kvx208 after 2 s")
                   .arg(bench::fixed(bench::median(rss), 1), bench::fixed(real_rss, 1)),
               QStringLiteral("< 80 MB"), memory < 80);
    return 0;
}
