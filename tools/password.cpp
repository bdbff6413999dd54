// Password input on POSIX: a bounded read of one line from a descriptor, with
// the terminal's echo turned off (and back on) while the user types it.
#include "password.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace folvane_cli {

namespace {

constexpr size_t k_max_password = 4096;

// One line of fd into out, at most k_max_password bytes; false on a read error.
bool read_line(int fd, std::string& out) {
    out.clear();
    char c;
    for (;;) {
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0 || c == '\n') break;
        if (out.size() < k_max_password) out.push_back(c);
    }
    if (!out.empty() && out.back() == '\r') out.pop_back();
    return true;
}

} // namespace

bool read_password_file(const std::string& path, std::string& out, std::string& why) {
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = read_line(fd, out);
    const int cause = errno;
    if (fd != STDIN_FILENO) ::close(fd);
    if (!ok) why = "read error on " + path + ": " + std::strerror(cause);
    return ok;
}

bool prompt_password(std::string& out, std::string& why) {
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = "--password=- needs a terminal to ask on; give --password-file instead";
        return false;
    }
    static const char prompt[] = "Password: ";
    (void)!::write(fd, prompt, sizeof prompt - 1);
    termios was{};
    const bool tty = ::tcgetattr(fd, &was) == 0;
    if (tty) {
        termios quiet = was;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(fd, TCSAFLUSH, &quiet);
    }
    const bool ok = read_line(fd, out);
    if (tty) ::tcsetattr(fd, TCSAFLUSH, &was);
    ::close(fd);
    if (!ok) why = "cannot read the password from the terminal";
    return ok;
}

} // namespace folvane_cli
