// One loaded document and the turns asked of it: the single way the C
// interface, the command, the fuzz targets and the benchmarks reach the library.
#pragma once

#include "destination.hpp"
#include "error_kind.hpp"
#include "orient/answer.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace folvane {

// How write() writes: a new file, or an incremental update of the input.
enum class write_form { full, incremental };

// How turn() reads its degrees: added to the page's rotation, or as the new rotation.
enum class turn_mode { by, to };

// How a page is displayed: wider than tall, taller than wide, or neither
// (square, or its size is not known).
enum class page_shape { neither, landscape, portrait };

// A page's displayed width and height in points, after its rotation, as exact
// decimals ("612", "595.276"). known is false when no readable /MediaBox applies.
struct page_size {
    bool known = false;
    std::string width, height;
    page_shape shape = page_shape::neither;
};

// A page's rotation and displayed size together.
struct page_facts {
    int64_t rotation = -1;
    page_size size;
};

// What a name or a descriptor leads to, as a caller checks its inputs and
// outputs before loading them: its kind and, where it has one, its identity.
enum class file_kind : uint8_t {
    regular,   // a file with a size
    block,     // a block device
    directory, // holds no bytes
    stream,    // a pipe, a FIFO, a socket, a terminal: read once to its end
};
struct file_facts {
    file_kind kind = file_kind::stream;
    uint64_t dev = 0, ino = 0;
};

// The facts of what path names, links followed; false with errno set.
bool facts_of_path(const char* path, file_facts& out);
// The facts of the open descriptor fd; false with errno set.
bool facts_of_descriptor(int fd, file_facts& out);
// The text of a failed file operation's reason (an errno value): the system's
// own words, Windows' where the failure came from it.
const char* reason_text(int cause);

// Loads a file once, answers page rotations, records turns and writes the
// result. One session per file; a session is used by one thread at a time,
// and sessions on different threads are independent. Failures set the
// calling thread's error text. Allocation failure throws std::bad_alloc.
class session {
  public:
    session();
    ~session();
    session(const session&) = delete;
    session& operator=(const session&) = delete;

    // Loads path, dropping any earlier document and its turns. False with the
    // error text set (the session is then empty).
    bool load(const char* path);

    // The password load() and load_incremental() open an encrypted file with: its
    // user or its owner password. Without one the empty user password is tried,
    // which most encrypted files have. Kept until replaced or the session ends,
    // then overwritten; never part of a message. A wrong or missing one fails the
    // load with "encrypted PDF: wrong password" or "... password needed" (kind
    // password).
    void set_password(std::string_view password);

    // Whether load() reads a regular file through a mapping of it instead of
    // into memory it allocates (off until asked): faster, but only for a
    // process that owns its signals. It must route SIGBUS to mapped_input_fault,
    // as a file truncated underneath a mapping raises it. A load that met such a
    // fault fails with "input file changed while reading: FILE" (kind
    // input_changed); after the load, changed_underneath() tells whether the
    // answers read since may be wrong for that reason. The incremental reading and
    // pipes are read as before.
    void read_mapped(bool on) { mapped_ = on; }

    // True when the loaded document is a mapping that lost a page to its file
    // shrinking: what was read from it since the load is not the file's.
    bool changed_underneath() const;

    // For a SIGBUS handler: true when addr was a page of a mapped input, which
    // then reads as zeros so that the access completes (and the reading of that
    // input fails as above); false for any other fault, which the handler then
    // treats as it would without folvane. Safe in a signal handler.
    static bool mapped_input_fault(const void* addr);

    // True when the loaded document is encrypted. Such a document keeps its
    // encryption: write() writes it as an incremental update in either form (the
    // full form appends the update to the loaded bytes), its new page objects'
    // strings encrypted and the trailer keeping /Encrypt and /ID; a turn is
    // written only when the permissions allow assembling the document (modifying
    // it, in revision 2) or the owner password opened it.
    bool encrypted() const;

    // The number of pages; 0 when nothing is loaded.
    int32_t page_count() const;

    // The rotation of the 1-based page, 0..359, with the turns recorded so far;
    // -1 with the error text set when the page is out of range.
    int64_t rotation(int32_t page) const;

    // The displayed size of the 1-based page: its /CropBox (else /MediaBox),
    // each its own or inherited through the page tree, cut to the MediaBox,
    // with the rotation() of the page applied. known is false, with the error
    // text set, when the page is out of range.
    page_size size(int32_t page) const;

    // The rotation() and size() of each listed 1-based page, into out (as many
    // entries as pages); a long list is worked out on threads. False with the
    // error text set for the first page out of range, and out unchanged.
    bool describe(std::span<const int32_t> pages, std::span<page_facts> out) const;

    // The orientation of each listed 1-based page, into out (as many entries as
    // pages): the clockwise turn that makes it read upright from its rotation()
    // now, judged from the direction of its text, or from its scanned image when it
    // has little text; a long list is worked out on threads (after load(); one
    // thread after load_incremental(), which reads the content through its
    // locator). False with the error text set for the first page out of range,
    // and out unchanged.
    bool orient(std::span<const int32_t> pages, std::span<page_orientation> out) const;

    // The shape of the 1-based page as size() gives it, without the text;
    // neither when the page is out of range.
    page_shape shape(int32_t page) const;

    // The object number of the 1-based page's dictionary; -1 with the error text set
    // when the page is out of range.
    int64_t page_object(int32_t page) const;

    // Turns the listed 1-based pages (none when the list is empty): by adds
    // degrees (any amount, clockwise) to each page's rotation, to sets it to
    // degrees; the result is reduced to 0..359. Every new value is computed
    // from the rotations before this call, so a page listed twice is turned
    // once. A page already at its new value is left as it is. False with the
    // error text set, and nothing recorded, when a page number is out of
    // range (the first such in the list is named).
    bool turn(std::span<const int32_t> pages, turn_mode mode, int32_t degrees);

    // Turns every page, as turn() does a list of them all in page order.
    void turn_all(turn_mode mode, int32_t degrees);

    // The number of page objects whose /Rotate the recorded turns set.
    int64_t changes() const;

    // True when path names the regular file load() read, unchanged since: the
    // same device and inode, size, and modification and change times. False
    // when it does not, when it cannot be examined, or when nothing was loaded
    // from a regular file.
    bool unchanged(const char* path) const;

    // The highest object number of the document, which sizes the written
    // cross-reference table; 0 when nothing is loaded.
    int64_t max_object_number() const;

    // Reads path for an incremental update instead of load(): the cross-reference
    // chain from the last startxref, the catalog, the page tree and the objects it
    // needs, each read where the chain places it. Pages, rotations and turns then work
    // as after load(). False with the error text set when the chain or an object it
    // names fails a check ("cross-reference data is damaged (...)").
    //
    // With pages_needed > 0 the page walk may stop once it has met that many pages
    // (for a selection whose highest page is known beforehand): page_count() is then
    // pages_needed when the walk stopped there, else the true count, and a damaged
    // part of the page tree after those pages is not read.
    //
    // An encrypted file is opened with the password as load() opens it; without one,
    // a file whose empty user password fails is still read when its page objects are
    // plain (they are written back with their encrypted strings as they are), and
    // refused with "encrypted PDF: password needed (...)" when one lies in an object
    // stream.
    bool load_incremental(const char* path, int32_t pages_needed = 0);

    // Reads path for answers only (page count, rotations, sizes, shapes): through the
    // cross-reference chain as load_incremental() reads it when the whole file agrees
    // with the chain (every object header and trailer in it is one the chain names,
    // no encryption, every page box a direct array), else as load() reads it. The
    // answers, messages and result are always those of load(); only the cost differs.
    // orient() and write() are not for such a session.
    bool load_answers(const char* path);

    // Writes the document with the recorded turns to the destination, in one of
    // two forms. The full form (after load()) writes a new file: every object
    // copied, the turned pages' dictionaries rewritten; when no turn changed a
    // page, the input's bytes unchanged (nothing at all when the target is the
    // loaded file and it is unchanged). A path is replaced (staged, when the
    // destination says so), a descriptor written from where it stands.
    //
    // The incremental form (after load_incremental()) appends the turns to the
    // input as an incremental update: in place (the file grows; on failure it
    // is cut back to its old length), or to the destination as a copy of the
    // input followed by the update. Without changes the input is left or
    // copied as it is.
    //
    // False with the error text set (and errno telling the cause of a failed
    // file operation); whatever was at the target is then unchanged.
    bool write(const destination& to, write_form form = write_form::full) const;

    // The calling thread's error text, as the last failed call left it, and
    // its kind: what a caller decides on (the file-operation kinds leave the
    // cause in errno).
    static const char* last_error();
    static error_kind last_error_kind();

  private:
    struct state; // the document and the recorded changes
    // Records the new values of the n pages page_at(0..n), all in range.
    template <class Page> void record(size_t n, Page page_at, turn_mode mode, int32_t degrees);
    std::unique_ptr<state> s_;
    std::string password_;
    bool has_password_ = false;
    bool mapped_ = false;
};

// The outputs of many files left staged by session::write (each file's
// destination.staged set to slot(i)) for one commit: each synced, then each
// placed, then each directory synced once. Until a file is placed its target
// is as it was; what is not placed is removed with the group.
class output_group {
  public:
    explicit output_group(size_t files);
    ~output_group();
    output_group(const output_group&) = delete;
    output_group& operator=(const output_group&) = delete;

    // Where file i's write leaves its new file.
    staged_output* slot(size_t i);
    // The bytes staged for file i.
    int64_t size(size_t i) const;
    // Makes file i's new bytes durable; false with the error text and errno
    // set, its target as it was (see staged_output).
    bool sync(size_t i);
    // Puts file i's output in place; false with the error text and errno set,
    // its target as it was.
    bool place(size_t i);
    // Syncs the directory of each placed file among [first, last) once and
    // drops those files' staged state.
    void close(size_t first, size_t last);

  private:
    std::unique_ptr<staged_output[]> staged_;
};

} // namespace folvane
