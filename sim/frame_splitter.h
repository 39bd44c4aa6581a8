#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>

// Cuts the byte stream from the tool into frames. A frame starts at "/" and
// ends with a carriage return; in check mode the two CRC bytes stand before
// that carriage return and may themselves be 0x0D, so a carriage return ends
// a frame only when the bytes before it are a plain ASCII frame or end in the
// right CRC of what precedes them. Where the next bytes could still turn a
// plain reading into a CRC-protected one, the splitter waits for them until
// the line has been quiet for a while.
class FrameSplitter {
public:
    using Clock = std::chrono::steady_clock;
    enum class Kind { plain, checked, garbled };

    struct Frame {
        QByteArray bytes; // as received, without the closing carriage return
        QByteArray text;  // the frame text, without CRC
        Kind kind = Kind::plain;
        Clock::time_point first_byte;
    };

    void feed(const QByteArray& bytes, Clock::time_point now);
    // The next complete frame. With `quiet` (no byte arrived for a while)
    // pending bytes that end in a carriage return close as a frame even if
    // they fit no reading, and bytes without one are dropped as stray.
    std::optional<Frame> take(bool quiet);
    // Bytes that stood outside any frame since the last call.
    QByteArray take_stray();
    bool pending() const { return !buffer_.isEmpty(); }

    static bool is_plain_text(const QByteArray& text);
    static bool has_right_crc(const QByteArray& bytes);

private:
    Frame cut(qsizetype length, qsizetype consumed, Kind kind);

    QByteArray buffer_;
    QByteArray stray_;
    Clock::time_point first_byte_;
};
