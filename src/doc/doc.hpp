// The in-memory document: the file bytes it owns, the object table, the page list
// and the blocks of decoded object-stream text. Move-only; everything is released with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace folvane {

class security;

// Holds the security handler of an opened encrypted document, shared with the
// readers and writers of it; empty for a plain one. Its members stay out of line.
class crypt_ref {
  public:
    crypt_ref() noexcept = default;
    crypt_ref(crypt_ref&& o) noexcept;
    crypt_ref& operator=(crypt_ref&& o) noexcept;
    crypt_ref(const crypt_ref&) = delete;
    crypt_ref& operator=(const crypt_ref&) = delete;
    ~crypt_ref();
    crypt_ref& operator=(std::shared_ptr<const security> s);
    const security* get() const noexcept { return p_; }
    const security* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    std::shared_ptr<const security> shared() const;

  private:
    std::shared_ptr<const security>* own_ = nullptr;
    const security* p_ = nullptr;
};

// The largest input the loader takes: every position in the file fits the
// 40-bit fields below. A larger file could not be held in memory anyway; it is
// refused with "out of memory".
constexpr int64_t max_input_len = (int64_t{1} << 39) - 1;

// The highest object number a reading keeps; definitions numbered above it are dropped.
constexpr int64_t max_object_number = 0x7FFFFF;

// One indirect object, stored in the file (in_objstm false) or taken out of a decoded
// object stream (in_objstm true, text at body/body_len). Positions are file offsets,
// -1 meaning none.
//
// The table holds one record per object found, so the record is packed: the
// number and generation stay whole 64-bit fields (they are copied from the
// file's digits as they are), every position is a signed 40-bit field, and the
// struct is 8-byte aligned so those two and body stay aligned.
struct __attribute__((packed, aligned(8))) obj {
    int64_t num = 0;
    int64_t gen = 0;
    const uint8_t* body = nullptr;  // object-stream text, owned by the doc's blocks
    int64_t offset : 40 = -1;       // first digit of the object number
    int64_t dict_start : 40 = -1;   // the '<' after "obj", else -1
    int64_t stream_kw : 40 = -1;    // the "stream" keyword
    int64_t stream_start : 40 = -1; // first byte of stream data
    int64_t stream_end : 40 = -1;   // one past the last byte of stream data
    int64_t endobj_pos : 40 = -1;   // the "endobj" keyword
    int64_t obj_kw : 40 = -1;       // the "obj" keyword the header scan matched
    int64_t body_len : 40 = 0;
    int64_t objstm_num : 40 = -1;   // in_objstm: the object stream's number
    int64_t objstm_index : 22 = -1; // in_objstm: the object's place in it (below 2^21)
    bool has_stream : 1 = false;
    bool in_objstm : 1 = false;
};
static_assert(sizeof(obj) == 72);

// The largest place in an object stream that obj::objstm_index holds.
constexpr int64_t max_objstm_index = (int64_t{1} << 21) - 1;

// One object number's entry in the file's own cross-reference data.
struct witness_entry {
    enum kind_t : uint8_t { free, in_use, compressed };
    int64_t num = 0;
    int64_t x = 0; // in_use: byte offset; compressed: the object stream's number
    int64_t y = 0; // in_use: generation; compressed: the index in the object stream
    kind_t kind = free;
};

// The file's cross-reference chain when it is sound (every in-use entry's offset
// holds the header it names): the scan takes it as a witness. Empty otherwise,
// and released once the object table is settled (nothing later reads it).
struct xref_witness {
    bool sound = false;
    bool wanted = false;                // the trailer walk met updates or a cross-reference stream
    bool tried = false;                 // the chain has been read and checked
    bool read = false;                  // read ahead of the check (read_witness_early)
    bool read_ok = false;               // ... and it parsed
    std::vector<witness_entry> entries; // by number, one each: the newest section's
    std::vector<int64_t> starts;        // ascending: the in-use offsets and the sections
    std::vector<int64_t> containers;    // ascending: the object streams entries name

    // The entry for num, or null.
    const witness_entry* find(int64_t num) const;
    // The first start after pos, or limit when there is none (or no witness).
    int64_t next_start(int64_t pos, int64_t limit) const;
    // True when num is an object stream that compressed entries name.
    bool is_container(int64_t num) const;
};

// rotate_at of a page_entry whose dictionary has not been read yet.
constexpr int64_t rotation_unread = -2;

// One leaf page: its object number, the rotation inherited from its ancestors,
// where the page-tree walk found its own /Rotate (the position just after the last
// top-level /Rotate key in the page's dictionary text: its body for an object from
// an object stream, else the file; -1 when it has none, or rotation_unread), and
// the nearest ancestors with a readable /MediaBox and /CropBox (0: none).
struct __attribute__((packed, aligned(8))) page_entry {
    int64_t num = 0;
    int64_t inherited_rotate : 24 = 0; // 0..359
    int64_t rotate_at : 40 = rotation_unread;
    int64_t media_from = 0;
    int64_t crop_from = 0;
};
static_assert(sizeof(page_entry) == 32);

// What the writer keeps of the input besides its objects: the header's
// version, the two strings of the winning trailer's /ID as spans of data
// (-1 when there is none), and the regular file the bytes were read from.
struct input_facts {
    int32_t version = 0; // major * 10 + minor of "%PDF-x.y" (17 for 1.7); 0 when absent
    int64_t id1_start = -1, id1_end = -1, id2_start = -1, id2_end = -1;
    bool from_file = false; // the fields below describe the input file
    uint64_t dev = 0, ino = 0;
    int64_t size = 0, mtime_ns = 0, ctime_ns = 0;
};

// The input file's bytes, owned: a heap block, for large inputs an anonymous
// mapping (read into huge pages), or a mapping of the file itself when the
// host asked for one. data and len are read everywhere; only adopt sets them.
class file_bytes {
  public:
    const uint8_t* data = nullptr;
    int64_t len = 0;

    file_bytes() = default;
    file_bytes(const file_bytes&) = delete;
    file_bytes& operator=(const file_bytes&) = delete;
    file_bytes(file_bytes&& o) noexcept { take(o); }
    file_bytes& operator=(file_bytes&& o) noexcept {
        if (this != &o) {
            release();
            take(o);
        }
        return *this;
    }
    ~file_bytes() { release(); }

    // Takes ownership of bytes[0, size): freed with std::free, or unmapped when
    // map_len is not 0 (the mapping's length).
    void adopt(uint8_t* bytes, int64_t size, uint64_t map_len);
    // Takes ownership of a mapping of the input file that map_input gave.
    void adopt_file_map(const uint8_t* bytes, int64_t size);
    // True when the bytes are a mapping of the file and a page of it was lost
    // to the file shrinking since: what was read is not the file's.
    bool changed_underneath() const;

  private:
    uint64_t map_len_ = 0;
    bool file_map_ = false;
    void release() noexcept;
    void take(file_bytes& o) noexcept;
};

// One loaded document. Allocation failures throw std::bad_alloc; the callers at the
// C interface and the tool turn that into "out of memory".
struct doc : file_bytes {
    int64_t root_num = -1; // /Root named by the trailers, or -1
    int64_t info_num = -1; // /Info named by the trailers, or -1
    bool encrypted = false;
    // The security handler of an encrypted document that was opened; null otherwise.
    crypt_ref crypt;
    // Before the table is settled every record found, in file order (object-stream
    // records after); afterwards one record per number, in the same relative order.
    std::vector<obj> objs;
    // Decoded object-stream text, which obj::body points into.
    std::vector<std::unique_ptr<uint8_t[]>> blocks;
    std::vector<page_entry> pages; // the leaf pages in document order
    int64_t catalog_num = -1;
    int64_t info_ref = -1; // info_num when that object exists, else -1
    int64_t max_obj_num = 0;
    // Positions in objs sorted by (num, position): the lookup index and the output
    // order. Built when the object table is settled.
    std::vector<int32_t> order;
    // Dense lookup by number: index[num] is the position in objs of the first record
    // with that number in order, or -1; empty when the numbers are too sparse (then
    // lookups search order).
    std::vector<int32_t> index;
    input_facts facts;
    xref_witness witness;

    doc() = default;
    doc(doc&&) noexcept = default;
    doc& operator=(doc&&) noexcept = default;

    // A new uninitialised block of size bytes that the doc owns.
    uint8_t* new_block(size_t size);
    // Releases block when it is the newest one.
    void drop_block(const uint8_t* block);
};

// The first record with number num in the settled table (through d.order), or null.
const obj* find_obj(const doc& d, int64_t num);

// Builds d.index from d.order when the numbers are dense enough for a table to pay.
void build_index(doc& d);

} // namespace folvane
