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
    bool ascending = true;
    for (int64_t k = 0; k < n; k++) {
        int64_t length = k + 1 < n ? off[k + 1] - off[k] : room - off[k];
        if (num[k] <= 0 || length < 1 || length > objstm_max_entry) continue;
        // An entry running past the decoded data is cut at its end.
        if (off[k] > room) continue;
        length = std::min(length, room - off[k]);
        if (length < 1) continue;
        if (!out.empty() && first + off[k] < out.back().start + out.back().length)
            ascending = false;
        out.push_back(objstm_entry{num[k], first + off[k], length, k});
    }
    if (ascending) return true;
    // Offsets that go back make entries overlap, and many entries could then give
    // the same text again and again. Each entry's text ends where the next one in
    // the data begins, as it does for a reader that reads each object where it
    // starts; of entries that begin at one place only the last is kept.
    std::vector<size_t> by_start(out.size());
    for (size_t i = 0; i < out.size(); i++) by_start[i] = i;
    std::sort(by_start.begin(), by_start.end(), [&](size_t a, size_t b) {
        return out[a].start != out[b].start ? out[a].start < out[b].start : a < b;
    });
    std::vector<uint8_t> dropped(out.size(), 0);
    for (size_t j = 0; j + 1 < by_start.size(); j++) {
        objstm_entry& e = out[by_start[j]];
        const objstm_entry& next = out[by_start[j + 1]];
        if (next.start == e.start)
            dropped[by_start[j]] = 1;
        else
            e.length = std::min(e.length, next.start - e.start);
    }
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); i++)
        if (!dropped[i]) out[kept++] = out[i];
    out.resize(kept);
    return true;
}

} // namespace folvane
