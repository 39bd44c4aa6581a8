#pragma once

#include "fault_options.h"
#include "frame_splitter.h"
#include "journal_entry.h"
#include "node_setup.h"
#include "node_state.h"
#include "sim_node.h"

#include <QHash>
#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Up to fifteen virtual KVX208 nodes on one serial line: a pseudo-terminal
// whose other end the tool opens (or a real serial device). Serves on a thread
// of its own; every public operation may be called from any thread.
class BusSimulator {
public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        bool form2 = false; // plain replies in the second form, ending in 0xFF
        // Replies as a real node sends them: "0" after "/", then the status
        // character and the value ("` 123"), no echo of the query. With
        // `echo` the status follows "/" and the query's name stands before
        // the value ("?aS 0"), as some firmware does.
        bool echo = false;
        int line_rate = 0;  // pace the line at this baud rate; -1: the line's own; 0: no pacing
        FaultOptions faults;
        QString link_path;      // a symbolic link to the line, for a stable name
        QString device_path;    // serve a real serial device instead of a pseudo-terminal
        int device_baud = 9600; // the rate set on that device
        QString state_file;     // node memories kept across runs
        quint32 seed = 1;       // for the random faults
    };

    BusSimulator();
    explicit BusSimulator(Options options);
    ~BusSimulator();
    BusSimulator(const BusSimulator&) = delete;
    BusSimulator& operator=(const BusSimulator&) = delete;

    // Puts a node on the line (powered on from its stored memory), replacing
    // any node at that address.
    void add_node(const NodeSetup& spec);
    // Opens the line and starts serving; throws SerialError when it cannot.
    void start();
    void stop();

    // The path the tool opens: the pseudo-terminal's, or the device given.
    QString device_path() const;
    bool line_open() const { return line_open_; }
    // Replies, late replies and copies still waiting for their time on the
    // line; a test waits for them instead of for a guessed time.
    bool sends_pending() const { return scheduled_count_ > 0; }
    // How many of those have gone out since the start.
    int scheduled_sends_done() const { return scheduled_sent_; }

    std::optional<NodeSnapshot> snapshot(int address) const;
    // The frames received, oldest first (the last 100000).
    QList<JournalEntry> journal() const;
    void clear_journal();
    // Called on the serving thread for every frame, after it is journaled.
    void set_journal_callback(std::function<void(const JournalEntry&)> callback);

    void set_limit_inputs(int address, quint32 bits);
    void set_limit5_flag(int address, bool on);
    void set_faults(const FaultOptions& faults);
    // Closes the line now, as if the cable were pulled.
    void vanish();

private:
    void serve();
    void handle(const FrameSplitter::Frame& frame);
    void record(const JournalEntry& entry);
    bool wait_until(Clock::time_point when);
    void send(const QByteArray& bytes, int bits_per_byte, int rate);
    bool write_some(const char* data, qsizetype size, qsizetype& written);
    void close_line();
    void babble();
    void schedule(Clock::time_point at, const QByteArray& bytes, int bits_per_byte, int rate);
    void send_due();
    int ms_to_next_send() const;
    bool roll(double probability);
    QByteArray junk(int min_length, int max_length);
    int quiet_gap_ms() const;

    Options options_;
    mutable std::mutex mutex_;
    std::map<int, std::unique_ptr<SimNode>> nodes_;
    QHash<int, NodeMemory> memories_;
    QList<JournalEntry> journal_;
    std::function<void(const JournalEntry&)> callback_;
    FaultOptions faults_;

    int line_fd_ = -1;
    int slave_fd_ = -1; // held open so the line outlives the tool's port
    int wake_fd_ = -1;
    QString device_path_;
    bool link_made_ = false;
    std::thread thread_;
    std::atomic_bool running_{false};
    std::atomic_bool vanish_requested_{false};
    std::atomic_bool line_open_{false};
    std::atomic_int scheduled_count_{0};
    std::atomic_int scheduled_sent_{0};
    Clock::time_point started_;
    int frame_count_ = 0;
    int last_baud_ = 9600;
    bool babbling_ = false;
    Clock::time_point babble_start_;
    qint64 babble_sent_ = 0;
    int babble_rate_ = 9600;
    int babble_bits_ = 10;

    // Replies sent later (late ones, doubled ones), while other frames are served.
    struct Scheduled {
        Clock::time_point at;
        QByteArray bytes;
        int bits_per_byte = 10;
        int rate = 0;
    };
    std::vector<Scheduled> scheduled_;
    QRandomGenerator random_;
};
