// The in-memory document: the file bytes, the object table, the page list and
// the arena that owns decoded object-stream text. Plain records; doc_free releases all.
#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane {

// One indirect object, stored in the file (in_objstm 0) or taken out of a
// decoded object stream (in_objstm 1, text at body/body_len). Positions are
// file offsets, -1 meaning none.
struct obj {
    int64_t num = 0;
    int64_t gen = 0;
    int64_t offset = -1;       // first digit of the object number
    int64_t dict_start = -1;   // the '<' after "obj", else -1
    int64_t stream_kw = -1;    // the "stream" keyword
    int64_t stream_start = -1; // first byte of stream data
    int64_t stream_end = -1;   // one past the last byte of stream data
    int64_t endobj_pos = -1;   // the "endobj" keyword
    int32_t has_stream = 0;
    int32_t in_objstm = 0;
    const uint8_t* body = nullptr; // object-stream text, owned by the arena
    int64_t body_len = 0;
    int64_t obj_kw = -1; // the "obj" keyword the header scan matched
};

// One leaf page: its object number, the rotation inherited from its ancestors
// and the nearest ancestors with a readable /MediaBox and /CropBox (0: none).
struct page_entry {
    int64_t num = 0;
    int64_t inherited_rotate = 0;
    int64_t media_from = 0;
    int64_t crop_from = 0;
};

struct objvec {
    obj* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

struct pagevec {
    page_entry* items = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

struct arena {
    void** blocks = nullptr;
    int32_t count = 0;
    int32_t capacity = 0;
};

struct doc {
    uint8_t* data = nullptr; // the whole input file, len bytes
    int64_t len = 0;
    // Bytes of the anonymous mapping that holds data, or 0 when data came
    // from malloc (large inputs are read into huge-page backed mappings).
    uint64_t data_map_len = 0;
    int64_t root_num = -1;
    int64_t info_num = -1;
    int32_t encrypted = 0;
    objvec objs;
    arena blocks;
    pagevec pages;
    int64_t catalog_num = -1;
    int64_t info_ref = 0;
    int64_t max_obj_num = 0;
    // Positions in objs sorted by (num, position): the lookup index and the
    // output order. Built when the object table is settled; owned.
    int32_t* order = nullptr;
    int32_t order_count = 0;
    // Dense lookup by number: index[num] is the position in objs of the first
    // record with that number in d.order, or -1; null when not built (then
    // lookups search d.order). Owned.
    int32_t* index = nullptr;
    int64_t index_count = 0;

    doc() = default;
    doc(const doc&) = delete;
    doc& operator=(const doc&) = delete;
    ~doc();
};

// Appends a copy of r; when the array cannot grow the record is dropped silently.
void objvec_push(objvec& v, const obj& r);
void pagevec_push(pagevec& v, const page_entry& r);

// A new uninitialised block of size bytes owned by the arena, or null.
void* arena_alloc(arena& a, uint64_t size);

// Releases everything the doc owns and leaves every field zero.
void doc_free(doc& d);

// Puts d into the state a load starts from: all zero, then root_num,
// info_num and catalog_num -1. Releases nothing.
void doc_init(doc& d);

// The first record with number num in the settled table (through d.order),
// or null. Valid only after the table is settled.
const obj* find_obj(const doc& d, int64_t num);

// Builds d.index from d.order when the numbers are dense enough for a
// table to pay; leaves it null otherwise or when memory runs short.
void build_index(doc& d);

} // namespace folvane
