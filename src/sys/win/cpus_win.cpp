// The processors a process may use on Windows: the CPUs of its affinity mask,
// else the active processors of every group.
#include "sys/cpus.hpp"

#include <bit>
#include <cstdint>
#include <windows.h>

namespace folvane {

int available_cpus() {
    DWORD_PTR mine = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &mine, &system) && mine)
        return std::popcount(static_cast<uint64_t>(mine));
    const DWORD n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return n > 0 ? static_cast<int>(n) : 0;
}

} // namespace folvane
