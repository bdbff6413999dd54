// CCITT fax images for the image method: the data wrapped in a small TIFF held in
// memory and read row by row through libtiff, with libtiff's messages kept quiet.
#include "orient/image_decode.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <tiffio.h>

namespace folvane {

namespace {

// The TIFF in memory, read through libtiff's client procedures.
struct memory_file {
    // The whole file, header and fax data together. libtiff is handed only a pointer to this
    // struct, so it has to outlive the TIFF handle.
    std::string bytes;
    // Where the next read starts. A seek may put it past the end of bytes; mem_read then gives 0,
    // as at end of file.
    uint64_t pos = 0;
};

// Copies at most what is left, so a request that runs over the end comes back short instead of
// reading past the string.
tmsize_t mem_read(thandle_t h, void* buf, tmsize_t n) {
    auto* m = static_cast<memory_file*>(h);
    if (n <= 0 || m->pos >= m->bytes.size()) return 0;
    const uint64_t k = std::min<uint64_t>(static_cast<uint64_t>(n), m->bytes.size() - m->pos);
    std::memcpy(buf, m->bytes.data() + m->pos, k);
    m->pos += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t mem_write(thandle_t, void*, tmsize_t) {
    return 0;
}

// The bound is tested before the addition, so base + off cannot wrap round to a small position.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
    auto* m = static_cast<memory_file*>(h);
    uint64_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? m->bytes.size() : 0;
    if (off > UINT64_MAX - base) return static_cast<toff_t>(-1);
    m->pos = base + off;
    return m->pos;
}

// The bytes belong to the caller's memory_file, so closing the handle has nothing to release.
int mem_close(thandle_t) {
    return 0;
}
toff_t mem_size(thandle_t h) {
    return static_cast<memory_file*>(h)->bytes.size();
}
// Zero tells libtiff that no mapping is available, which leaves mem_read as the way to the data.
int mem_map(thandle_t, void**, toff_t*) {
    return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}

// A nonzero return marks the message as handled, so libtiff does not pass it on to its
// process-wide handler.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// Low byte first, to agree with the "II" mark at the head of the file.
void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
// One 12-byte directory entry holding a single value. A short (type 3) fills the first two bytes
// of the value field and zeros pad the rest.
void entry(std::string& s, unsigned tag, unsigned type, uint32_t value) {
    put16(s, tag);
    put16(s, type);
    put32(s, 1);
    if (type == 3) {
        put16(s, value);
        put16(s, 0);
    } else {
        put32(s, value);
    }
}

// A one-strip little-endian TIFF: header, directory, then the fax data.
std::string wrap(const uint8_t* data, int64_t n, uint32_t columns, uint32_t rows,
                 unsigned compression, uint32_t options) {
    constexpr unsigned k_short = 3, k_long = 4;
    // Must equal the number of entry calls below: ten common ones, and an options entry for Group
    // 3 or Group 4.
    const unsigned count = compression == COMPRESSION_CCITTRLE ? 10 : 11;
    // Header, entry count, entries, then the next-directory offset: 8 + 2 + 11 * 12 + 4 = 146, or
    // 134 with ten entries.
    const uint32_t data_at = 8 + 2 + count * 12 + 4;
    std::string s = "II*";
    s.push_back('\0');
    put32(s, 8);
    put16(s, count);
    // TIFF wants directory entries in ascending tag order, so a new one has to go in at its place.
    entry(s, TIFFTAG_IMAGEWIDTH, k_long, columns);
    entry(s, TIFFTAG_IMAGELENGTH, k_long, rows);
    entry(s, TIFFTAG_BITSPERSAMPLE, k_short, 1);
    entry(s, TIFFTAG_COMPRESSION, k_short, compression);
    entry(s, TIFFTAG_PHOTOMETRIC, k_short, PHOTOMETRIC_MINISWHITE);
    entry(s, TIFFTAG_FILLORDER, k_short, FILLORDER_MSB2LSB);
    entry(s, TIFFTAG_STRIPOFFSETS, k_long, data_at);
    entry(s, TIFFTAG_SAMPLESPERPIXEL, k_short, 1);
    entry(s, TIFFTAG_ROWSPERSTRIP, k_long, rows);
    entry(s, TIFFTAG_STRIPBYTECOUNTS, k_long, static_cast<uint32_t>(n));
    if (compression == COMPRESSION_CCITTFAX3) entry(s, TIFFTAG_T4OPTIONS, k_long, options);
    if (compression == COMPRESSION_CCITTFAX4) entry(s, TIFFTAG_T6OPTIONS, k_long, options);
    // Zero ends the list of directories; the fax data starts right after it, at data_at.
    put32(s, 0);
    s.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    return s;
}

} // namespace

bool decode_ccitt(const uint8_t* data, int64_t n, const image_facts& f, const drawn_size& s,
                  gray_raster& out, const char*& why) {
    const ccitt_params& p = f.ccitt;
    const int64_t columns = p.columns, rows = p.rows > 0 ? p.rows : f.height;
    // The division keeps the pixel count from overflowing and relies on rows >= 1 being tested
    // first. The limit on n leaves room for the header within TIFF's 32-bit offsets.
    if (columns < 1 || columns > (1 << 20) || rows < 1 || rows > (1 << 20) ||
        columns > k_max_source_pixels / rows || n < 1 || n > UINT32_MAX - 4096) {
        why = "CCITT image size is out of range";
        return false;
    }
    // A negative K means Group 4, which takes no options here; K of zero or more is sorted out
    // below.
    unsigned compression = COMPRESSION_CCITTFAX4;
    uint32_t options = 0;
    if (p.k >= 0) {
        // Modified Huffman without end-of-line codes, rows on byte boundaries, is
        // TIFF's own scheme 2; the other one-dimensional and mixed codings are
        // Group 3 with the fill bits the data is written with.
        const bool rle = p.k == 0 && p.byte_align && !p.end_of_line;
        compression = rle ? COMPRESSION_CCITTRLE : COMPRESSION_CCITTFAX3;
        options = (p.k > 0 ? GROUP3OPT_2DENCODING : 0) | (p.byte_align ? GROUP3OPT_FILLBITS : 0);
    }
    memory_file file;
    file.bytes = wrap(data, n, static_cast<uint32_t>(columns), static_cast<uint32_t>(rows),
                      compression, options);
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    if (!opts) throw std::bad_alloc();
    // The handlers are set for this handle only, so other users of libtiff in the process keep
    // theirs.
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, 64 << 20);
    // The "m" turns memory mapping off. The options are needed only while opening and can be freed
    // at once.
    TIFF* t = TIFFClientOpenExt("ccitt", "rm", &file, mem_read, mem_write, mem_seek, mem_close,
                                mem_size, mem_map, mem_unmap, opts);
    TIFFOpenOptionsFree(opts);
    if (!t) {
        why = "CCITT data is broken";
        return false;
    }
    row_reducer red;
    if (!red.start(columns, rows, reduction_factor(columns, s.width_pt, k_min_dpi),
                   reduction_factor(rows, s.height_pt, k_min_dpi), out)) {
        TIFFClose(t);
        why = "image is too large";
        return false;
    }
    const tmsize_t line = TIFFScanlineSize(t);
    // The loop below reads (columns + 7) / 8 bytes of each row, so a shorter line would be
    // overrun.
    if (line < (columns + 7) / 8) {
        TIFFClose(t);
        why = "CCITT data is broken";
        return false;
    }
    std::vector<uint8_t> bits(static_cast<size_t>(line)), gray(static_cast<size_t>(columns));
    // libtiff gives 1 for black. The samples are 0 for black unless BlackIs1, and
    // a sample of 0 is dark unless /Decode swaps.
    const bool one_is_dark = p.black_is_1 == f.inverted;
    // With BlackIs1 false and no swap, one_is_dark is true: a 1 bit from libtiff becomes gray 0
    // and a 0 bit 255. Setting just one of the two flags exchanges them.
    const uint8_t set = one_is_dark ? 0 : 255, clear = one_is_dark ? 255 : 0;
    for (int64_t y = 0; y < rows; y++) {
        // Damaged or cut-off data ends the reading here, and the rows before it still count; only
        // an image without a single row is refused.
        if (TIFFReadScanline(t, bits.data(), static_cast<uint32_t>(y), 0) < 0) break;
        for (int64_t x = 0; x < columns; x++)
            gray[static_cast<size_t>(x)] =
                (bits[static_cast<size_t>(x >> 3)] >> (7 - (x & 7))) & 1 ? set : clear;
        red.push(gray.data());
    }
    TIFFClose(t);
    if (red.rows_seen() == 0) {
        why = "CCITT data is broken";
        return false;
    }
    return true;
}

} // namespace folvane
