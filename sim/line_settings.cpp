/*
 * Reads and sets a terminal's line settings through the Linux termios2 ioctls; each call reports a
 * refused ioctl through its return value.
 */
#include "line_settings.h"

// termios2 carries any baud rate; it cannot be mixed with <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace {

int data_bits(const termios2& t) {
    switch (t.c_cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

} // namespace

std::optional<LineSettings> LineSettings::read(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return std::nullopt;
    LineSettings s;
    s.baud = int(t.c_ospeed);
    // 8 data bits without parity and with one stop bit give 1 + 8 + 0 + 1 = 10.
    s.bits_per_byte =
        1 + data_bits(t) + ((t.c_cflag & PARENB) ? 1 : 0) + ((t.c_cflag & CSTOPB) ? 2 : 1);
    return s;
}

bool LineSettings::configure_raw(int fd, int baud) {
    termios2 t{};
    // The current settings are fetched first, so flags not named below keep their state.
    if (::ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_iflag &=
        ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CBAUD has to be cleared before BOTHER goes in; BOTHER makes the kernel take the rate from
    // the two speed fields as a number.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | CSTOPB | CRTSCTS | CBAUD);
    t.c_cflag |= CS8 | CREAD | CLOCAL | BOTHER;
    t.c_ispeed = speed_t(baud);
    t.c_ospeed = speed_t(baud);
    // A blocking read returns as soon as one byte is there, with no timer.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::ioctl(fd, TCSETS2, &t) == 0;
}
