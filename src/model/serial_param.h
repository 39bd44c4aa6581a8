#pragma once

#include <array>

// The baud rates offered to the user, in the order they are listed.
enum class Baudrate : int {
    B110 = 110,
    B300 = 300,
    B600 = 600,
    B1200 = 1200,
    B2400 = 2400,
    B4800 = 4800,
    B9600 = 9600,
    B14400 = 14400,
    B19200 = 19200,
    B38400 = 38400,
    B56000 = 56000,
    B115200 = 115200,
    B128000 = 128000,
    B256000 = 256000,
};

inline constexpr std::array<Baudrate, 14> all_baudrates{
    Baudrate::B110,   Baudrate::B300,    Baudrate::B600,    Baudrate::B1200,   Baudrate::B2400,
    Baudrate::B4800,  Baudrate::B9600,   Baudrate::B14400,  Baudrate::B19200,  Baudrate::B38400,
    Baudrate::B56000, Baudrate::B115200, Baudrate::B128000, Baudrate::B256000,
};
