// The index of a decoded object stream: its pairs read once, and the entry
// length rule shared by the full and the lazy reading.
#include "load/objstm_index.hpp"

#include "doc/scan.hpp"

#include <algorithm>

namespace folvane {

bool objstm_entries(const uint8_t* data, int64_t D, int64_t first, int64_t n,
                    std::vector<objstm_entry>& out) {
    out.clear();
    if (n < 1 || n > objstm_max_objects || first < 0) return false;
    std::vector<int64_t> num(static_cast<size_t>(n)), off(static_cast<size_t>(n));
    int64_t cur = 0;
    for (int64_t k = 0; k < n; k++) {
        num[k] = read_int_adv(data, D, &cur);
        off[k] = read_int_adv(data, D, &cur);
        if (num[k] < 0 || off[k] < 0) return false;
    }
    const int64_t room = D - first; // below 0 when first lies past the data: no entry fits
    int64_t kept_end = 0;           // the furthest end of an entry kept so far
    for (int64_t k = 0; k < n; k++) {
        int64_t length = k + 1 < n ? off[k + 1] - off[k] : room - off[k];
        if (num[k] <= 0 || length < 1 || length > objstm_max_entry) continue;
        // An entry running past the decoded data is cut at its end.
        if (off[k] > room) continue;
        length = std::min(length, room - off[k]);
        // Offsets that go back would let many entries give the same text again.
        if (length < 1 || off[k] < kept_end) continue;
        kept_end = off[k] + length;
        out.push_back(objstm_entry{num[k], first + off[k], length, k});
    }
    return true;
}

} // namespace folvane
