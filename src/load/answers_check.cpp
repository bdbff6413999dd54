// The whole-file check that a chain names every definition and trailer: one pass over
// the bytes in large pieces on threads, each "obj" looked at backwards, the keywords
// counted, then each object's extent held to the next header.
#include "load/answers_check.hpp"

#include "sys/input.hpp"
#include "util/mem_search.hpp"
#include "util/parallel.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace folvane {

namespace {

// White space under any rule a reader of headers uses (NUL and VT included), so that
// every header such a rule reads is read here too.
bool wide_space(uint8_t c) {
    return c == ' ' || c == 0 || (c >= 0x09 && c <= 0x0D);
}

bool digit(uint8_t c) {
    return c >= '0' && c <= '9';
}

bool alnum(uint8_t c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The bytes looked at before a piece, for a header or a gap that began in the one before.
constexpr int64_t k_back = 4096;
// How far after an entry's offset its header may start, as the full reading allows.
constexpr int64_t k_header_slack = 1024;
// The bytes of one piece.
constexpr int64_t k_piece = int64_t{4} << 20;
// The most digits a header's number or generation is read with.
constexpr int64_t k_max_digits = 18;

enum : uint8_t { k_header, k_stream, k_endstream, k_endobj };
struct mark {
    int64_t pos;
    uint8_t kind;
    int64_t entry; // a header's entry index
};

// What one piece found.
struct piece {
    bool ok = true;
    int64_t trailers = 0, xrefs = 0, xref_stms = 0, startxrefs = 0;
    std::vector<mark> marks;
};

// The occurrences of word starting in [first, last) of b's n bytes, each passed to f.
template <class F>
void each(const uint8_t* b, size_t n, size_t first, size_t last, const char* word, F f) {
    const size_t w = std::strlen(word);
    for (size_t p = first; p < last;) {
        const void* hit = find_bytes(b + p, n - p, word, w);
        if (!hit) return;
        const auto at = static_cast<size_t>(static_cast<const uint8_t*>(hit) - b);
        if (at >= last) return;
        f(at);
        p = at + 1;
    }
}

// Scans the piece [off, off + k_piece) of fd's len bytes (with the k_back bytes before it).
void scan_piece(int fd, int64_t len, int64_t off, const xref_result& x,
                const std::vector<int64_t>& stream_starts, std::vector<uint8_t>& buf, piece& out) {
    const int64_t from = std::max<int64_t>(0, off - k_back);
    const int64_t to = std::min<int64_t>(len, off + k_piece + 16);
    const auto n = static_cast<size_t>(to - from);
    buf.resize(n);
    for (size_t got = 0; got < n;) {
        const int64_t r = read_at(fd, buf.data() + got, n - got, from + static_cast<int64_t>(got));
        if (r <= 0) {
            out.ok = false;
            return;
        }
        got += static_cast<size_t>(r);
    }
    const uint8_t* b = buf.data();
    const auto first = static_cast<size_t>(off - from);
    const auto last = static_cast<size_t>(std::min<int64_t>(len, off + k_piece) - from);
    each(b, n, first, last, "trailer", [&](size_t) { out.trailers++; });
    each(b, n, first, last, "/XRef", [&](size_t) { out.xrefs++; });
    each(b, n, first, last, "/XRefStm", [&](size_t) { out.xref_stms++; });
    each(b, n, first, last, "startxref", [&](size_t) { out.startxrefs++; });
    each(b, n, first, last, "stream", [&](size_t p) {
        const bool end = p >= 3 && std::memcmp(b + p - 3, "end", 3) == 0;
        out.marks.push_back(
            {from + static_cast<int64_t>(end ? p - 3 : p), end ? k_endstream : k_stream, -1});
    });
    each(b, n, first, last, "obj", [&](size_t at) {
        if (!out.ok) return;
        if (at >= 3 && std::memcmp(b + at - 3, "end", 3) == 0) {
            out.marks.push_back({from + static_cast<int64_t>(at) - 3, k_endobj, -1});
            return;
        }
        // Backwards: white space, the generation, white space, the number. Where no
        // rule reads a header the "obj" is passed over; where the bytes read end
        // first, the piece gives up.
        int64_t i = static_cast<int64_t>(at) - 1;
        const auto cut = [&] {
            if (i < 0 && from > 0) out.ok = false;
            return i < 0;
        };
        while (i >= 0 && wide_space(b[i])) i--;
        if (cut() || !digit(b[i])) return;
        const int64_t gen_end = i;
        while (i >= 0 && digit(b[i])) i--;
        if (cut() || !wide_space(b[i])) return;
        const int64_t gen_start = i + 1;
        while (i >= 0 && wide_space(b[i])) i--;
        if (cut() || !digit(b[i])) return;
        const int64_t num_end = i;
        while (i >= 0 && digit(b[i])) i--;
        if (i < 0 && from > 0) {
            out.ok = false;
            return;
        }
        const int64_t num_start = i + 1;
        // A header candidate: it must be one the chain accounts for, and stand apart as
        // every reader reads a header (white space before, no letter or digit after,
        // a number above 0), else the readings may take it differently.
        const bool apart = (i < 0 || wide_space(b[i])) && (at + 3 >= n || !alnum(b[at + 3]));
        if (!apart || num_end - num_start + 1 > k_max_digits ||
            gen_end - gen_start + 1 > k_max_digits) {
            out.ok = false;
            return;
        }
        int64_t num = 0, gen = 0;
        for (int64_t k = num_start; k <= num_end; k++) num = num * 10 + (b[k] - '0');
        for (int64_t k = gen_start; k <= gen_end; k++) gen = gen * 10 + (b[k] - '0');
        const int64_t start = from + num_start;
        const xref_entry* e = num >= 1 ? x.find(num) : nullptr;
        const bool named = e && e->kind == xref_kind::in_use && e->gen() == gen &&
                           e->offset() <= start && start - e->offset() <= k_header_slack &&
                           e->offset() >= from &&
                           std::all_of(b + (e->offset() - from), b + num_start, wide_space);
        if (named) {
            out.marks.push_back({start, k_header, e - x.entries.data()});
        } else if (std::binary_search(stream_starts.begin(), stream_starts.end(), start)) {
            // A cross-reference stream need not name itself.
            out.marks.push_back({start, k_header, -1});
        } else {
            out.ok = false;
        }
    });
    std::sort(out.marks.begin(), out.marks.end(),
              [](const mark& a, const mark& c) { return a.pos < c.pos; });
}

} // namespace

bool chain_accounts_for_file(const char* path, byte_source& src, const xref_result& x) {
    if (x.problem != xref_problem::none || !x.chain_complete || x.sections.empty()) return false;
    const int64_t len = src.size();
    int64_t in_use = 0;
    for (const xref_entry& e : x.entries) {
        if (e.kind == xref_kind::in_use) {
            if (e.offset() <= 0 || e.offset() >= len) return false;
            in_use++;
        } else if (e.kind == xref_kind::compressed) {
            const xref_entry* c = x.find(e.stream());
            if (!c || c->kind != xref_kind::in_use) return false;
        }
    }
    int64_t tables = 0, streams = 0, hybrids = 0;
    std::vector<int64_t> stream_starts; // where the chain's cross-reference streams stand
    for (const xref_section& sec : x.sections) {
        if (sec.form != xref_form::stream) tables++;
        if (sec.form != xref_form::table) streams++;
        if (sec.form == xref_form::stream) stream_starts.push_back(sec.start);
        if (sec.form == xref_form::hybrid) {
            hybrids++;
            stream_starts.push_back(sec.stream_offset);
        }
    }
    std::sort(stream_starts.begin(), stream_starts.end());

    const int fd = open_input(path);
    if (fd < 0) return false;
    const auto count = static_cast<size_t>((len + k_piece - 1) / k_piece);
    std::vector<piece> pieces(count);
    const int threads = std::max(1, std::min<int>(threads_for(len), static_cast<int>(count)));
    std::vector<std::vector<uint8_t>> bufs(static_cast<size_t>(threads));
    // Pieces are taken in runs, one buffer per run.
    run_parallel(static_cast<size_t>(threads), threads, [&](size_t t) {
        for (size_t k = t; k < count; k += static_cast<size_t>(threads))
            scan_piece(fd, len, static_cast<int64_t>(k) * k_piece, x, stream_starts, bufs[t],
                       pieces[k]);
    });
    close_input(fd);
    bufs.clear();

    int64_t trailers = 0, xrefs = 0, xref_stms = 0, startxrefs = 0;
    size_t total = 0;
    for (const piece& p : pieces) {
        if (!p.ok) return false;
        trailers += p.trailers;
        xrefs += p.xrefs;
        xref_stms += p.xref_stms;
        startxrefs += p.startxrefs;
        total += p.marks.size();
    }
    if (trailers != tables || xrefs - xref_stms != streams || xref_stms != hybrids ||
        startxrefs != static_cast<int64_t>(x.sections.size()))
        return false;
    std::vector<mark> marks;
    marks.reserve(total);
    for (piece& p : pieces) {
        marks.insert(marks.end(), p.marks.begin(), p.marks.end());
        std::vector<mark>().swap(p.marks);
    }
    // A keyword found by one piece may start a few bytes before the next piece's marks.
    const auto by_pos = [](const mark& a, const mark& c) { return a.pos < c.pos; };
    if (!std::is_sorted(marks.begin(), marks.end(), by_pos))
        std::sort(marks.begin(), marks.end(), by_pos);

    // Every in-use entry named by one header, and no header twice.
    std::vector<uint8_t> matched(x.entries.size());
    int64_t matched_count = 0;
    for (const mark& m : marks) {
        if (m.kind != k_header || m.entry < 0) continue;
        uint8_t& seen = matched[static_cast<size_t>(m.entry)];
        if (seen) return false;
        seen = 1;
        matched_count++;
    }
    if (matched_count != in_use) return false;

    // Each object: its header, then "stream" and "endstream" once each or neither, then
    // one "endobj", before the next header; a stream's data as /Length gives it ends
    // before its "endstream". Nothing of the kind before the first header.
    const offset_lookup offsets = [&](int64_t num, int64_t gen) -> int64_t {
        const xref_entry* e = x.find(num);
        return e && e->kind == xref_kind::in_use && e->gen() == gen ? e->offset() : -1;
    };
    for (size_t i = 0; i < marks.size();) {
        if (marks[i].kind != k_header) return false;
        const int64_t start = marks[i].pos;
        size_t j = i + 1;
        int64_t stream = -1, endstream = -1, endobj = -1;
        for (; j < marks.size() && marks[j].kind != k_header; j++) {
            int64_t& slot = marks[j].kind == k_stream      ? stream
                            : marks[j].kind == k_endstream ? endstream
                                                           : endobj;
            if (slot >= 0) return false;
            slot = marks[j].pos;
        }
        if (endobj < 0 || (stream < 0) != (endstream < 0)) return false;
        if (stream >= 0) {
            if (!(stream < endstream && endstream < endobj)) return false;
            object_header h;
            stream_extent ext;
            if (!read_object_header(src, start, h) || h.start != start ||
                !read_stream_extent(src, h, offsets, ext) || ext.data_end > endstream ||
                ext.data_start < stream)
                return false;
        }
        i = j;
    }
    return !src.failed();
}

} // namespace folvane
