// Deterministic generator of large benchmark PDFs: text documents (classic
// table or object streams), raw-image documents, a deep and a wide page tree.
#include "gen_pdf.hpp"

#include <zlib.h>

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <string_view>

namespace folvane_bench {

// write may accept fewer bytes than asked, so the loop advances by what was taken until nothing is
// left. A call interrupted by a signal is repeated; other errors return false with the earlier
// bytes already in the file.
bool fd_sink::put(const uint8_t* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(fd_, p, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Appends and returns true; running out of memory would surface as an exception from the vector,
// not as false.
bool memory_sink::put(const uint8_t* p, size_t n) {
    bytes.insert(bytes.end(), p, p + n);
    return true;
}

namespace {

// splitmix64: a tiny, fast, well-mixed sequence; every shape seeds it from
// fixed numbers so the output never varies.
struct rng {
    uint64_t s;
    explicit rng(uint64_t seed) : s(seed) {}
    // The state moves by a fixed odd step, so it passes through all 2^64 values before repeating;
    // the shifts and multiplications scramble only the returned copy, not the state.
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// Copies whole 64-bit draws in the machine's byte order. A tail still uses up a full draw: n = 13
// takes two draws and drops three bytes of the second. Splitting a buffer into pieces therefore
// gives the same bytes only if each piece but the last is a multiple of 8 long.
void fill_random(uint8_t* p, size_t n, rng& r) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t v = r.next();
        std::memcpy(p + i, &v, 8);
    }
    if (i < n) {
        uint64_t v = r.next();
        std::memcpy(p + i, &v, n - i);
    }
}

void append_num(std::string& s, int64_t v) {
    // The longest int64_t has 20 characters with its sign, so to_chars cannot run out of room and
    // its error code needs no check.
    char t[24];
    auto res = std::to_chars(t, t + sizeof t, v);
    s.append(t, static_cast<size_t>(res.ptr - t));
}

// The generation is fixed at 0, matching the " 0 obj" that begin_obj writes and the zero
// generations in both kinds of cross-reference.
void append_ref(std::string& s, int64_t num) {
    append_num(s, num);
    s += " 0 R";
}

// Buffered output that knows the file offset of the next byte. After the
// first failed write it drops everything and reports the failure at the end.
class writer {
  public:
    explicit writer(sink& s) : sink_(s), buf_(1u << 20) {}
    // Counts bytes accepted, whether still buffered, passed on or dropped after a failure, so
    // offsets taken from it keep advancing consistently.
    uint64_t pos() const { return flushed_ + used_; }
    bool ok() const { return ok_; }

    void raw(const void* p, size_t n) {
        // Data that fits the free space, even exactly, is only copied. Otherwise the buffer is
        // emptied first to keep the byte order, and a piece at least as large as the whole buffer
        // (1 MiB) then goes straight to the sink instead of being copied.
        if (n > buf_.size() - used_) {
            flush();
            if (n >= buf_.size()) {
                if (ok_ && !sink_.put(static_cast<const uint8_t*>(p), n)) ok_ = false;
                flushed_ += n;
                return;
            }
        }
        std::memcpy(buf_.data() + used_, p, n);
        used_ += n;
    }
    void str(std::string_view s) { raw(s.data(), s.size()); }
    void num(int64_t v) {
        char t[24];
        auto res = std::to_chars(t, t + sizeof t, v);
        raw(t, static_cast<size_t>(res.ptr - t));
    }
    // Ten digits, zero-padded, as a classic cross-reference entry wants.
    void num10(uint64_t v) {
        // The digits are filled from the right, so 17 becomes 0000000017. The field has no room
        // for more than ten digits, so v has to stay below 10^10.
        char t[10];
        for (int i = 9; i >= 0; i--) {
            t[i] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        raw(t, 10);
    }
    // Returns the lasting state, not just the result of this call: once a write has failed it
    // keeps returning false, even with an empty buffer. There is no flush on destruction, so the
    // last bytes reach the sink only through an explicit call, which pdf_out::finish makes.
    bool flush() {
        if (used_ > 0) {
            if (ok_ && !sink_.put(buf_.data(), used_)) ok_ = false;
            flushed_ += used_;
            used_ = 0;
        }
        return ok_;
    }

  private:
    sink& sink_;
    std::vector<uint8_t> buf_;
    size_t used_ = 0;
    uint64_t flushed_ = 0;
    bool ok_ = true;
};

// One reusable zlib compressor.
class deflater {
  public:
    // Small window_bits and mem_level keep deflateReset cheap for the many
    // short page streams (the reset clears a hash table of 2^(mem_level+7)).
    deflater(int level, int window_bits, int mem_level) {
        // Zeroing leaves the allocator callbacks null, which makes zlib use its default ones.
        std::memset(&zs_, 0, sizeof zs_);
        ok_ = deflateInit2(&zs_, level, Z_DEFLATED, window_bits, mem_level, Z_DEFAULT_STRATEGY) ==
              Z_OK;
    }
    ~deflater() {
        if (ok_) deflateEnd(&zs_);
    }
    // zlib's internal state is owned through zs_ and points back to it, so a copied object would
    // break that link and free the state twice.
    deflater(const deflater&) = delete;
    deflater& operator=(const deflater&) = delete;

    // Compresses src into out (replacing its contents); false on a zlib error.
    bool run(const uint8_t* src, size_t n, std::vector<uint8_t>& out) {
        if (!ok_ || deflateReset(&zs_) != Z_OK) return false;
        // deflateBound gives the worst-case size for these settings, so one deflate call with
        // Z_FINISH can complete the stream. Anything but Z_STREAM_END is therefore an error. The
        // vector is cut to the real length afterwards and can keep its capacity for the next run.
        out.resize(deflateBound(&zs_, static_cast<uLong>(n)));
        // zlib declares next_in without const by default, but deflate only reads the input.
        zs_.next_in = const_cast<Bytef*>(src);
        zs_.avail_in = static_cast<uInt>(n);
        zs_.next_out = out.data();
        zs_.avail_out = static_cast<uInt>(out.size());
        if (deflate(&zs_, Z_FINISH) != Z_STREAM_END) return false;
        out.resize(zs_.total_out);
        return true;
    }

  private:
    z_stream zs_;
    bool ok_ = false;
};

// Hashes the shape name with 64-bit FNV-1a and prints it as 16 hex digits, high digit first.
// Doubling them gives a 16-byte identifier, used for both halves of /ID. With no clock or random
// source involved, the same shape keeps the same ID.
std::string file_id(const std::string& name) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (unsigned char c : name) h = (h ^ c) * 0x100000001B3ull;
    static const char hex[] = "0123456789ABCDEF";
    std::string one;
    for (int i = 15; i >= 0; i--) one += hex[(h >> (i * 4)) & 15];
    return "[<" + one + one + "> <" + one + one + ">]";
}

// The document writer shared by every shape: top-level objects with their
// offsets, or (packed mode) non-stream objects gathered ~100 per object
// stream, and the closing cross-reference table or stream.
class pdf_out {
  public:
    static constexpr int per_objstm = 100;

    // first_free: the first object number no shape object uses; packed mode
    // numbers its object streams and the cross-reference stream from there.
    pdf_out(sink& s, bool packed, int64_t first_free)
        : w_(s), packed_(packed), next_free_(first_free), fast_(1, 12, 5), big_(1, 15, 8) {
        // The tables are indexed by object number, with slot 0 for the reserved object 0. Zero can
        // stand for "no offset" because the header written below occupies the start of the file,
        // so no object begins there.
        offsets_.assign(static_cast<size_t>(first_free), 0);
        if (packed_) {
            stm_of_.assign(static_cast<size_t>(first_free), 0);
            idx_in_.assign(static_cast<size_t>(first_free), 0);
        }
        // The header goes out before any object, so recorded offsets already include it. Object
        // streams and cross-reference streams need PDF 1.5, hence the two versions; the four high
        // bytes in the comment line mark the file as binary.
        w_.str(packed_ ? "%PDF-1.5\n%\xE2\xE3\xCF\xD3\n" : "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
    }

    writer& out() { return w_; }
    // Joins the two lasting error states, writing and compression, so a generator's loop can stop
    // early. finish() reports the same failures.
    bool ok() const { return w_.ok() && !zerr_; }

    // A dictionary (or any non-stream) object.
    void dict_obj(int64_t num, const std::string& body) {
        // In classic mode the object is written at once and gets a file offset. In packed mode it
        // is only collected, and its place is recorded when the group is flushed.
        if (!packed_) {
            begin_obj(num);
            w_.str(body);
            w_.str("\nendobj\n");
            return;
        }
        // The head collects pairs of object number and offset within the body text, so the offset
        // must be taken before the body is appended. In a text shape the catalog is 33 characters
        // plus a newline, so after objects 1 and 2 the head reads "1 0 2 34 ".
        append_num(pk_head_, num);
        pk_head_ += ' ';
        append_num(pk_head_, static_cast<int64_t>(pk_body_.size()));
        pk_head_ += ' ';
        pk_body_ += body;
        pk_body_ += '\n';
        pk_nums_.push_back(num);
        if (static_cast<int>(pk_nums_.size()) == per_objstm) flush_objstm();
    }

    // A stream object whose dictionary holds dict_keys plus /Length (and
    // /Filter /FlateDecode when compress is set).
    void stream_obj(int64_t num, std::string_view dict_keys, const uint8_t* data, size_t n,
                    bool compress, bool already_compressed = false) {
        // already_compressed matters only together with compress: the data then goes out
        // unchanged, but the dictionary still names the filter. gen_text uses this for its cached
        // page bodies.
        if (compress && !already_compressed) {
            if (!fast_.run(data, n, zbuf_)) {
                // The object is left out entirely, and the lasting flag makes finish() return
                // false.
                zerr_ = true;
                return;
            }
            // From here data points into the shared scratch buffer, so it must be written before
            // another compression reuses that buffer.
            data = zbuf_.data();
            n = zbuf_.size();
        }
        stream_head(num, dict_keys, n, compress);
        w_.raw(data, n);
        stream_tail();
    }

    // data compressed the way stream_obj would; false on a zlib error.
    bool compress(const std::string& data, std::string& out) {
        if (!fast_.run(reinterpret_cast<const uint8_t*>(data.data()), data.size(), zbuf_)) {
            zerr_ = true;
            return false;
        }
        // Copied out because zbuf_ is overwritten by the next compression, while the caller keeps
        // the result.
        out.assign(reinterpret_cast<const char*>(zbuf_.data()), zbuf_.size());
        return true;
    }

    // The opening of a stream object whose n data bytes the caller writes
    // through out(), followed by stream_tail().
    void stream_head(int64_t num, std::string_view dict_keys, size_t n, bool compressed) {
        // The length is written before the data, so n must equal the number of bytes that follow;
        // nothing here counts them. For compressed data that means the compressed size.
        begin_obj(num);
        w_.str("<< ");
        w_.str(dict_keys);
        if (compressed) w_.str(" /Filter /FlateDecode");
        w_.str(" /Length ");
        w_.num(static_cast<int64_t>(n));
        w_.str(" >>\nstream\n");
    }
    // The leading newline separates the data from the keyword and is not part of /Length.
    void stream_tail() { w_.str("\nendstream\nendobj\n"); }

    // The cross-reference section and trailer; then flushes. False when a
    // write or compression failed.
    bool finish(const std::string& id) {
        if (packed_) {
            // The last, partly filled group must go out first: flushing it takes an object number
            // and an offset that the cross-reference stream has to list.
            if (!pk_nums_.empty()) flush_objstm();
            finish_xref_stream(id);
        } else {
            finish_table(id);
        }
        return w_.flush() && !zerr_;
    }

  private:
    void begin_obj(int64_t num) {
        if (static_cast<size_t>(num) >= offsets_.size()) grow(num);
        // The offset has to be taken before the object number is written, since a cross-reference
        // entry points at the first digit of that number.
        offsets_[static_cast<size_t>(num)] = w_.pos();
        w_.num(num);
        w_.str(" 0 obj\n");
    }
    void grow(int64_t num) {
        // Resizes to exactly num + 1 entries, so it must be called with a number at or past the
        // current end; a smaller one would cut off recorded entries. All three tables are kept
        // equally long because finish_xref_stream reads them with one index.
        size_t n = static_cast<size_t>(num) + 1;
        offsets_.resize(n, 0);
        if (packed_) {
            stm_of_.resize(n, 0);
            idx_in_.resize(n, 0);
        }
    }

    void flush_objstm() {
        // The stream's own number comes from the range above the shape's objects, so page and node
        // numbers are the same in packed and classic mode.
        int64_t num = next_free_++;
        for (size_t i = 0; i < pk_nums_.size(); i++) {
            size_t k = static_cast<size_t>(pk_nums_[i]);
            if (k >= stm_of_.size()) grow(pk_nums_[i]);
            // Each member is located by its stream's number and its index there, while its entry
            // in offsets_ stays 0. That zero is how finish_xref_stream tells packed objects from
            // directly written ones. The index stays below per_objstm and so fits 16 bits.
            stm_of_[k] = static_cast<uint32_t>(num);
            idx_in_[k] = static_cast<uint16_t>(i);
        }
        // Turns the trailing space into a newline, then measures the head: its length is /First,
        // the point from which the member offsets count. A group of just the two objects in "1 0 2
        // 34" would have /First 9.
        if (!pk_head_.empty()) pk_head_.pop_back();
        pk_head_ += '\n';
        int64_t first = static_cast<int64_t>(pk_head_.size());
        pk_head_ += pk_body_;
        // An error does not interrupt the output; zerr_ stays set and finish() returns false.
        if (!big_.run(reinterpret_cast<const uint8_t*>(pk_head_.data()), pk_head_.size(), zbuf_)) {
            zerr_ = true;
        }
        std::string keys = "/Type /ObjStm /N ";
        append_num(keys, static_cast<int64_t>(pk_nums_.size()));
        keys += " /First ";
        append_num(keys, first);
        stream_head(num, keys, zbuf_.size(), true);
        w_.raw(zbuf_.data(), zbuf_.size());
        stream_tail();
        // The next group needs empty buffers, because its member offsets start again from zero.
        pk_head_.clear();
        pk_body_.clear();
        pk_nums_.clear();
    }

    void finish_table(const std::string& id) {
        // Taken before the keyword is written, because startxref must give the position of "xref"
        // itself. The size is the highest object number plus one, as /Size requires.
        uint64_t xref = w_.pos();
        int64_t size = static_cast<int64_t>(offsets_.size());
        w_.str("xref\n0 ");
        w_.num(size);
        w_.str("\n0000000000 65535 f \n");
        for (int64_t i = 1; i < size; i++) {
            uint64_t off = offsets_[static_cast<size_t>(i)];
            // Each entry is exactly 20 bytes, ten digits and ten more characters including the
            // space before the newline, so a reader can seek to an entry by its number. A number
            // that was never written has offset 0 and is marked free.
            w_.num10(off);
            w_.str(off ? " 00000 n \n" : " 00000 f \n");
        }
        w_.str("trailer\n<< /Size ");
        w_.num(size);
        // The catalog and information dictionary have fixed numbers, so write_front must keep them
        // as objects 1 and 2.
        w_.str(" /Root 1 0 R /Info 2 0 R /ID ");
        w_.str(id);
        w_.str(" >>\nstartxref\n");
        w_.num(static_cast<int64_t>(xref));
        w_.str("\n%%EOF\n");
    }

    void finish_xref_stream(const std::string& id) {
        // This stream takes the last number and must list itself, so its table slot and offset are
        // set before the rows are built.
        int64_t num = next_free_++;
        grow(num);
        uint64_t xref = w_.pos();
        offsets_[static_cast<size_t>(num)] = xref;
        size_t size = offsets_.size();
        // Being last, this object has both the highest offset and the highest number, so the
        // larger of the two bounds every second field. The loop finds the fewest bytes that hold
        // it: an offset of 70,000 needs 3, making each row 1 + 3 + 2 = 6 bytes.
        uint64_t widest = xref > static_cast<uint64_t>(num) ? xref : static_cast<uint64_t>(num);
        int wo = 1;
        while (wo < 8 && (widest >> (8 * wo)) != 0) wo++;
        std::vector<uint8_t> rows;
        rows.reserve(size * static_cast<size_t>(3 + wo));
        // Fields are stored high byte first, in the widths that /W declares below; the two must
        // change together.
        auto put = [&](int type, uint64_t f2, unsigned f3) {
            rows.push_back(static_cast<uint8_t>(type));
            for (int b = wo - 1; b >= 0; b--) rows.push_back(static_cast<uint8_t>(f2 >> (8 * b)));
            rows.push_back(static_cast<uint8_t>(f3 >> 8));
            rows.push_back(static_cast<uint8_t>(f3));
        };
        // Object 0 is the head of the free list, with the customary generation 65535.
        put(0, 0, 65535);
        // A nonzero offset gives type 1, an object located directly in the file. Otherwise a
        // stream number gives type 2, with the index inside that stream. With neither, the number
        // is free.
        for (size_t i = 1; i < size; i++) {
            if (offsets_[i])
                put(1, offsets_[i], 0);
            else if (stm_of_[i])
                put(2, stm_of_[i], idx_in_[i]);
            else
                put(0, 0, 0);
        }
        if (!big_.run(rows.data(), rows.size(), zbuf_)) zerr_ = true;
        std::string keys = "/Type /XRef /Size ";
        append_num(keys, static_cast<int64_t>(size));
        keys += " /W [1 ";
        append_num(keys, wo);
        keys += " 2] /Root 1 0 R /Info 2 0 R /ID ";
        keys += id;
        // begin_obj records this object's offset again here; nothing has been written since xref
        // was taken, so the value is the same.
        stream_head(num, keys, zbuf_.size(), true);
        w_.raw(zbuf_.data(), zbuf_.size());
        stream_tail();
        w_.str("startxref\n");
        w_.num(static_cast<int64_t>(xref));
        w_.str("\n%%EOF\n");
    }

    writer w_;
    bool packed_;
    int64_t next_free_;
    // File offset by object number; 0 for an object that is packed or not written.
    std::vector<uint64_t> offsets_;
    // Object stream number and index within it, by object number; both tables are filled only in
    // packed mode.
    std::vector<uint32_t> stm_of_;
    std::vector<uint16_t> idx_in_;
    std::string pk_head_, pk_body_;
    std::vector<int64_t> pk_nums_;
    // fast_ uses a 4 KiB window for single page contents; big_ uses the full 32 KiB window for
    // object streams and the cross-reference stream.
    deflater fast_, big_;
    // Result buffer shared by both compressors, so it holds only the latest output.
    std::vector<uint8_t> zbuf_;
    bool zerr_ = false;
};

// A page tree with every interior node's kids listed; kids >= 0 are page
// indexes, kids < 0 are -(node index + 1).
struct tree_node {
    // The offset by one lets node 0 be told from page 0: node 0 is stored as -1, node 4 as -5.
    std::vector<int64_t> kids;
    // Pages in the whole subtree, not the number of direct kids, as /Count requires.
    int64_t count = 0;
    int64_t parent = -1; // node index
    int64_t num = 0;     // object number, set by number_tree
};
struct page_tree {
    std::vector<tree_node> nodes;
    std::vector<int64_t> page_parent; // node index of each page's parent
    int64_t root = -1;
    std::vector<int64_t> bfs; // node indexes, root first
};

// Groups pages bottom-up into nodes of at most fanout kids, spread evenly,
// until one root remains.
page_tree balanced_tree(int64_t npages, int64_t fanout) {
    page_tree t;
    t.page_parent.assign(static_cast<size_t>(npages), -1);
    std::vector<int64_t> cur(static_cast<size_t>(npages));
    // The working list starts as page indexes in order; each round replaces it with the nodes just
    // built, still in page order.
    for (int64_t i = 0; i < npages; i++) cur[static_cast<size_t>(i)] = i;
    auto make = [&](const int64_t* first, const int64_t* last) {
        int64_t k = static_cast<int64_t>(t.nodes.size());
        t.nodes.emplace_back();
        // The reference stays valid because no node is added during the rest of this call. Kids
        // that are nodes were made in an earlier round, so their counts are final and can be
        // summed.
        tree_node& n = t.nodes.back();
        n.kids.assign(first, last);
        for (const int64_t* p = first; p != last; p++) {
            if (*p >= 0) {
                n.count++;
                t.page_parent[static_cast<size_t>(*p)] = k;
            } else {
                tree_node& c = t.nodes[static_cast<size_t>(-*p - 1)];
                n.count += c.count;
                c.parent = k;
            }
        }
        return -(k + 1);
    };
    while (static_cast<int64_t>(cur.size()) > fanout) {
        int64_t n = static_cast<int64_t>(cur.size());
        // Rounding up keeps groups within the fanout, and the proportional bounds make their sizes
        // differ by at most one. 1,000 pages at fanout 32 give 32 groups of 31 or 32 pages, which
        // then fit under one root: 33 nodes. With 20 pages the loop is skipped and the root holds
        // them directly.
        int64_t groups = (n + fanout - 1) / fanout;
        std::vector<int64_t> next;
        next.reserve(static_cast<size_t>(groups));
        for (int64_t g = 0; g < groups; g++) {
            int64_t a = n * g / groups, b = n * (g + 1) / groups;
            next.push_back(make(cur.data() + a, cur.data() + b));
        }
        cur.swap(next);
    }
    // Undoes the encoding that make returns, giving the plain node index.
    t.root = -make(cur.data(), cur.data() + cur.size()) - 1;
    return t;
}

void number_tree(page_tree& t, int64_t first_num) {
    // Numbers the nodes breadth first, so the root gets first_num and the nodes fill one unbroken
    // range. The generators rely on this to place the first page object right after the tree.
    std::deque<int64_t> q{t.root};
    int64_t num = first_num;
    while (!q.empty()) {
        int64_t k = q.front();
        q.pop_front();
        t.bfs.push_back(k);
        tree_node& n = t.nodes[static_cast<size_t>(k)];
        n.num = num++;
        for (int64_t kid : n.kids)
            if (kid < 0) q.push_back(-kid - 1);
    }
}

// Some interior nodes carry a /Rotate their pages inherit.
int node_rotate(int64_t bfs_index) {
    // -1 means no /Rotate key. The root never has one, so a page with no rotation on its path
    // stays unrotated.
    if (bfs_index == 0) return -1;
    // The tests run in order and the first match wins: index 37 fits both this rule and the next,
    // and gets 180.
    if (bfs_index % 5 == 2) return 180;
    if (bfs_index % 11 == 4) return 90;
    return -1;
}

// Some pages carry their own /Rotate, including 0 and a negative turn.
int page_rotate(int64_t i) {
    // Here too the first match wins, so page 53 gets 90 although it also fits the next rule. Page
    // 11 gets an explicit 0, which overrides an inherited turn, and page 20 gets -90. Callers must
    // compare with -1 rather than test for a negative value, or the -90 pages would lose their
    // key.
    if (i % 10 == 3) return 90;
    if (i % 23 == 7) return 270;
    if (i % 31 == 11) return 0;
    if (i % 47 == 20) return -90;
    return -1;
}

void write_nodes(pdf_out& pdf, const page_tree& t, const char* root_keys,
                 int64_t (*page_num)(int64_t, int64_t), int64_t page_base) {
    std::string body;
    // Walking in bfs order writes the nodes in ascending object number. Kids can be referenced
    // before they exist in the file because their numbers are already fixed; page_num supplies the
    // page numbers, as the spacing between pages differs by shape.
    for (size_t b = 0; b < t.bfs.size(); b++) {
        const tree_node& n = t.nodes[static_cast<size_t>(t.bfs[b])];
        body = "<< /Type /Pages /Kids [";
        for (size_t i = 0; i < n.kids.size(); i++) {
            if (i) body += ' ';
            int64_t kid = n.kids[i];
            append_ref(body, kid >= 0 ? page_num(page_base, kid)
                                      : t.nodes[static_cast<size_t>(-kid - 1)].num);
        }
        body += "] /Count ";
        append_num(body, n.count);
        if (n.parent >= 0) {
            body += " /Parent ";
            append_ref(body, t.nodes[static_cast<size_t>(n.parent)].num);
        } else {
            body += ' ';
            // Only the root has no parent, so root_keys, here the /MediaBox, appears once and is
            // inherited by pages without their own.
            body += root_keys;
        }
        int r = node_rotate(static_cast<int64_t>(b));
        if (r >= 0) {
            body += " /Rotate ";
            append_num(body, r);
        }
        body += " >>";
        pdf.dict_obj(t.nodes[static_cast<size_t>(t.bfs[b])].num, body);
    }
}

void write_front(pdf_out& pdf, const std::string& name, int64_t root_num, bool font) {
    std::string s = "<< /Type /Catalog /Pages ";
    append_ref(s, root_num);
    s += " >>";
    pdf.dict_obj(1, s);
    // The name goes into a literal string unescaped, which suits the shape names because they hold
    // only letters, digits and hyphens.
    pdf.dict_obj(2, "<< /Producer (folvane benchmark generator) /Title (" + name + ") >>");
    // Without a font, numbers 3 and 4 stay available, and gen_images starts its page tree at 3.
    if (font) {
        pdf.dict_obj(3, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica "
                        "/Encoding /WinAnsiEncoding >>");
        pdf.dict_obj(4, "<< /Font << /F1 3 0 R >> /ProcSet [/PDF /Text] >>");
    }
}

const char* const words[] = {
    "the",     "page",    "turns",   "quarter", "of",      "a",       "document", "river",
    "stone",   "window",  "lantern", "under",   "over",    "quietly", "and",      "north",
    "harbour", "paper",   "ink",     "margin",  "column",  "letter",  "folio",    "binding",
    "ledger",  "signal",  "morning", "evening", "copper",  "silver",  "index",    "chapter",
    "line",    "word",    "number",  "figure",  "table",   "note",    "press",    "archive",
    "measure", "account", "report",  "season",  "weather", "garden",  "bridge",   "market",
};
// Follows the table's length, at present 48.
constexpr size_t word_count = sizeof words / sizeof words[0];

// Text page content number i: a heading and 12 to 27 lines of words.
void text_content(int64_t i, std::string& s) {
    s.clear();
    // The seed depends on i alone, so a given content comes out the same in whatever order
    // contents are made.
    rng r(0x7E47ull * 1000003ull + static_cast<uint64_t>(i));
    s += "BT\n/F1 16 Tf\n18 TL\n72 750 Td\n(Section ";
    append_num(s, i + 1);
    s += ") Tj T*\n/F1 11 Tf\n13 TL\n";
    int lines = 12 + static_cast<int>(i % 16);
    for (int l = 0; l < lines; l++) {
        s += '(';
        size_t start = s.size();
        uint64_t bits = r.next();
        int used = 0;
        // A line ends with the word that brings it to 56 characters or more; with words of up to 8
        // letters it is at most 64 long. No word contains a parenthesis or backslash, so the
        // string needs no escaping.
        while (s.size() - start < 56) {
            // One draw serves ten words at 6 bits each; the 4 bits left over are dropped.
            if (used == 10) {
                bits = r.next();
                used = 0;
            }
            if (s.size() > start) s += ' ';
            // Six bits give 0 to 63, reduced to the table size, so 50 picks entry 2. The first 16
            // words come up about twice as often as the rest.
            s += words[(bits & 63) % word_count];
            bits >>= 6;
            used++;
        }
        s += ") Tj T*\n";
    }
    s += "ET\n";
}

// Each text page takes two numbers, the page and then its content stream.
int64_t text_page_num(int64_t base, int64_t i) {
    return base + 2 * i;
}

constexpr int64_t text_variants = 1024;

bool gen_text(const std::string& name, sink& out, int64_t npages, bool packed) {
    // Objects 1 to 4 come from write_front, the tree starts at 5 and the page pairs follow. For 20
    // pages the tree is the single node 5, pages are 6, 8 and so on, and the first free number is
    // 46.
    page_tree t = balanced_tree(npages, 32);
    number_tree(t, 5);
    int64_t base = 5 + static_cast<int64_t>(t.nodes.size());
    pdf_out pdf(out, packed, base + 2 * npages);
    write_front(pdf, name, t.nodes[static_cast<size_t>(t.root)].num, true);
    write_nodes(pdf, t, "/MediaBox [0 0 612 792]", text_page_num, base);
    std::string body, content;
    std::vector<std::string> variants(static_cast<size_t>(text_variants));
    for (int64_t i = 0; i < npages; i++) {
        int64_t num = base + 2 * i;
        body = "<< /Type /Page /Parent ";
        append_ref(body, t.nodes[static_cast<size_t>(t.page_parent[static_cast<size_t>(i)])].num);
        body += " /Resources 4 0 R /Contents ";
        append_ref(body, num + 1);
        // Pages 49, 99 and so on override the inherited page size with a landscape one.
        if (i % 50 == 49) body += " /MediaBox [0 0 842 595]";
        int r = page_rotate(i);
        if (r != -1) {
            body += " /Rotate ";
            append_num(body, r);
        }
        body += " >>";
        pdf.dict_obj(num, body);
        // Page bodies repeat every text_variants pages, so each is made
        // (and compressed) once.
        std::string& text = variants[static_cast<size_t>(i % text_variants)];
        // An empty string marks a body not made yet, which works because every content has at
        // least its fixed operators. Page 1024 reuses body 0, so its heading says Section 1 again.
        if (text.empty()) {
            text_content(i % text_variants, content);
            if (!packed) {
                text = content;
            } else if (!pdf.compress(content, text)) {
                // compress() has already set the error flag, so the finish() below returns false.
                break;
            }
        }
        // In packed mode text is already compressed, so both flags are true: the filter is named
        // but the data is not compressed again.
        pdf.stream_obj(num + 1, "", reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                       packed, packed);
        if (!pdf.ok()) break;
    }
    return pdf.finish(file_id(name));
}

// Each image page takes three numbers: the page, its content stream and its image.
int64_t image_page_num(int64_t base, int64_t i) {
    return base + 3 * i;
}

// npages pages, each painting one raw RGB image of width x height of
// pseudo-random samples.
bool gen_images(const std::string& name, sink& out, int64_t npages, int64_t width, int64_t height) {
    // The tree starts at 3, since no font objects are written. For 26 pages it has two nodes of 13
    // pages and a root, numbers 3 to 5, so the first page is object 6.
    page_tree t = balanced_tree(npages, 16);
    number_tree(t, 3);
    int64_t base = 3 + static_cast<int64_t>(t.nodes.size());
    pdf_out pdf(out, false, base + 3 * npages);
    write_front(pdf, name, t.nodes[static_cast<size_t>(t.root)].num, false);
    write_nodes(pdf, t, "/MediaBox [0 0 768 480]", image_page_num, base);
    const size_t data_len = static_cast<size_t>(width * height * 3);
    // As large as the writer's buffer, so a full chunk goes to the sink without a copy. The size
    // is a multiple of 8, so fill_random drops no bytes between chunks.
    std::vector<uint8_t> chunk(1u << 20);
    std::string body, keys;
    for (int64_t i = 0; i < npages; i++) {
        int64_t num = base + 3 * i;
        body = "<< /Type /Page /Parent ";
        append_ref(body, t.nodes[static_cast<size_t>(t.page_parent[static_cast<size_t>(i)])].num);
        body += " /Resources << /XObject << /Im0 ";
        append_ref(body, num + 2);
        body += " >> /ProcSet [/PDF /ImageC] >> /Contents ";
        append_ref(body, num + 1);
        int r = page_rotate(i);
        if (r != -1) {
            body += " /Rotate ";
            append_num(body, r);
        }
        body += " >>";
        pdf.dict_obj(num, body);
        // The matrix stretches the unit square of the image over the whole 768 by 480 page, which
        // has the same proportions as 1024 by 640 samples.
        static const char paint[] = "q 768 0 0 480 0 0 cm /Im0 Do Q\n";
        pdf.stream_obj(num + 1, "", reinterpret_cast<const uint8_t*>(paint), sizeof paint - 1,
                       false);
        keys = "/Type /XObject /Subtype /Image /Width ";
        append_num(keys, width);
        keys += " /Height ";
        append_num(keys, height);
        keys += " /ColorSpace /DeviceRGB /BitsPerComponent 8";
        pdf.stream_head(num + 2, keys, data_len, false);
        // The shift binds tighter than the or, so the page index fills the low half of the seed
        // and each image gets its own sequence.
        rng g(0x1A6Eull << 32 | static_cast<uint64_t>(i));
        for (size_t done = 0; done < data_len;) {
            // An image of 1024 x 640 x 3 = 1,966,080 bytes takes one full chunk and one of 917,504
            // bytes. The sum must match the data_len already written as /Length.
            size_t n = data_len - done < chunk.size() ? data_len - done : chunk.size();
            fill_random(chunk.data(), n, g);
            pdf.out().raw(chunk.data(), n);
            done += n;
        }
        pdf.stream_tail();
        if (!pdf.ok()) break;
    }
    return pdf.finish(file_id(name));
}

void short_content(int64_t i, std::string& s) {
    s = "BT /F1 24 Tf 72 700 Td (Page ";
    append_num(s, i + 1);
    s += ") Tj ET\n";
}

// A chain of depth /Pages nodes; node d holds page d and node d+1.
bool gen_deep(const std::string& name, sink& out, int64_t depth) {
    // At depth 1,000 the nodes are objects 5 to 1004, followed by pairs of page and content from
    // 1005 on.
    const int64_t node0 = 5, page0 = 5 + depth;
    pdf_out pdf(out, false, page0 + 2 * depth);
    write_front(pdf, name, node0, true);
    std::string body, content;
    for (int64_t d = 0; d < depth; d++) {
        body = "<< /Type /Pages /Kids [";
        append_ref(body, page0 + 2 * d);
        if (d + 1 < depth) {
            body += ' ';
            append_ref(body, node0 + d + 1);
        }
        body += "] /Count ";
        // Node d covers its own page and all deeper ones, so the root counts 1,000 and the last
        // node 1.
        append_num(body, depth - d);
        if (d == 0) {
            body += " /MediaBox [0 0 612 792]";
        } else {
            body += " /Parent ";
            append_ref(body, node0 + d - 1);
        }
        // A turn holds for the pages further down the chain until a deeper node replaces it: page
        // 60 inherits 90 from node 50, and page 140 inherits 180 from node 80.
        if (d % 100 == 50) body += " /Rotate 90";
        if (d % 100 == 80) body += " /Rotate 180";
        body += " >>";
        pdf.dict_obj(node0 + d, body);
    }
    for (int64_t i = 0; i < depth; i++) {
        int64_t num = page0 + 2 * i;
        body = "<< /Type /Page /Parent ";
        append_ref(body, node0 + i);
        body += " /Resources 4 0 R /Contents ";
        append_ref(body, num + 1);
        // The page's own value takes precedence over whatever the chain passes down.
        if (i % 7 == 3) body += " /Rotate 270";
        body += " >>";
        pdf.dict_obj(num, body);
        short_content(i, content);
        pdf.stream_obj(num + 1, "", reinterpret_cast<const uint8_t*>(content.data()),
                       content.size(), false);
    }
    return pdf.finish(file_id(name));
}

// One /Pages node with npages kids sharing one content stream.
bool gen_wide(const std::string& name, sink& out, int64_t npages) {
    // Object 5 is the shared content and 6 the root. The page dictionaries below spell out both
    // numbers, so they must change together.
    const int64_t root = 6, page0 = 7;
    pdf_out pdf(out, false, page0 + npages);
    write_front(pdf, name, root, true);
    static const char paint[] = "BT /F1 24 Tf 72 700 Td (One of many pages) Tj ET\n";
    pdf.stream_obj(5, "", reinterpret_cast<const uint8_t*>(paint), sizeof paint - 1, false);
    std::string body = "<< /Type /Pages /MediaBox [0 0 612 792] /Count ";
    append_num(body, npages);
    body += " /Kids [";
    for (int64_t i = 0; i < npages; i++) {
        // A newline before every tenth reference keeps the lines of this very long array short.
        body += (i % 10 == 0) ? '\n' : ' ';
        append_ref(body, page0 + i);
    }
    body += "\n] >>";
    pdf.dict_obj(root, body);
    for (int64_t i = 0; i < npages; i++) {
        body = "<< /Type /Page /Parent 6 0 R /Resources 4 0 R /Contents 5 0 R";
        if (i % 10 == 9) body += " /Rotate 90";
        body += " >>";
        pdf.dict_obj(page0 + i, body);
    }
    return pdf.finish(file_id(name));
}

} // namespace

const std::vector<shape_info>& shapes() {
    // Built on the first call and kept until exit, so the returned reference stays valid. The
    // command lists these names and checks its argument against them, so a new shape needs an
    // entry here as well as a branch in generate.
    static const std::vector<shape_info> list = {
        {"text-20", "20 text pages, plain objects, classic xref table (batch runs)"},
        {"text-1k", "1,000 text pages, plain objects, classic xref table"},
        {"text-1k-objstm", "1,000 text pages, object streams, xref stream"},
        {"text-10k", "10,000 text pages, plain objects, classic xref table"},
        {"text-10k-objstm", "10,000 text pages, object streams, xref stream"},
        {"text-100k", "100,000 text pages, plain objects, classic xref table"},
        {"text-100k-objstm", "100,000 text pages, object streams, xref stream"},
        {"images-50m", "26 pages, each a raw 1024x640 RGB image (about 51 MB)"},
        {"images-500m", "256 pages, each a raw 1024x640 RGB image (about 503 MB)"},
        {"deep-1000", "page tree nested 1,000 /Pages nodes deep"},
        {"wide-100k", "one /Pages node with 100,000 kids"},
    };
    return list;
}

bool generate(const std::string& name, sink& out, std::string& err) {
    bool ok;
    if (name == "text-20")
        ok = gen_text(name, out, 20, false);
    else if (name == "text-1k")
        ok = gen_text(name, out, 1000, false);
    else if (name == "text-1k-objstm")
        ok = gen_text(name, out, 1000, true);
    else if (name == "text-10k")
        ok = gen_text(name, out, 10000, false);
    else if (name == "text-10k-objstm")
        ok = gen_text(name, out, 10000, true);
    else if (name == "text-100k")
        ok = gen_text(name, out, 100000, false);
    else if (name == "text-100k-objstm")
        ok = gen_text(name, out, 100000, true);
    else if (name == "images-50m")
        ok = gen_images(name, out, 26, 1024, 640);
    else if (name == "images-500m")
        ok = gen_images(name, out, 256, 1024, 640);
    else if (name == "deep-1000")
        ok = gen_deep(name, out, 1000);
    else if (name == "wide-100k")
        ok = gen_wide(name, out, 100000);
    else {
        // This message is set separately because no generator has run; the one below covers both
        // write and compression failures, which the generators report only as false.
        err = "unknown shape '" + name + "'";
        return false;
    }
    if (!ok) err = "writing " + name + " failed";
    return ok;
}

std::vector<uint8_t> text_like_bytes(size_t n) {
    std::vector<uint8_t> v;
    // The loop adds whole contents and can pass n by part of one. A content is well under 4096
    // bytes, so the extra room avoids a reallocation before the cut to n.
    v.reserve(n + 4096);
    std::string s;
    // The index is not wrapped at text_variants here, so each content added has its own seed and
    // heading.
    for (int64_t i = 0; v.size() < n; i++) {
        text_content(i, s);
        v.insert(v.end(), s.begin(), s.end());
    }
    v.resize(n);
    return v;
}

std::vector<uint8_t> binary_like_bytes(size_t n) {
    // Rows of 1024 RGB samples; the first a gradient, each next one the row
    // above with about one sample in six nudged, so the data is a mix of
    // literals and short matches one row back.
    std::vector<uint8_t> v(n);
    rng r(0xB1A5ull);
    const size_t row = 1024 * 3;
    uint64_t bits = 0;
    int left = 0;
    for (size_t i = 0; i < n; i++) {
        // Each draw supplies eight bytes, one per output byte, used from the low end.
        if (left == 0) {
            bits = r.next();
            left = 8;
        }
        unsigned b = static_cast<unsigned>(bits & 0xFF);
        bits >>= 8;
        left--;
        if (i < row) {
            // The sample index divided by 4 runs from 0 to 255 across the row, the channels are 40
            // apart and the low two bits add noise. Sums wrap at 256: byte 3001 is 250 + 40 = 290,
            // stored as 34 plus the noise.
            v[i] = static_cast<uint8_t>((i / 3) / 4 + (i % 3) * 40 + (b & 3));
        } else if (b % 6 == 0) {
            // The top three bits turn into a change of -3 to +4, wrapping at 256, and a change of
            // 0 is possible. Changes carry on into later rows, since each row copies the one
            // above.
            v[i] = static_cast<uint8_t>(v[i - row] + (b >> 5) - 3);
        } else {
            v[i] = v[i - row];
        }
    }
    return v;
}

} // namespace folvane_bench
