// The lazy object locator: objects found through the cross-reference entries and read
// with a byte source, and the small document of page-tree objects the page walk runs over.
#pragma once

#include "crypt/security.hpp"
#include "doc/doc.hpp"
#include "load/objstm_index.hpp"
#include "load/source.hpp"
#include "load/xref.hpp"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace folvane {

// One object as the locator read it. text holds the bytes the page walk reads: for a
// plain object the dictionary from its "<<" up to the "stream" keyword or "endobj"
// (the value after "obj" up to "endobj" when it is no dictionary); for an object of
// an object stream its text there.
struct located {
    int64_t num = 0;
    int64_t gen = 0;
    bool compressed = false;
    int64_t stream_num = -1; // compressed: the object stream holding it
    // Plain objects, as file offsets (-1 when none):
    int64_t offset = -1;     // the first digit of the header
    int64_t text_start = -1; // where text begins in the file
    int64_t dict_start = -1; // "<<" when the value is a dictionary
    int64_t limit = -1;      // one past text: the "stream" keyword or "endobj"
    int64_t end = -1;        // one past "endobj" (or the last byte read for the object)
    bool has_stream = false;
    int64_t data_start = -1; // has_stream: the stream's data in the file
    int64_t data_end = -1;
    const uint8_t* text = nullptr; // owned by the locator
    int64_t text_len = 0;
};

// Finds objects by their entries in a cross-reference result and reads them from src,
// checking that each offset holds the header it names. Objects and decoded object
// streams are read once and kept. Never throws but std::bad_alloc.
class object_locator {
  public:
    object_locator(byte_source& src, const xref_result& x, bool encrypted);

    // The object num, or null with why() telling the reason.
    const located* get(int64_t num);
    const std::string& why() const { return why_; }
    // The handler that decrypts an encrypted file's object streams; without one such
    // objects are refused.
    void set_security(std::shared_ptr<const security> s) { crypt_ = std::move(s); }
    const security* crypt() const { return crypt_.get(); }
    // True once an object was refused for lying in an object stream of an encrypted
    // file, which cannot be decoded without the password.
    bool refused_encrypted() const { return refused_encrypted_; }

    // Every object read so far, by number, in no order.
    const std::unordered_map<int64_t, located*>& objects() const { return objs_; }

  private:
    bool read_plain(located& o, const xref_entry& e);
    bool read_compressed(located& o, const xref_entry& e);
    struct decoded;
    // Object stream num decoded, its index read once; null on failure.
    const decoded* stream_text(int64_t num);
    bool fail(const char* format, long long a, long long b = 0);

    struct decoded {
        decoded_data data;
        bool index_ok = false;                    // the header gave its pairs
        std::vector<objstm_entry> entries;        // the usable ones, in header order
        std::unordered_map<int64_t, size_t> last; // number -> its last entry
    };
    byte_source& src_;
    const xref_result& x_;
    bool encrypted_;
    std::shared_ptr<const security> crypt_;
    // Copies n bytes into the text store; the copy stays put while the locator lives.
    const uint8_t* keep(const uint8_t* b, int64_t n);

    std::unordered_map<int64_t, located*> objs_;
    std::deque<located> records_;                    // the objects, at stable addresses
    std::vector<std::unique_ptr<uint8_t[]>> blocks_; // the text store
    int64_t block_used_ = 0, block_size_ = 0;
    std::unordered_map<int64_t, std::unique_ptr<decoded>> streams_;
    std::string why_;
    // The in-use offsets of the chain, ascending, built on first use: an object's
    // text never runs past the next one, as the full reading bounds it.
    std::vector<int64_t> starts_;
    bool starts_built_ = false;
    int64_t next_start(int64_t offset);
    bool refused_encrypted_ = false;
};

class chain_objects;

// Reads, through loc, the catalog named by the trailer's /Root, every page-tree node
// and page under it and every object holding an indirect /Rotate, takes them into objs
// and runs the page walk of the full reading over them. True with d.pages and the
// document facts filled (d holds no objects: objs answers for them); false with why set.
//
// With stop_after > 0 the reading may stop once the walk has met that many pages:
// d.pages then holds the first stop_after pages of the tree, the same the whole reading
// finds, and nothing after them is read, so a damaged part of the tree beyond them goes
// unnoticed. Whenever the early stop cannot settle the pages (the tree has fewer, or
// its first leaves in reading order are not the walk's first pages) it falls back to
// the whole reading, and d.pages holds every page.
bool lazy_pages(object_locator& loc, const xref_result& x, chain_objects& objs, doc& d,
                std::string& why, int64_t stop_after = 0);

} // namespace folvane
