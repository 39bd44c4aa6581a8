/*
 * Collects raw bytes and cuts them into frames that start with "/" and end with a carriage return,
 * sorted into plain, checked and garbled. The caller feeds bytes, then calls take() until it
 * returns nothing, collecting stray bytes as it goes. A CRC byte may itself be 0x0D, so take()
 * holds an ambiguous ending back until more bytes come or the line is quiet.
 */
#include "frame_splitter.h"

#include "services/kvx208.h"

void FrameSplitter::feed(const QByteArray& bytes, Clock::time_point now) {
    if (bytes.isEmpty())
        return;
    // Set only when the buffer was empty, so a frame arriving in pieces keeps the time of its
    // first piece.
    if (buffer_.isEmpty())
        first_byte_ = now;
    buffer_ += bytes;
}

QByteArray FrameSplitter::take_stray() {
    return std::exchange(stray_, QByteArray());
}

bool FrameSplitter::is_plain_text(const QByteArray& text) {
    if (text.size() < 2 || text[0] != '/')
        return false;
    for (const char ch : text) {
        if (ch < 0x20 || ch > 0x7E)
            return false;
    }
    return true;
}

bool FrameSplitter::has_right_crc(const QByteArray& bytes) {
    // Four bytes are the least: two of text and two of CRC.
    return bytes.size() >= 4 && is_plain_text(bytes.chopped(2)) &&
           Kvx208::modbus_crc16(bytes.chopped(2)) == bytes.right(2);
}

// `length` leaves out the closing carriage return, `consumed` includes it.
FrameSplitter::Frame FrameSplitter::cut(qsizetype length, qsizetype consumed, Kind kind) {
    Frame f;
    f.bytes = buffer_.left(length);
    f.text = kind == Kind::checked ? f.bytes.chopped(2) : f.bytes;
    f.kind = kind;
    f.first_byte = first_byte_;
    buffer_.remove(0, consumed);
    return f;
}

std::optional<FrameSplitter::Frame> FrameSplitter::take(bool quiet) {
    const qsizetype start = buffer_.indexOf('/');
    if (start != 0) {
        const qsizetype drop = start < 0 ? buffer_.size() : start;
        stray_ += buffer_.left(drop);
        buffer_.remove(0, drop);
    }
    if (buffer_.isEmpty())
        return std::nullopt;

    const QByteArray cr(1, '\r');
    for (qsizetype k = buffer_.indexOf('\r'); k >= 0; k = buffer_.indexOf('\r', k + 1)) {
        const QByteArray candidate = buffer_.left(k);
        if (has_right_crc(candidate))
            return cut(k, k + 1, Kind::checked);
        if (!is_plain_text(candidate))
            continue;
        // This carriage return may be the low CRC byte of a longer frame...
        const QByteArray crc = Kvx208::modbus_crc16(candidate);
        // Here the buffer reads text, 0x0D, high byte, 0x0D, and k stands on the first 0x0D.
        if (crc[0] == '\r') {
            if (k + 2 < buffer_.size()) {
                if (buffer_[k + 1] == crc[1] && buffer_[k + 2] == '\r')
                    return cut(k + 2, k + 3, Kind::checked);
            } else if (!quiet) {
                return std::nullopt;
            }
        }
        // ...or its high byte, the low one being the last character.
        if (candidate.size() >= 3 &&
            Kvx208::modbus_crc16(candidate.chopped(1)) == candidate.right(1) + cr) {
            if (k + 1 < buffer_.size()) {
                if (buffer_[k + 1] == '\r')
                    return cut(k + 1, k + 2, Kind::checked);
            } else if (!quiet) {
                return std::nullopt;
            }
        }
        return cut(k, k + 1, Kind::plain);
    }
    if (!quiet)
        return std::nullopt;
    const qsizetype last = buffer_.lastIndexOf('\r');
    if (last < 0) {
        stray_ += buffer_;
        buffer_.clear();
        return std::nullopt;
    }
    // Nothing matched before the line went quiet: all up to the last carriage return is one
    // garbled frame, and what follows stays buffered.
    return cut(last, last + 1, Kind::garbled);
}
