// The cause of a failed Windows call: the C error closest to it, and Windows'
// own text for it kept as the failure's reason.
#pragma once

namespace folvane {

// Sets errno to the C error closest to the Windows error code and records
// Windows' text for it (see reason_of); the errno value.
int win_failure(unsigned long code);

// win_failure of GetLastError().
int last_win_failure();

} // namespace folvane
