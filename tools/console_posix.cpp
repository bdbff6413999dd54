// What the command asks of a POSIX system: argv, SIGXFSZ ignored, SIGBUS for
// mapped inputs, isatty and TIOCGWINSZ, sysconf, RLIMIT_NOFILE and a descriptor
// duplicated high.
#include "console.hpp"

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace folvane_cli {

std::vector<std::string> utf8_arguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void prepare_streams() {
    // A file-size limit fails the write (EFBIG, reported) instead of killing
    // the command in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
}

namespace {

bool (*g_fault)(const void*) = nullptr;

// A fault on a mapped input's page past its file's new end is made readable and
// the access resumes; any other ends the process with SIGBUS, as before.
void on_bus_error(int sig, siginfo_t* info, void*) {
    if (g_fault && info && g_fault(info->si_addr)) return;
    std::signal(sig, SIG_DFL);
    raise(sig);
}

} // namespace

bool guard_mapped_inputs(bool (*fault)(const void* addr)) {
    g_fault = fault;
    struct sigaction sa {};
    sa.sa_sigaction = on_bus_error;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    return sigaction(SIGBUS, &sa, nullptr) == 0;
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO);
}

size_t terminal_width() {
    winsize ws{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return 80;
}

unsigned online_cpus() {
    const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? static_cast<unsigned>(cpus) : 1u;
}

size_t descriptor_limit() {
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
        return static_cast<size_t>(lim.rlim_cur);
    return 0;
}

void reserve_descriptors(size_t count) {
    // Grown later, with the workers running, the kernel makes each growth
    // wait for all CPUs (an RCU grace period, milliseconds).
    const int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, static_cast<int>(count));
    if (fd >= 0) close(fd);
}

} // namespace folvane_cli
