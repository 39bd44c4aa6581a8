/*
 * Plays the nodes of a serial bus on a pseudo-terminal or a real device. One thread polls the
 * line, has the bytes cut into frames, asks the addressed node for its answer, bends that answer
 * by the configured faults and writes it at the pace of the line. Nodes, memories, journal,
 * callback and faults are shared with callers under mutex_; the queue of delayed replies and the
 * babbling state belong to the serving thread alone. Callers reach that thread through atomic
 * flags and an eventfd that cuts its waits short.
 */
#include "bus_simulator.h"

#include "line_settings.h"
#include "reply_encoder.h"
#include "state_store.h"

#include "services/errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Clock = BusSimulator::Clock;

// At this size record() drops the oldest entry for each new one, which bounds the memory of a long
// run.
constexpr qsizetype max_journal_entries = 100000;

// Time the line needs for that many bytes: 6 bytes of 10 bits at 9600 baud take 6.25 ms. The rate
// must not be zero, so callers test it first. handle() asks for one byte more than the frame
// holds, to count the carriage return cut from it.
Clock::duration byte_time(qsizetype bytes, int bits_per_byte, int rate) {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(bytes) * bits_per_byte / rate));
}

// Reads errno, so it must run before any other call that could change it.
QString system_error(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

BusSimulator::BusSimulator() : BusSimulator(Options()) {}

BusSimulator::BusSimulator(Options options)
    : options_(std::move(options)), faults_(options_.faults), random_(options_.seed) {
    // Loaded before a node can be added, because add_node() looks up the memory a node powers on
    // with here.
    if (!options_.state_file.isEmpty())
        memories_ = StateStore::load(options_.state_file);
}

// The thread must be joined before its member is destroyed: destroying a joinable std::thread
// terminates the program.
BusSimulator::~BusSimulator() {
    stop();
}

void BusSimulator::add_node(const NodeSetup& spec) {
    std::lock_guard lock(mutex_);
    // An address without a stored memory gets a default one. The lock keeps handle() from using a
    // node while it is replaced.
    nodes_[spec.address] =
        std::make_unique<SimNode>(spec, memories_.value(spec.address), Clock::now());
}

QString BusSimulator::device_path() const {
    return device_path_;
}

// Opens the line, makes the link, then starts the thread. Each failure after the line is open
// closes it again before throwing. While running_ is set a further call does nothing, and only
// stop() clears it.
void BusSimulator::start() {
    if (running_)
        return;
    if (!options_.device_path.isEmpty()) {
        const QByteArray path = QFile::encodeName(options_.device_path);
        // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK keeps a
        // read or write from holding up the serving thread.
        line_fd_ = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (line_fd_ < 0)
            throw SerialError(system_error("could not open the device"));
        if (!LineSettings::configure_raw(line_fd_, options_.device_baud)) {
            // The message is built before the close, which could overwrite errno.
            const QString why = system_error("could not configure the device");
            ::close(line_fd_);
            line_fd_ = -1;
            throw SerialError(why);
        }
        device_path_ = options_.device_path;
        last_baud_ = options_.device_baud;
    } else {
        char name[256] = {};
        if (::openpty(&line_fd_, &slave_fd_, name, nullptr, nullptr) != 0)
            throw SerialError(system_error("could not open a pseudo-terminal"));
        // Raw mode turns off echo, line buffering and the translation of carriage returns, any of
        // which would change the frames or send them back to the tool.
        termios raw{};
        ::tcgetattr(slave_fd_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave_fd_, TCSANOW, &raw);
        ::fcntl(line_fd_, F_SETFL, ::fcntl(line_fd_, F_GETFL) | O_NONBLOCK);
        device_path_ = QString::fromLocal8Bit(name);
    }
    line_open_ = true;
    if (!options_.link_path.isEmpty()) {
        // A link left at this path is replaced, but a real file is refused. The link test comes
        // first because exists() follows links and reports false for one whose target is gone.
        const QFileInfo link(options_.link_path);
        if (link.isSymLink())
            QFile::remove(options_.link_path);
        else if (link.exists()) {
            close_line();
            throw SerialError(
                QStringLiteral("%1 exists and is not a symbolic link").arg(options_.link_path));
        }
        if (!QFile::link(device_path_, options_.link_path)) {
            close_line();
            throw SerialError(QStringLiteral("could not make the link %1").arg(options_.link_path));
        }
        // Lets stop() remove only a link that this object made.
        link_made_ = true;
    }
    // The eventfd and running_ must be set before the thread starts: serve() polls the one and
    // loops on the other.
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK);
    started_ = Clock::now();
    running_ = true;
    thread_ = std::thread([this] { serve(); });
}

// The order matters: clear the flag, wake the thread, join it, and only then close the
// descriptors. Closing them earlier would leave the thread polling numbers the system may already
// have given to another file. A repeated call finds nothing left to release.
void BusSimulator::stop() {
    running_ = false;
    if (wake_fd_ >= 0) {
        const quint64 one = 1;
        // Fails only with the counter full: the thread wakes anyway.
        [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    }
    if (thread_.joinable())
        thread_.join();
    close_line();
    if (wake_fd_ >= 0) {
        ::close(wake_fd_);
        wake_fd_ = -1;
    }
    if (link_made_) {
        QFile::remove(options_.link_path);
        link_made_ = false;
    }
}

// Only sets a flag and wakes the thread. serve() closes the line itself, so no descriptor is
// closed under a running poll or write.
void BusSimulator::vanish() {
    vanish_requested_ = true;
    if (wake_fd_ >= 0) {
        const quint64 one = 1;
        // Fails only with the counter full: the thread wakes anyway.
        [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    }
}

// Descriptors go back to -1 once closed, so several paths may call this in turn, and the serving
// loop takes -1 as its sign to end.
void BusSimulator::close_line() {
    if (line_fd_ >= 0) {
        ::close(line_fd_);
        line_fd_ = -1;
    }
    if (slave_fd_ >= 0) {
        ::close(slave_fd_);
        slave_fd_ = -1;
    }
    line_open_ = false;
}

// The node is read under the lock and for the present moment; an address without a node gives
// nullopt.
std::optional<NodeSnapshot> BusSimulator::snapshot(int address) const {
    std::lock_guard lock(mutex_);
    const auto it = nodes_.find(address);
    if (it == nodes_.end())
        return std::nullopt;
    return it->second->snapshot(Clock::now());
}

QList<JournalEntry> BusSimulator::journal() const {
    std::lock_guard lock(mutex_);
    return journal_;
}

void BusSimulator::clear_journal() {
    std::lock_guard lock(mutex_);
    journal_.clear();
}

// record() calls a copy of the callback outside the lock, so the old one may still be running, or
// about to run, when this returns.
void BusSimulator::set_journal_callback(std::function<void(const JournalEntry&)> callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

void BusSimulator::set_limit_inputs(int address, quint32 bits) {
    std::lock_guard lock(mutex_);
    if (const auto it = nodes_.find(address); it != nodes_.end())
        it->second->set_limit_inputs(bits);
}

void BusSimulator::set_limit5_flag(int address, bool on) {
    std::lock_guard lock(mutex_);
    if (const auto it = nodes_.find(address); it != nodes_.end())
        it->second->set_limit5_flag(on);
}

void BusSimulator::set_faults(const FaultOptions& faults) {
    std::lock_guard lock(mutex_);
    faults_ = faults;
}

int BusSimulator::quiet_gap_ms() const {
    // Three character times, so a frame trickling in over a slow cable is not cut.
    // A USB adapter hands bytes over in bursts up to its latency timer apart
    // (16 ms on common ones); a pseudo-terminal passes each write whole, and a
    // long wait there would only delay plain frames whose CRC could end in 0x0D.
    const int rate = std::max(last_baud_, 1);
    // At 9600 baud three characters of 11 bits give 3 + 1 = 4 ms, which stands on a
    // pseudo-terminal but is raised to 20 ms on a device. At 300 baud the result is 111 ms on
    // both.
    const int floor_ms = options_.device_path.isEmpty() ? 2 : 20;
    return std::max(floor_ms, int(3 * 11 * 1000 / rate) + 1);
}

// Each pass sends what is due, waits for bytes or a wake-up, feeds the splitter and handles every
// complete frame. Replies are sent from this same thread, so a paced reply delays the reading of
// the next frame.
void BusSimulator::serve() {
    // Paced replies wait for sub-millisecond instants; the default 50 us of
    // timer slack would add to every exchange.
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    FrameSplitter splitter;
    Clock::time_point last_byte = Clock::now();
    while (running_) {
        if (vanish_requested_) {
            JournalEntry e;
            e.time_us =
                std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started_)
                    .count();
            e.note = QStringLiteral("line closed");
            record(e);
            close_line();
            return;
        }
        send_due();
        if (line_fd_ < 0)
            return;
        pollfd fds[2] = {{line_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
        // The shortest applicable wait wins: the quiet gap while a frame is incomplete, 2 ms to
        // keep babble flowing, otherwise 500 ms. A held reply due in 30 ms cuts an idle wait to
        // 30.
        const int timeout = std::min(splitter.pending() ? quiet_gap_ms()
                                     : babbling_        ? 2
                                                        : 500,
                                     ms_to_next_send());
        // After EINTR revents is still zero from the initialiser, so the pass goes on as if
        // nothing had arrived.
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN) {
            // Reading resets the counter; left set, it would make every later poll return at once.
            quint64 count = 0;
            [[maybe_unused]] const ssize_t taken = ::read(wake_fd_, &count, sizeof count);
        }
        const Clock::time_point now = Clock::now();
        if (fds[0].revents & POLLIN) {
            char buffer[4096];
            const ssize_t n = ::read(line_fd_, buffer, sizeof buffer);
            if (n > 0) {
                splitter.feed(QByteArray(buffer, n), now);
                last_byte = now;
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                close_line();
                return;
            }
        } else if (fds[0].revents & (POLLERR | POLLNVAL)) {
            close_line();
            return;
        }
        // Silence settles what the splitter cannot: whether a carriage return ended a plain frame
        // or is part of a CRC still arriving.
        const bool quiet = now - last_byte >= std::chrono::milliseconds(quiet_gap_ms());
        // One read may bring several frames. Stray bytes are journaled even when no frame follows
        // them, and handle() may close the line, hence the test on each round.
        while (running_ && line_fd_ >= 0) {
            const std::optional<FrameSplitter::Frame> frame = splitter.take(quiet);
            if (const QByteArray stray = splitter.take_stray(); !stray.isEmpty()) {
                JournalEntry e;
                e.time_us =
                    std::chrono::duration_cast<std::chrono::microseconds>(now - started_).count();
                e.bytes = stray;
                e.note = QStringLiteral("bytes outside a frame");
                record(e);
            }
            if (!frame)
                break;
            handle(*frame);
        }
        if (line_fd_ < 0)
            return;
        if (babbling_)
            babble();
    }
}

// Probabilities of 0 and 1 are settled without drawing a number, so such faults leave the seeded
// random sequence where it was.
bool BusSimulator::roll(double probability) {
    if (probability <= 0)
        return false;
    if (probability >= 1)
        return true;
    return random_.generateDouble() < probability;
}

QByteArray BusSimulator::junk(int min_length, int max_length) {
    // Never a line feed, a "/" or a byte that could pass for a reply header.
    QByteArray bytes;
    // Both bounds are included: junk(1, 4) gives 1 to 4 bytes. Values run from 0 to 0xEF, and a
    // rejected byte is drawn again, so the length still holds.
    const int length = min_length + int(random_.bounded(max_length - min_length + 1));
    while (bytes.size() < length) {
        const auto b = quint8(random_.bounded(0xF0));
        if (b != '\n' && b != '/')
            bytes += char(b);
    }
    return bytes;
}

void BusSimulator::record(const JournalEntry& entry) {
    // The callback is copied under the lock and called after it is released. Called inside, it
    // would deadlock as soon as it used journal() or another function that takes the mutex.
    std::function<void(const JournalEntry&)> callback;
    {
        std::lock_guard lock(mutex_);
        // A long run keeps only the recent past.
        if (journal_.size() >= max_journal_entries)
            journal_.removeFirst();
        journal_ << entry;
        callback = callback_;
    }
    if (callback)
        callback(entry);
}

// Finds the addressed node, takes its answer, applies the faults and sends or schedules the
// result. The frame is journaled before its reply goes out, so a tool that has the reply can
// already find the entry.
void BusSimulator::handle(const FrameSplitter::Frame& frame) {
    ++frame_count_;
    const Clock::time_point now = Clock::now();
    JournalEntry e;
    e.time_us = std::chrono::duration_cast<std::chrono::microseconds>(now - started_).count();
    e.bytes = frame.bytes;
    e.text = frame.text;
    e.crc = frame.kind == FrameSplitter::Kind::plain     ? JournalEntry::Crc::none
            : frame.kind == FrameSplitter::Kind::checked ? JournalEntry::Crc::right
                                                         : JournalEntry::Crc::wrong;
    // The address is one character from '0' to '?', giving 0 to 15: "/:" is node 10.
    if (frame.text.size() >= 2 && frame.text[0] == '/' && frame.text[1] >= '0' &&
        frame.text[1] <= '?')
        e.node = frame.text[1] - '0';

    // One copy serves the whole frame, so a set_faults() call meanwhile cannot mix old and new
    // settings.
    FaultOptions faults;
    {
        std::lock_guard lock(mutex_);
        faults = faults_;
    }
    if (faults.vanish_at > 0 && frame_count_ == faults.vanish_at) {
        e.note = QStringLiteral("line closed");
        record(e);
        close_line();
        return;
    }
    // A frame to another node silences the babbler.
    if (e.node != faults.babble_node)
        babbling_ = false;

    // On a pseudo-terminal the settings are read anew for each frame, since the tool may change
    // its port's rate at any time. A real device keeps the rate it was opened with.
    LineSettings line;
    if (slave_fd_ >= 0) {
        if (const std::optional<LineSettings> read = LineSettings::read(slave_fd_))
            line = *read;
    } else {
        line.baud = options_.device_baud;
    }
    // Kept for quiet_gap_ms(); a rate of zero or less leaves the last good one in place.
    last_baud_ = line.baud > 0 ? line.baud : last_baud_;
    e.line_baud = line.baud;

    {
        // Held while the node works and its memory is saved, so public calls that need the mutex
        // wait until the answer is complete.
        std::lock_guard lock(mutex_);
        const auto it = e.node >= 1 ? nodes_.find(e.node) : nodes_.end();
        SimNode* node = it == nodes_.end() ? nullptr : it->second.get();
        if (!node) {
            e.note = e.node == 0 ? QStringLiteral("address 0") : QStringLiteral("no node");
        } else if (node->baud() != line.baud) {
            e.note = QStringLiteral("node listens at %1 baud").arg(node->baud());
        } else if (node->spec().checked && frame.kind != FrameSplitter::Kind::checked) {
            e.note = QStringLiteral("no right CRC");
        } else if (!node->spec().checked && frame.kind != FrameSplitter::Kind::plain) {
            e.note = QStringLiteral("not a plain frame");
        } else {
            SimNode::Answer answer;
            // 0x60 | 5 is the character 'e'. The node is not asked, so its state stays as it was
            // and the payload is empty.
            if (faults.not_ready)
                answer.status = quint8(0x60 | 5);
            else
                answer = node->handle(frame.text.mid(2), now);
            quint8 lead = answer.status;
            QByteArray payload = answer.payload;
            // Status 'e' with an empty payload becomes lead '0' and payload "e"; the space and the
            // value are added only when the node returned a payload.
            if (!options_.echo) {
                lead = '0';
                payload = QByteArray(1, char(answer.status));
                if (!answer.payload.isEmpty())
                    payload += ' ' + answer.value;
            }
            // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 cannot continue one. The bytes join
            // the payload before it is encoded.
            if (faults.bad_utf8_node == e.node)
                payload += "\xC3\x28";
            e.answered = true;
            e.reply = node->spec().checked
                          ? ReplyEncoder::checked(e.node, lead, payload)
                          : ReplyEncoder::plain(lead, payload, options_.form2);
            if (node->take_memory_written() && !options_.state_file.isEmpty()) {
                // The whole table is saved, so memories loaded for addresses not on the line stay
                // in the file. A failed save is only reported, and the reply still goes out.
                memories_.insert(e.node, node->memory());
                try {
                    StateStore::save(options_.state_file, memories_);
                } catch (const std::exception& error) {
                    std::fprintf(stderr, "kvx208-sim: %s\n", error.what());
                }
            }
        }
    }
    if (!e.answered) {
        record(e);
        return;
    }

    // Faults work on this copy; the journal keeps the reply as it was encoded.
    QByteArray line_bytes = e.reply;
    int delay_ms = faults.latency_ms;
    QStringList applied;
    bool send_noise = false;
    const int rate = options_.line_rate < 0 ? line.baud : options_.line_rate;
    if (faults.babble_node == e.node) {
        // Only the first frame starts the clock and the count. Further frames to the same node let
        // the babble run on.
        if (!babbling_) {
            babbling_ = true;
            babble_start_ = now;
            babble_sent_ = 0;
            // Babble needs a rate even when replies are not paced, so it falls back to the port's
            // own, at least 1.
            babble_rate_ = rate > 0 ? rate : std::max(line.baud, 1);
            babble_bits_ = line.bits_per_byte;
        }
        applied << QStringLiteral("babbling");
    } else if (roll(faults.drop)) {
        applied << QStringLiteral("dropped");
    } else {
        if (faults.late_ms > 0 && (faults.late_node == 0 || faults.late_node == e.node) &&
            roll(faults.fault_rate)) {
            delay_ms += faults.late_ms;
            applied << QStringLiteral("late");
        }
        if (faults.stray && roll(faults.fault_rate)) {
            line_bytes.prepend(junk(1, 4));
            applied << QStringLiteral("stray");
        }
        if (faults.truncate && roll(faults.fault_rate)) {
            // A 20-byte reply is cut to 10 and a 5-byte one to 3. Stray bytes put in front count
            // towards the length.
            line_bytes.truncate(std::max<qsizetype>(3, line_bytes.size() / 2));
            applied << QStringLiteral("truncated");
        }
        if (faults.noise && roll(faults.fault_rate)) {
            // Only noted here: the junk is appended after the entry is recorded, and so is never
            // cut by the truncation.
            send_noise = true;
            applied << QStringLiteral("noise");
        }
        if (faults.twice_node == e.node)
            applied << QStringLiteral("twice");
    }
    e.note = applied.join(u',');
    record(e);
    if (babbling_ || applied.contains(QStringLiteral("dropped")))
        return;

    // The reply starts once the frame has left the wire.
    if (rate > 0 &&
        !wait_until(frame.first_byte + byte_time(frame.bytes.size() + 1, line.bits_per_byte, rate)))
        return;
    if (send_noise)
        line_bytes += junk(1, 8);
    // The moment the reply ends on the line, from which the delay of the second copy is counted.
    Clock::time_point copy_at;
    if (delay_ms > 0) {
        // Held back without holding up the other nodes.
        const Clock::time_point at = Clock::now() + std::chrono::milliseconds(delay_ms);
        schedule(at, line_bytes, line.bits_per_byte, rate);
        // The late reply has not been sent yet, so its end is worked out from its length and the
        // rate.
        copy_at = at + (rate > 0 ? byte_time(line_bytes.size(), line.bits_per_byte, rate)
                                 : Clock::duration::zero());
    } else {
        send(line_bytes, line.bits_per_byte, rate);
        // send() returns once the bytes are written or given up, so the present time serves as the
        // end.
        copy_at = Clock::now();
    }
    if (faults.twice_node == e.node)
        schedule(copy_at + std::chrono::milliseconds(faults.twice_ms), line_bytes,
                 line.bits_per_byte, rate);
}

void BusSimulator::schedule(Clock::time_point at, const QByteArray& bytes, int bits_per_byte,
                            int rate) {
    scheduled_.push_back({at, bytes, bits_per_byte, rate});
    // The atomic count mirrors the queue for sends_pending(), which other threads call and which
    // must not touch the vector.
    scheduled_count_ = int(scheduled_.size());
}

int BusSimulator::ms_to_next_send() const {
    if (scheduled_.empty())
        return 500;
    Clock::time_point next = scheduled_.front().at;
    for (const Scheduled& s : scheduled_)
        next = std::min(next, s.at);
    // Rounded up, so that poll does not wake just short of the instant and spin on zero time-outs:
    // 1.2 ms left gives 2. An overdue send gives 0.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    return int(std::clamp<qint64>(left.count(), 0, 500));
}

// The queue is not sorted, so the earliest entry is searched for each time, until none is due.
void BusSimulator::send_due() {
    while (!scheduled_.empty() && line_fd_ >= 0) {
        const auto first =
            std::min_element(scheduled_.begin(), scheduled_.end(),
                             [](const Scheduled& a, const Scheduled& b) { return a.at < b.at; });
        if (first->at > Clock::now())
            return;
        // Copied because the erase invalidates the iterator.
        const Scheduled due = *first;
        scheduled_.erase(first);
        send(due.bytes, due.bits_per_byte, due.rate);
        // Lowered only after send() returns, so sends_pending() stays true while the bytes are
        // still going out.
        scheduled_count_ = int(scheduled_.size());
        ++scheduled_sent_;
    }
}

// Returns false when stop() or vanish() cuts the wait short, and the caller then abandons its
// reply. Both set their flag before writing to the eventfd, so the loop test sees it once ppoll
// returns.
bool BusSimulator::wait_until(Clock::time_point when) {
    // A timed sleep wakes some tens of microseconds late, which pacing would
    // add to every exchange: sleep to just before the instant, spin the rest.
    constexpr auto spin = std::chrono::microseconds(100);
    while (running_ && !vanish_requested_) {
        const Clock::duration left = when - Clock::now();
        if (left <= Clock::duration::zero())
            return true;
        if (left <= spin)
            continue;
        // With 5 ms left it sleeps 4.9 and spins through the rest.
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left - spin).count();
        timespec ts{time_t(ns / 1000000000), long(ns % 1000000000)};
        pollfd fd{wake_fd_, POLLIN, 0};
        ::ppoll(&fd, 1, &ts, nullptr);
    }
    return false;
}

// True means the caller may go on, not that bytes were written: after a wait for room the count is
// unchanged and the caller tries again.
bool BusSimulator::write_some(const char* data, qsizetype size, qsizetype& written) {
    const ssize_t n = ::write(line_fd_, data, size_t(size));
    if (n > 0) {
        written += n;
        return true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        // Nobody reads the line: wait a little for room, then give up.
        pollfd fd{line_fd_, POLLOUT, 0};
        return ::poll(&fd, 1, 200) > 0;
    }
    return false;
}

// Writes the bytes no faster than the rate allows, or at once when it is 0. The remainder is
// dropped if the wait is cut short or the line takes no more.
void BusSimulator::send(const QByteArray& bytes, int bits_per_byte, int rate) {
    if (line_fd_ < 0)
        return;
    qsizetype written = 0;
    const Clock::time_point start = Clock::now();
    const Clock::time_point last_byte =
        rate > 0 ? start + byte_time(bytes.size(), bits_per_byte, rate) : start;
    Clock::time_point last_write = start;
    while (written < bytes.size()) {
        qsizetype due = bytes.size();
        if (rate > 0) {
            // Hand each byte over only once the line has carried all of its bits.
            const Clock::time_point now = Clock::now();
            const double elapsed = std::chrono::duration<double>(now - start).count();
            // At 9600 baud and 10 bits, 5 ms carry 4.8 bytes, so 4 are due.
            due = std::min<qsizetype>(bytes.size(), qsizetype(elapsed * rate / bits_per_byte));
            if (due <= written) {
                // Bytes less than a millisecond apart go over together, as a
                // USB adapter hands them on; the last one exactly on time.
                const Clock::time_point next = std::min(
                    last_byte, std::max(start + byte_time(written + 1, bits_per_byte, rate),
                                        last_write + std::chrono::milliseconds(1)));
                // At 115200 baud a byte takes about 87 us, so the 1 ms step hands over some 11 at
                // a time.
                if (!wait_until(next))
                    return;
                // The clock is read again, since the wait may have ended late and more bytes be
                // due.
                continue;
            }
            last_write = now;
        }
        if (!write_some(bytes.constData() + written, due - written, written))
            return;
    }
}

void BusSimulator::babble() {
    // A node stuck sending: bytes and more bytes at the line rate, never a
    // line feed. What nobody reads in time is lost, as on a real line.
    static const QByteArray chatter("KVX208 ~ chatter ~ ");
    const double elapsed = std::chrono::duration<double>(Clock::now() - babble_start_).count();
    // At 9600 baud and 10 bits, 240 bytes are due after 0.25 s; with 238 already counted, 2 are
    // written now.
    const qint64 due = qint64(elapsed * babble_rate_ / babble_bits_) - babble_sent_;
    if (due <= 0)
        return;
    QByteArray bytes;
    for (qint64 i = 0; i < due; ++i)
        bytes += chatter[(babble_sent_ + i) % chatter.size()];
    // Counted whether or not the write succeeds, so lost bytes are not sent again later.
    babble_sent_ += due;
    if (::write(line_fd_, bytes.constData(), size_t(bytes.size())) < 0 && errno != EAGAIN)
        return;
}
