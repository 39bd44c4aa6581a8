/*
 * Opens a pseudo-terminal and serves its master side from a thread, which cuts the incoming bytes
 * into frames, records each one, runs the script on it and writes the reply. The code under test
 * opens the slave path. stop() joins the thread, and hang_up() and the destructor call it before
 * closing the descriptors that the thread polls and writes.
 */
#include "support/pty_peer.h"

#include "services/kvx208.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

PtyPeer::PtyPeer() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // A program started by the test must not hold the line open itself, or a
    // hang-up never reaches it.
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    // Raw mode keeps the terminal from echoing bytes and from translating carriage returns and
    // line feeds, either of which would corrupt the frames.
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    slave_path_ = QString::fromLocal8Bit(name);
}

PtyPeer::~PtyPeer() {
    stop();
    if (master_ >= 0)
        ::close(master_);
    if (slave_ >= 0)
        ::close(slave_);
}

// The script is stored before the thread exists, so the thread reads it without a lock. A second
// start needs a stop() first, even after a scripted hang-up: assigning to a joinable std::thread
// terminates the program.
void PtyPeer::start(Script script) {
    script_ = std::move(script);
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

void PtyPeer::stop() {
    running_ = false;
    if (thread_.joinable())
        thread_.join();
}

void PtyPeer::inject(const QByteArray& bytes) {
    send({bytes, 0, 0});
}

void PtyPeer::hang_up() {
    stop();
    close_line();
}

void PtyPeer::hold_output(bool on) {
    if (slave_ >= 0)
        ::tcflow(slave_, on ? TCOOFF : TCOON);
}

void PtyPeer::close_line() {
    if (master_ >= 0) {
        ::close(master_);
        // Marks the descriptor as closed, so the destructor does not close it again.
        master_ = -1;
    }
    // The slave fd kept open by us would keep the line alive.
    if (slave_ >= 0) {
        ::close(slave_);
        slave_ = -1;
    }
}

QList<QByteArray> PtyPeer::frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
}

void PtyPeer::send(const Reply& reply) {
    sending_ = true;
    if (reply.delay_ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    // The repeat in `again` is sent only on this path, when no gap between bytes is asked for.
    if (reply.gap_ms <= 0) {
        // A short write shows in the test as a reply cut short.
        [[maybe_unused]] const ssize_t written =
            ::write(master_, reply.bytes.constData(), reply.bytes.size());
        if (!reply.again.isEmpty()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.again_ms));
            [[maybe_unused]] const ssize_t again =
                ::write(master_, reply.again.constData(), reply.again.size());
        }
    } else {
        for (const char byte : reply.bytes) {
            [[maybe_unused]] const ssize_t written = ::write(master_, &byte, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.gap_ms));
        }
    }
    sending_ = false;
}

void PtyPeer::serve() {
    QByteArray pending;
    while (running_) {
        pollfd pfd{master_, POLLIN, 0};
        // A frame is complete when it ends in CR and no more bytes follow at
        // once (a CRC byte may itself be 0x0D).
        const int ready = ::poll(&pfd, 1, pending.isEmpty() ? 20 : 5);
        if (ready > 0 && (pfd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n > 0)
                pending.append(buffer, n);
            continue;
        }
        // Bytes without a closing CR stay pending and are joined by later ones. Two frames sent
        // with no pause between them would count as one.
        if (pending.isEmpty() || !pending.endsWith('\r'))
            continue;
        const QByteArray frame = pending.chopped(1);
        pending.clear();
        {
            // Recorded before the script runs, so frames() already holds a frame when its reply
            // goes out; the lock is released first, as the script may take long.
            std::lock_guard lock(mutex_);
            frames_ << frame;
        }
        if (script_) {
            const Reply reply = script_(frame);
            send(reply);
            if (reply.hang_up) {
                running_ = false;
                // Not hang_up(), which would make this thread join itself.
                close_line();
            }
        }
    }
}

QByteArray PtyPeer::plain_reply(const QByteArray& payload) {
    return QByteArray("\xFF/0") + payload + QByteArray("\x03\r\n", 3);
}

QByteArray PtyPeer::check_reply(int node, const QByteArray& payload) {
    QByteArray line;
    // The node number goes into the low four bits, so node 1 gives 0xF1. The CRC below covers this
    // byte too, so it must be added last, just before the line feed.
    line += char(0xF0 | node);
    line += "/0";
    line += payload;
    line += Kvx208::modbus_crc16(line);
    line += '\n';
    return line;
}
