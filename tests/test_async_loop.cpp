// The worker loop and its bridge: order, waits, completion handlers, failures.
#include "services/async_loop.h"
#include "services/error_log.h"
#include "services/errors.h"
#include "services/request_service.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTest>

#include <thread>

using namespace std::chrono_literals;

// Submits plain functions and coroutines to a worker loop from the test's thread and checks where,
// when and in what order they run. Each test gets a freshly started loop, which is destroyed
// afterwards. Semaphores hold the worker or the test at chosen points, so the orders checked do
// not hang on lucky timing. Waiting on a task's result or on a semaphore comes before reading what
// the task wrote.
class TestAsyncLoop : public QObject {
    Q_OBJECT

    std::unique_ptr<AsyncLoop> loop;
    // Guards the list of events, which tasks fill on the worker thread while the test reads it on
    // its own.
    QMutex mutex;
    QStringList events;

    void note(const QString& e) {
        QMutexLocker lock(&mutex);
        events << e;
    }
    // Returns a copy made under the lock, so the caller can compare it without holding the mutex.
    QStringList noted() {
        QMutexLocker lock(&mutex);
        return events;
    }

private slots:
    void init() {
        events.clear();
        loop = std::make_unique<AsyncLoop>();
        loop->start(std::make_shared<std::atomic_bool>(true));
    }
    void cleanup() { loop.reset(); }

    void tasks_give_way_only_at_waits() {
        // Hold the worker until every task is queued.
        QSemaphore gate;
        // Blocks the worker thread itself, not just a task: nothing queued behind it can start
        // before the gate is released.
        loop->submit([&] { gate.acquire(); });
        auto a = loop->submit([this]() -> QCoro::Task<> {
            note("A1");
            co_await QCoro::sleepFor(50ms);
            note("A2");
        });
        auto b = loop->submit([this]() -> QCoro::Task<> {
            note("B1");
            co_await AsyncLoop::yield();
            note("B2");
        });
        TaskHandle c;
        // Submits from a foreign thread. The join comes before D is submitted, so C's place in the
        // queue is fixed.
        std::thread other([&] { c = loop->submit([this] { note("C"); }); });
        other.join();
        auto d = loop->submit([this] { note("D"); });
        gate.release();
        for (TaskHandle* f : {&a, &b, &c, &d})
            f->result();
        // A runs up to its sleep, B up to its yield, then C and D take their turns. B went to the
        // back of the queue and resumes next; A resumes last, after its 50 ms.
        QCOMPARE(noted(), (QStringList{"A1", "B1", "C", "D", "B2", "A2"}));
    }

    void tasks_run_on_the_named_thread() {
        QThread* seen = nullptr;
        loop->submit([&] { seen = QThread::currentThread(); }).result();
        QCOMPARE(seen, loop->thread());
        QCOMPARE(seen->objectName(), QStringLiteral("AsyncThread"));
        // The name reaches the operating system's thread list.
        QStringList names;
        // Linux lists the threads of a process here. It keeps at most 15 characters of a name;
        // "AsyncThread" has 11 and comes back whole.
        for (const QString& tid :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
            if (comm.open(QIODevice::ReadOnly))
                names << QString::fromLatin1(comm.readAll()).trimmed();
        }
        QVERIFY2(names.contains(QStringLiteral("AsyncThread")), qPrintable(names.join(',')));
    }

    void handler_runs_on_worker_when_attached_before_end() {
        QSemaphore release;
        // Kept from ending until the handler is attached; otherwise this could turn into the case
        // of the next test.
        auto handle = loop->submit([&] { release.acquire(); });
        QThread* handler_thread = nullptr;
        QSemaphore handled;
        on_task_done(handle, [&](TaskHandle) {
            handler_thread = QThread::currentThread();
            handled.release();
        });
        release.release();
        // A limit of 5 s makes a handler that never runs a failure, not a hang.
        QVERIFY(handled.tryAcquire(1, 5000));
        QCOMPARE(handler_thread, loop->thread());
    }

    void handler_runs_at_once_when_task_already_ended() {
        auto handle = loop->submit([] {});
        // Waits for the end, so the handler below is attached to a finished task and runs inside
        // on_task_done(), on the caller's thread; no semaphore is needed.
        handle.result();
        QThread* handler_thread = nullptr;
        on_task_done(handle, [&](TaskHandle) { handler_thread = QThread::currentThread(); });
        QCOMPARE(handler_thread, QThread::currentThread());
    }

    void failure_is_logged_once_and_loop_goes_on() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("app.log"));
        QVERIFY(ErrorLog::open(path));
        // No port is ever opened on this service, so send_code() fails inside the task.
        RequestService service(nullptr);
        QSemaphore handled;
        on_task_done(loop->submit([&] { service.send_code(QStringLiteral("/1?aA")); }),
                     [&](TaskHandle done) {
                         service.handle_async_exception(done);
                         // Released after the exception was handled, so the log can be closed and
                         // read once the test has passed its wait.
                         handled.release();
                     });
        QVERIFY(handled.tryAcquire(1, 5000));
        bool ran_after = false;
        loop->submit([&] { ran_after = true; }).result();
        QVERIFY(ran_after);
        ErrorLog::close();
        QFile log(path);
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = log.readAll().split('\n');
        // One record ending in a newline splits into two parts, the record and an empty rest; a
        // second record would make three.
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(
            " - ERROR - An unexpected error occurred: No serial port has been opened"));
    }

    void handle_carries_the_exception() {
        auto handle = loop->submit([]() -> QCoro::Task<> {
            // Lets the task be suspended once, so the exception is thrown after a resumption and
            // still has to reach the handle.
            co_await AsyncLoop::yield();
            throw ProtocolError(QStringLiteral("bad reply"));
        });
        QVERIFY_THROWS_EXCEPTION(ProtocolError, handle.result());
    }

    // A task suspended in a wait when the loop stops would never be resumed
    // nor freed: stopping lets it end first.
    void stop_lets_a_waiting_task_end() {
        // Shared with the task by copy, so the flag stays valid for as long as either side uses
        // it.
        auto ended = std::make_shared<std::atomic_bool>(false);
        QSemaphore started;
        auto handle = loop->submit([ended, &started]() -> QCoro::Task<> {
            started.release();
            co_await QCoro::sleepFor(100ms);
            ended->store(true);
        });
        // Waits until the task has begun, so that the loop is stopped on a started task and not on
        // one still queued.
        started.acquire();
        QCOMPARE(loop->live_tasks(), 1);
        loop->stop();
        // Checked with no wait in between: stop() itself must not return before the 100 ms sleep
        // is over and the flag is set.
        QVERIFY(ended->load());
        QCOMPARE(loop->live_tasks(), 0);
        QVERIFY(handle.is_finished());
    }
};

// A core application without a display is enough, as no widgets are used.
QTEST_GUILESS_MAIN(TestAsyncLoop)
#include "test_async_loop.moc"
