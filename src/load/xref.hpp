// The cross-reference reader: the chain of sections from the last startxref over a
// byte source, merged to one entry per object number, the trailer facts and a verdict.
#pragma once

#include "doc/dict.hpp"
#include "load/source.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace folvane {

enum class xref_kind : uint8_t {
    free,       // deleted or never used
    in_use,     // an object at a byte offset
    compressed, // an object inside an object stream
};

// One object number's entry. Accessors name the fields by kind.
struct xref_entry {
    int64_t num = 0;
    int64_t x = 0;  // in_use: byte offset; compressed: the object stream's number; free: next free
    uint32_t y = 0; // in_use and free: generation; compressed: index in the object stream
    xref_kind kind = xref_kind::free;

    int64_t offset() const { return x; }
    int64_t gen() const { return kind == xref_kind::compressed ? 0 : y; }
    int64_t stream() const { return x; }
    int64_t index() const { return y; }
};

enum class xref_form : uint8_t {
    table,  // "xref" subsections and a trailer dictionary
    stream, // a cross-reference stream object
    hybrid, // a table whose trailer names a stream with /XRefStm
};

// One section of the chain.
struct xref_section {
    int64_t offset = -1; // as startxref or /Prev gave it
    int64_t start = -1;  // the "xref" keyword or the object header, white space passed over
    xref_form form = xref_form::table;
    int64_t dict_start = -1;    // the trailer or stream dictionary: its "<<"
    int64_t dict_end = -1;      // one past its ">>"
    int64_t stream_offset = -1; // hybrid: /XRefStm
    int64_t stream_num = -1;    // stream and hybrid: the stream's object number
    int64_t entries = 0;        // entries listed, those of a hybrid's stream included
    int64_t prev = -1;          // /Prev, -1 without
};

// A key of the trailer dictionaries: the value of the newest dictionary on the
// chain that names it.
struct trailer_value {
    bool found = false;
    val kind = val::none;
    int64_t start = -1; // the value's bytes in the file
    int64_t end = -1;
    int64_t num = -1; // a reference's numbers; an integer's value in num
    int64_t gen = -1;
    int64_t section = -1; // index in sections of the dictionary that gave it
};

struct trailer_facts {
    trailer_value root, info, encrypt, id, size;
};

// Why the chain is not sound; the first problem found wins.
enum class xref_problem : uint8_t {
    none,
    no_startxref,    // no "startxref" followed by an offset
    outside,         // startxref, /Prev or /XRefStm outside the file
    loop,            // /Prev leads back to a section already read
    no_section,      // the offset holds neither "xref" nor an object header
    bad_table,       // a subsection header or an entry does not parse
    bad_trailer,     // no trailer dictionary, or a /Prev or /XRefStm that is no offset
    bad_stream,      // a stream's dictionary, /W, /Index, filter, predictor or data
    too_large,       // more entries or more reading than the file can justify
    entry_outside,   // an in-use entry at offset 0 or beyond the file
    header_mismatch, // an in-use entry's offset holds no header, or another object's
    objstm_missing,  // a compressed entry's object stream has no in-use entry
    read_error,      // the source could not be read
};

// What the reader found.
struct xref_result {
    int64_t startxref_pos = -1;         // the last "startxref" keyword
    int64_t startxref = -1;             // the offset after it
    std::vector<xref_section> sections; // newest first, in chain order
    std::vector<xref_entry> entries;    // by number, one each: the newest section's entry
    trailer_facts trailer;

    xref_problem problem = xref_problem::none;
    std::string detail;          // the first problem in words ("" when none)
    int64_t bad_entries = 0;     // entries that failed the offset and object-stream checks
    bool chain_complete = false; // the oldest section read has no /Prev
    bool offsets_checked = false;

    // Sound: every section parsed, the chain ended at a section without /Prev, and
    // every in-use entry's offset holds the header of the object it names.
    bool sound() const { return problem == xref_problem::none && offsets_checked; }

    // The entry for num, or null.
    const xref_entry* find(int64_t num) const;
};

// The first read of a section or dictionary, in bytes.
inline constexpr int64_t k_xref_window = 4096;

struct xref_options {
    // Check every in-use entry's header and every compressed entry's stream. Without
    // it the verdict covers the chain only; a lazy reader checks each object it reads.
    bool check_offsets = true;
    // The first read of each section, dictionary and search, in bytes; each grows
    // as needed. A tuning knob: the results do not depend on it.
    int64_t window = k_xref_window;
};

// Reads the chain that the last startxref of src names. Never throws.
xref_result read_xref(byte_source& src, const xref_options& opt = {});

// "N G obj" found at an offset: white space and comments before it are passed over
// (a little way), as readers do.
struct object_header {
    int64_t num = -1;
    int64_t gen = -1;
    int64_t start = -1; // the first digit of N
    int64_t body = -1;  // one past "obj"
};

// The header at offset, or false. A header must begin at a token's start: an offset
// in the middle of a number holds none.
bool read_object_header(byte_source& src, int64_t offset, object_header& out);

// True when offset holds the header "num gen obj".
bool header_matches(byte_source& src, int64_t offset, int64_t num, int64_t gen,
                    object_header* out = nullptr);

// Gives the offset of the in-use object num gen, or -1 when unknown.
using offset_lookup = std::function<int64_t(int64_t num, int64_t gen)>;

// A stream object's extents.
struct stream_extent {
    int64_t dict_start = -1; // "<<"
    int64_t dict_end = -1;   // one past ">>"
    int64_t data_start = -1;
    int64_t data_end = -1;
    bool by_length = false; // /Length gave the end; else "endstream" did
};

// The dictionary and data of the stream object whose header is h. /Length is taken
// when "endstream" follows it (an indirect one is looked up through offsets), or when
// no "endstream" follows anywhere and it stays inside the file; otherwise the data
// ends before the next "endstream" and the end of line before it.
bool read_stream_extent(byte_source& src, const object_header& h, const offset_lookup& offsets,
                        stream_extent& out);

} // namespace folvane
