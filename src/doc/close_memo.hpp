// The search for dictionary ends over one whole buffer, many times: the answers
// of dict_end, kept linear in total on hostile inputs by remembering earlier walks.
#pragma once

#include <cstdint>
#include <vector>

namespace folvane {

// Answers dict_end(buf, s, len) for any number of starts s over the same buffer.
// The walks follow the lexer's rules (strings, hex strings and comments are opaque)
// and stop, as dict_end does, at the keyword "endobj";
// a start whose walk would be long is answered from a recorded walk, so that many
// headers inside one unclosed dictionary, string, hex string or comment do not each
// walk to the end of the buffer.
class close_memo {
  public:
    close_memo(const uint8_t* buf, int64_t len) : b_(buf), len_(len) {}

    // The first '>' of the ">>" closing the dictionary whose "<<" is at s, or -1.
    int64_t close(int64_t s);

    // The "stream" keyword after that dictionary (only space between), or -1; close
    // is set to close(s).
    int64_t stream_kw(int64_t s, int64_t& close);
    int64_t stream_kw(int64_t s) {
        int64_t c;
        return stream_kw(s, c);
    }

  private:
    // One step of a recorded walk: position relative to the walk's start and the
    // dictionary level (or string depth) before the step.
    struct step {
        uint32_t rel;
        int32_t level;
    };
    struct walk {
        int64_t base = -1;
        std::vector<step> opens;    // "<<" tokens, by position
        std::vector<step> closes;   // ">>" tokens, by (level, position)
        std::vector<step> lparens;  // '(' that count, in strings, by position
        std::vector<step> rparens;  // ')' that count, by (depth, position)
        std::vector<uint32_t> ends; // "endobj" keywords met in code, by position
        uint64_t used = 0;
    };
    // Where the last comment or hex string read from some start ended: any start
    // inside [from, to) ends there too.
    struct reach {
        int64_t from = -1;
        int64_t to = -1;
    };

    const uint8_t* b_;
    int64_t len_;
    walk walks_[2];
    uint64_t clock_ = 0;
    reach comment_;
    reach hex_;

    bool walk_plain(int64_t s, int64_t& out);
    void record(walk& w, int64_t s);
    bool string_end_from_walk(int64_t p, int64_t& out);
    int64_t comment_end(int64_t p);
    int64_t hex_end(int64_t p, int64_t budget);
};

} // namespace folvane
