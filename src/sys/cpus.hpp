// The processors a process may use, as the operating system counts them.
#pragma once

namespace folvane {

// The CPUs this process may run on, else the online ones; 0 when unknown.
int available_cpus();

} // namespace folvane
