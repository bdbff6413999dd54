// Byte-level scanning primitives: keywords, names, dictionary closes, integers.
// Every search is bounded by an exclusive limit and never allocates.
#include "doc/scan.hpp"

namespace folvane {
int64_t find_kw(const uint8_t*, int64_t, int64_t, const char*) { return -1; }
int kw_at(const uint8_t*, int64_t, int64_t, const char*) { return 0; }
int64_t find_name(const uint8_t*, int64_t, int64_t, int64_t, const char*) { return -1; }
int64_t find_name_top(const uint8_t*, int64_t, int64_t, int64_t, const char*) { return -1; }
int64_t find_dict_close(const uint8_t*, int64_t, int64_t) { return -1; }
int64_t dict_stream_kw(const uint8_t*, int64_t, int64_t) { return -1; }
int64_t parse_int_at(const uint8_t*, int64_t, int64_t*) { return -1; }
int64_t read_int_adv(const uint8_t*, int64_t, int64_t*) { return -1; }
} // namespace folvane
