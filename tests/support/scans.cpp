// Scanned pages with known truth for the image method's tests and benchmark:
// a text generator, pdftoppm for rendering, and JPEG, G4 and Flate encoders.
#include "support/scans.hpp"

#include "support/encode.hpp"
#include "support/fixture.hpp"

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <jpeglib.h>
#include <random>
#include <sstream>
#include <tiffio.h>
#include <vector>

namespace scans {

namespace {

const char* const k_words[] = {
    "the",     "of",      "and",      "to",      "in",       "is",      "was",     "for",
    "that",    "on",      "as",       "with",    "by",       "at",      "from",    "paper",
    "they",    "this",    "which",    "are",     "be",       "have",    "not",     "one",
    "river",   "were",    "but",      "all",     "their",    "an",      "said",    "there",
    "been",    "has",     "more",     "when",    "who",      "will",    "would",   "market",
    "out",     "into",    "up",       "so",      "them",     "can",     "only",    "other",
    "new",     "some",    "could",    "time",    "these",    "two",     "may",     "then",
    "first",   "any",     "now",      "such",    "like",     "our",     "over",    "report",
    "even",    "most",    "made",     "after",   "also",     "did",     "many",    "before",
    "must",    "through", "back",     "years",   "where",    "much",    "your",    "way",
    "well",    "down",    "should",   "because", "each",     "just",    "those",   "people",
    "how",     "too",     "little",   "state",   "good",     "very",    "make",    "world",
    "still",   "own",     "see",      "work",    "long",     "get",     "here",    "between",
    "both",    "life",    "being",    "under",   "never",    "day",     "same",    "another",
    "know",    "while",   "last",     "might",   "great",    "old",     "year",    "off",
    "come",    "since",   "against",  "go",      "came",     "right",   "used",    "take",
    "three",   "council", "meeting",  "budget",  "schedule", "account", "village", "harbour",
    "weather", "station", "quarter",  "answer",  "number",   "figure",  "table",   "measure",
    "garden",  "summer",  "winter",   "morning", "evening",  "letter",  "office",  "service",
    "public",  "private", "national", "general", "question", "history", "problem", "system"};

const char* const k_fonts[] = {"Helvetica", "Times-Roman", "Courier", "Helvetica-Bold",
                               "Times-Italic"};

// The object numbers are fixed by position: 1 catalog, 2 page tree, 3 page, 4 content, 5
// extra_objects. Callers write "5 0 R" into resources on that basis. extra_objects is the body of
// a single object, since make_pdf adds one "obj" and "endobj" pair around it.
std::string one_page(const std::string& resources, const std::string& content, double w, double h,
                     const std::string& extra_objects = "") {
    std::ostringstream page;
    page << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " << w << " " << h << "] /Resources "
         << resources << " /Contents 4 0 R >>";
    std::vector<std::string> objs = {"<< /Type /Catalog /Pages 2 0 R >>",
                                     "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", page.str(),
                                     "<< /Length " + std::to_string(content.size()) +
                                         " >>\nstream\n" + content + "\nendstream"};
    if (!extra_objects.empty()) objs.push_back(extra_objects);
    return fixture::make_pdf(objs);
}

std::string escape(const std::string& s) {
    std::string o;
    for (char c : s) {
        if (c == '(' || c == ')' || c == '\\') o.push_back('\\');
        o.push_back(c);
    }
    return o;
}

} // namespace

std::string text_page_pdf(unsigned seed) {
    std::mt19937 rng(seed);
    // The standard fixes the output of mt19937 but not that of its distributions, so the plain
    // remainder gives the same page for a seed on every platform. Each call moves the generator
    // on: adding, dropping or reordering a pick changes everything chosen after it.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const int font = pick(5);
    const double size = 9 + pick(5);
    const double lead = size * (1.2 + 0.1 * pick(3));
    const double margin = 54 + 6 * pick(7);
    const int columns = pick(4) == 0 ? 2 : 1;
    const double gap = 24;
    // With margin 54, one column is 612 - 108 = 504 points wide. Two columns are (504 - 24) / 2 =
    // 240 points each, and the second starts at x = 54 + 264 = 318.
    const double col_w = (612 - 2 * margin - (columns - 1) * gap) / columns;
    // Average glyph width as a share of the size, by font family.
    const double glyph = font == 2 ? 0.6 : font == 1 || font == 4 ? 0.45 : 0.5;
    std::ostringstream c;
    double y = 792 - margin;
    c << "BT /F1 " << size * 1.6 << " Tf " << margin << " " << y << " Td (";
    for (int i = 0, n = 2 + pick(4); i < n; i++)
        c << (i ? " " : "") << k_words[pick(static_cast<int>(std::size(k_words)))];
    c << ") Tj ET\n";
    y -= lead * 2.5;
    const double top = y;
    // The limit is for the whole page: lines is not reset between columns. With 20 wanted and two
    // columns the limit is 40, so if 30 lines fit in the first column, the second gets 10.
    const int lines_wanted = 20 + pick(40);
    int lines = 0;
    for (int col = 0; col < columns; col++) {
        y = top;
        const double x = margin + col * (col_w + gap);
        while (y > margin && lines < lines_wanted * columns) {
            std::string line;
            // About one line in seven stops at 30 to 70 percent of the column, as the last line of
            // a paragraph does.
            const double end = pick(7) == 0 ? col_w * (0.3 + 0.1 * pick(5)) : col_w;
            while (true) {
                std::string w = k_words[pick(static_cast<int>(std::size(k_words)))];
                if (pick(12) == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
                // The width is an estimate, not a measurement: at size 10 and glyph 0.5 a
                // character counts 5 points, so 504 points hold 100 characters, one of them
                // reserved for a space. The word that does not fit is dropped, not carried over.
                // In a narrow column even the first word can fail, as "question" does in Courier
                // 13 at 9 * 7.8 = 70.2 points against 61.2. The line is then empty, but y still
                // moves on, so the outer loop ends.
                if ((line.size() + w.size() + 1) * size * glyph > end) break;
                line += (line.empty() ? "" : " ") + w;
            }
            c << "BT /F1 " << size << " Tf " << x << " " << y << " Td (" << escape(line)
              << ") Tj ET\n";
            // A shortened line is followed by a wider gap, which sets paragraphs apart.
            y -= end < col_w ? lead * 1.6 : lead;
            lines++;
        }
    }
    std::string res = std::string("<< /Font << /F1 5 0 R >> >>");
    return one_page(res, c.str(), 612, 792,
                    std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + k_fonts[font] +
                        " >>");
}

bool have_renderer() {
    // The command runs once per process and its result is kept for later calls.
    static const bool have = std::system("pdftoppm -v >/dev/null 2>&1") == 0;
    return have;
}

folvane::gray_raster render(const std::string& pdf, int dpi) {
    folvane::gray_raster r;
    // The number gives each call its own file names in the shared temporary directory.
    static int serial = 0;
    const std::string name = "render" + std::to_string(serial++);
    const std::string in = fixture::write_temp(name + ".pdf", pdf);
    const std::string out = fixture::temp_dir() + "/" + name;
    // -singlefile makes pdftoppm write out + ".pgm" without a page number, the name read back
    // below. The single quotes keep spaces in the temporary path from splitting an argument.
    const std::string cmd = "pdftoppm -r " + std::to_string(dpi) + " -gray -singlefile '" + in +
                            "' '" + out + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return r;
    const std::string pgm = fixture::read_file(out + ".pgm");
    std::remove((out + ".pgm").c_str());
    std::remove(in.c_str());
    std::istringstream s(pgm);
    std::string magic;
    int64_t w = 0, h = 0, top = 0;
    s >> magic >> w >> h >> top;
    // Exactly one whitespace byte separates the header from the pixels. Skipping more would eat
    // pixels whose value happens to be that of a space or newline.
    s.get();
    if (magic != "P5" || top != 255 || w < 1 || h < 1) return r;
    const size_t at = static_cast<size_t>(s.tellg());
    // For the header "P5\n10 4\n255\n", at is 12, so at least 52 bytes are needed. A shorter file
    // gives the empty raster, as r is filled only after this check.
    if (pgm.size() < at + static_cast<size_t>(w * h)) return r;
    r.w = w, r.h = h;
    r.px.assign(pgm.begin() + static_cast<std::ptrdiff_t>(at),
                pgm.begin() + static_cast<std::ptrdiff_t>(at + static_cast<size_t>(w * h)));
    return r;
}

folvane::gray_raster turn_cw(const folvane::gray_raster& r, int quarters) {
    folvane::gray_raster o;
    // The remainder of a negative number is negative in C++, so 4 is added and the remainder taken
    // again: -1 becomes 3, a quarter turn to the left.
    quarters = ((quarters % 4) + 4) % 4;
    const bool swap = quarters % 2 == 1;
    o.w = swap ? r.h : r.w;
    o.h = swap ? r.w : r.h;
    o.px.resize(r.px.size());
    for (int64_t y = 0; y < r.h; y++)
        for (int64_t x = 0; x < r.w; x++) {
            int64_t ox = x, oy = y;
            // In a raster 3 wide and 2 high, the top left pixel (0, 0) goes to (1, 0), the top
            // right corner of the result, which is 2 wide and 3 high.
            if (quarters == 1) ox = r.h - 1 - y, oy = x;
            if (quarters == 2) ox = r.w - 1 - x, oy = r.h - 1 - y;
            if (quarters == 3) ox = y, oy = r.w - 1 - x;
            o.px[static_cast<size_t>(oy * o.w + ox)] = r.px[static_cast<size_t>(y * r.w + x)];
        }
    return o;
}

const char* codec_name(codec c) {
    switch (c) {
    case codec::jpeg:
        return "JPEG";
    case codec::g4:
        return "G4";
    case codec::flate:
        return "Flate";
    }
    return "?";
}

namespace {

std::string jpeg_data(const folvane::gray_raster& r) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // The compressor keeps a pointer to err, so err must live as long as c. This standard handler
    // ends the process on a fatal error, so no call below returns a failure to check.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&c, &buf, &len);
    c.image_width = static_cast<JDIMENSION>(r.w);
    c.image_height = static_cast<JDIMENSION>(r.h);
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    // The defaults are derived from the input color space, which must therefore be set before.
    // They also reset the quality tables, so jpeg_set_quality comes after.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        // The library's row type is not const, though compression only reads the pixels. Each
        // write advances next_scanline, which drives the loop and selects the next row.
        JSAMPROW row = const_cast<JSAMPLE*>(r.px.data() + c.next_scanline * r.w);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // buf and len hold the final stream only after this call, since the library may replace the
    // buffer as it grows. The last buffer was allocated with malloc and is the caller's to free.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<char*>(buf), len);
    std::free(buf);
    return out;
}

std::string g4_data(const folvane::gray_raster& r) {
    static int serial = 0;
    const std::string path = fixture::temp_dir() + "/g4-" + std::to_string(serial++) + ".tif";
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t) return "";
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(r.w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(r.h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    // One strip for the whole image makes raw strip 0 the complete G4 stream, which is what a
    // single PDF image needs.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(r.h));
    std::vector<uint8_t> row(static_cast<size_t>((r.w + 7) / 8));
    for (int64_t y = 0; y < r.h; y++) {
        // The row is reused and the loop below only sets bits, so the previous row must be cleared
        // first.
        std::fill(row.begin(), row.end(), 0);
        // Pixels are packed with the leftmost in the highest bit: x = 10 sets 0x20 in byte 1. A
        // set bit means black, to match the MINISWHITE tag above.
        for (int64_t x = 0; x < r.w; x++)
            if (r.px[static_cast<size_t>(y * r.w + x)] < 128)
                row[static_cast<size_t>(x >> 3)] |= static_cast<uint8_t>(0x80 >> (x & 7));
        TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0);
    }
    TIFFClose(t);
    // Closing the file writes out the strip and its size; opening it again allows the compressed
    // bytes to be read without decoding. The counts array belongs to t, so it is used before the
    // next close.
    t = TIFFOpen(path.c_str(), "r");
    if (!t) return "";
    uint64_t* counts = nullptr;
    TIFFGetField(t, TIFFTAG_STRIPBYTECOUNTS, &counts);
    std::string out(counts ? static_cast<size_t>(counts[0]) : 0, '\0');
    if (!out.empty()) TIFFReadRawStrip(t, 0, out.data(), static_cast<tmsize_t>(out.size()));
    TIFFClose(t);
    std::remove(path.c_str());
    return out;
}

} // namespace

image_stream encode(const folvane::gray_raster& r, codec c) {
    image_stream s;
    const std::string size = "/Type /XObject /Subtype /Image /Width " + std::to_string(r.w) +
                             " /Height " + std::to_string(r.h) + " /ColorSpace /DeviceGray ";
    switch (c) {
    case codec::jpeg:
        s.dict = size + "/BitsPerComponent 8 /Filter /DCTDecode";
        s.data = jpeg_data(r);
        break;
    case codec::g4:
        // /K -1 selects Group 4. Without /BlackIs1 the decoder yields 0 for black, which is also
        // black in DeviceGray, so no /Decode array is needed. /Columns must be given, because its
        // default is 1728.
        s.dict = size + "/BitsPerComponent 1 /Filter /CCITTFaxDecode /DecodeParms << /K -1 " +
                 "/Columns " + std::to_string(r.w) + " /Rows " + std::to_string(r.h) + " >>";
        s.data = g4_data(r);
        break;
    case codec::flate:
        s.dict = size + "/BitsPerComponent 8 /Filter /FlateDecode";
        // Before "::" only namespaces and types are looked up, so this names the namespace encode
        // and not the function it stands in.
        s.data = encode::flate(std::string(r.px.begin(), r.px.end()));
        break;
    }
    return s;
}

std::string scan_pdf(const image_stream& img, const std::string& matrix, double width,
                     double height) {
    // Do paints the image into the unit square, so the matrix alone sets its size, turn and place.
    // q and Q keep that matrix from outlasting the drawing.
    const std::string content = "q " + matrix + " cm /Im0 Do Q";
    return one_page("<< /XObject << /Im0 5 0 R >> >>", content, width, height,
                    "<< " + img.dict + " /Length " + std::to_string(img.data.size()) +
                        " >>\nstream\n" + img.data + "\nendstream");
}

std::string turning_matrix(int64_t w, int64_t h, int dpi, int quarters, double* page_w,
                           double* page_h) {
    // Pixels become points at 72 to the inch: 1700 by 2200 pixels at 200 dpi give 612 by 792.
    const double W = static_cast<double>(w) * 72 / dpi, H = static_cast<double>(h) * 72 / dpi;
    std::ostringstream m;
    switch (((quarters % 4) + 4) % 4) {
    case 0:
        m << W << " 0 0 " << H << " 0 0";
        *page_w = W, *page_h = H;
        break;
    case 1:
        // The image's top left corner is (0, 1) in the unit square, and this matrix sends it to
        // (H, W), the top right of a page H wide and W high. The last two numbers shift the turned
        // image back to the origin.
        m << "0 " << -W << " " << H << " 0 0 " << W;
        *page_w = H, *page_h = W;
        break;
    case 2:
        m << -W << " 0 0 " << -H << " " << W << " " << H;
        *page_w = W, *page_h = H;
        break;
    default:
        // Only a remainder of 3 gets here. The top left corner goes to (0, 0), the lower left of
        // the page.
        m << "0 " << W << " " << -H << " 0 " << H << " 0";
        *page_w = H, *page_h = W;
        break;
    }
    return m.str();
}

} // namespace scans
