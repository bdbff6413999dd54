// The walk over the cross-reference chain that its two readings share: the last
// startxref, then section after section as each one names the next, with one
// handling of offsets outside the file, white space, loops and limits.
#pragma once

#include "load/source.hpp"

#include <cstdint>
#include <functional>

namespace folvane {

// Numbers of more digits would not fit in 64 bits.
inline constexpr int64_t k_max_digits = 18;

// How the walk reads the bytes that decide where a section starts; the two readings
// of the chain read them differently, and each keeps its own way, except for the last
// startxref, which both take as a token (no regular byte touches it), so that they
// start from the same place. The trailer walk reads words, as its searches for
// trailers do: "xref" is whole when no letter or digit touches it, and the offset
// after startxref is the digits after white space (a negative number is none). The
// cross-reference reader reads tokens, as the lexer splits them: "xref" is whole when
// no regular byte follows it (before it nothing is looked at: the section begins
// where its offset points), and the offset is the next token after comments, an
// unsigned integer of at most k_max_digits digits.
enum class chain_syntax : uint8_t { words, tokens };

// The last "startxref" token and the offset after it.
struct startxref_at {
    int64_t pos = -1; // the keyword; -1 when the file holds none
    bool has_offset = false;
    int64_t offset = -1;
};

// Searched backwards in tail windows that grow from window bytes until one holds it
// or the whole file has been searched; pos stays -1 after a failed read too.
startxref_at find_startxref(byte_source& src, chain_syntax syntax, int64_t window);

// The first byte at or after pos that is no white space, read in windows; -1 when
// only white space follows. *walked is the distance.
int64_t skip_space(byte_source& src, int64_t pos, int64_t* walked, int64_t window);

enum class section_kind : uint8_t {
    table,  // "xref"
    object, // a digit: the header of a cross-reference stream, as its reader checks
};

// A section the walk reached.
struct chain_step {
    int index = 0;       // 0 for the newest
    int64_t offset = -1; // as startxref or the newer section named it
    int64_t start = -1;  // the first byte after white space
    section_kind kind = section_kind::table;
};

// Why a walk ended.
enum class chain_end : uint8_t {
    read,       // the reader of a section ended it
    outside,    // an offset outside the file
    only_space, // only white space from an offset to the end of the file
    loop,       // a start already walked
    neither,    // a start that is neither "xref" nor a digit
    too_many,   // max_sections sections walked
    overspent,  // more reading than max_work allows
};

struct chain_limits {
    int max_sections = INT32_MAX;
    int64_t max_work = INT64_MAX; // bytes read for the chain, searches included
};

// One walk. The readers of its sections spend from its budget what they read.
class chain_walk {
  public:
    // Reads the section at a step: true with next set to go on there, false to end.
    using reader = std::function<bool(const chain_step&, int64_t& next)>;

    chain_walk(byte_source& src, chain_syntax syntax, int64_t window, chain_limits limits)
        : src_(src), syntax_(syntax), window_(window), limits_(limits) {}

    // Walks from offset until a reader or a check ends it.
    chain_end run(int64_t offset, const reader& read);

    // Adds bytes to the reading done; false once it passes max_work.
    bool spend(int64_t bytes) {
        work_ += bytes > 0 ? bytes : 0;
        return work_ <= limits_.max_work;
    }

  private:
    bool kind_at(int64_t start, section_kind& kind);

    byte_source& src_;
    const chain_syntax syntax_;
    const int64_t window_;
    const chain_limits limits_;
    int64_t work_ = 0;
};

} // namespace folvane
