#pragma once

#include <optional>

// The serial settings on a terminal device: for a pseudo-terminal, those the
// tool configured on its end, custom baud rates included.
struct LineSettings {
    int baud = 0;
    int bits_per_byte = 10; // start bit, data bits, parity bit, stop bits

    static std::optional<LineSettings> read(int fd);
    // Raw mode, 8 data bits, no parity, one stop bit, `baud` (any rate).
    static bool configure_raw(int fd, int baud);
};
