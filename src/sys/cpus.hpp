// The processors a process may use, as the operating system counts them:
// what sets the threads of one call.
#pragma once

namespace folvane {

// The CPUs this process may run on, else the online ones; 0 when unknown.
int available_cpus();

} // namespace folvane
