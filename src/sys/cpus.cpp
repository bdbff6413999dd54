// The processors a process may use on POSIX systems: its affinity mask where
// the system has one (Linux), else the online CPUs.
#include "sys/cpus.hpp"

#include <sched.h>
#include <unistd.h>

namespace folvane {

int available_cpus() {
    long cpus = 0;
#ifdef CPU_COUNT
    cpu_set_t set;
    if (::sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
#endif
    if (cpus < 1) cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    return cpus > 0 ? static_cast<int>(cpus) : 0;
}

} // namespace folvane
