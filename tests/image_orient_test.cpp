// The image method of orientation: scans with known truth in each codec and
// placement, raw colour conversions, placements, and hostile image data.
#include "orient/image_orient.hpp"

#include "load/load.hpp"
#include "session.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef FOLVANE_IMAGE_TESTS
#include "orient/image_decode.hpp"
#include "orient/image_osd.hpp"
#include "support/encode.hpp"
#include "support/scans.hpp"
#endif

namespace {

using folvane::image_orientation;
using folvane::image_placement;
using folvane::image_status;

// The answer for object 5 of pdf drawn with the matrix "a b c d e f".
image_orientation orient(const std::string& pdf, const std::string& matrix) {
    static int serial = 0;
    const std::string path = fixture::write_temp("scan" + std::to_string(serial++) + ".pdf", pdf);
    folvane::doc d;
    image_orientation r;
    if (!folvane::doc_load(path.c_str(), d)) {
        r.why = "test file did not load";
        return r;
    }
    const folvane::obj* o = folvane::find_obj(d, 5);
    if (!o) {
        r.why = "test file has no object 5";
        return r;
    }
    image_placement m;
    std::istringstream s(matrix);
    s >> m.a >> m.b >> m.c >> m.d >> m.e >> m.f;
    return folvane::orient_image(d, *o, m);
}

// A page holding object 5 with the dictionary entries dict and the data.
std::string image_pdf(const std::string& dict, const std::string& data) {
    return fixture::make_pdf(
        {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
         "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << "
         "/Im0 5 0 R >> >> /Contents 4 0 R >>",
         "<< /Length 30 >>\nstream\nq 612 0 0 792 0 0 cm /Im0 Do Q\nendstream",
         "<< /Type /XObject /Subtype /Image " + dict + " /Length " + std::to_string(data.size()) +
             " >>\nstream\n" + data + "\nendstream"});
}

#ifndef FOLVANE_IMAGE_TESTS

TEST(ImageOrient, WithoutTheImageMethodEveryImageIsNotBuilt) {
    EXPECT_FALSE(folvane::image_orientation_built());
    const image_orientation r =
        orient(image_pdf("/Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8", "x"),
               "612 0 0 792 0 0");
    EXPECT_EQ(r.status, image_status::not_built);
    EXPECT_STREQ(r.why, "image orientation not built in");
}

#else

bool have_model() {
    return *folvane::osd_model_dir() != 0;
}

// The rendered text pages, made once per program.
const folvane::gray_raster& page(unsigned seed) {
    static std::vector<std::pair<unsigned, folvane::gray_raster>> made;
    for (const auto& [s, r] : made)
        if (s == seed) return r;
    made.emplace_back(seed, scans::render(scans::text_page_pdf(seed), 200));
    return made.back().second;
}

#define NEED_OSD()                                                                                 \
    if (!have_model()) GTEST_SKIP() << "Tesseract's osd model is not installed";                   \
    if (!scans::have_renderer()) GTEST_SKIP() << "pdftoppm is not installed"

// Each codec, each quarter the raster is turned by, drawn straight: the turn
// that undoes it, with a confidence well clear of doubt.
TEST(ImageOrient, TurnedScansInEachCodecAreTurnedBack) {
    NEED_OSD();
    const folvane::gray_raster& up = page(11);
    ASSERT_GT(up.w, 0);
    for (scans::codec c : {scans::codec::jpeg, scans::codec::g4, scans::codec::flate})
        for (int q = 0; q < 4; q++) {
            const folvane::gray_raster img = scans::turn_cw(up, q);
            double w = 0, h = 0;
            const std::string m = scans::turning_matrix(img.w, img.h, 200, 0, &w, &h);
            const image_orientation r = orient(scans::scan_pdf(scans::encode(img, c), m, w, h), m);
            SCOPED_TRACE(std::string(scans::codec_name(c)) + " turned " + std::to_string(q * 90));
            ASSERT_EQ(r.status, image_status::ok) << r.why;
            EXPECT_EQ(r.turn, (4 - q) % 4 * 90);
            EXPECT_GT(r.confidence, 0.75);
        }
}

// A file named name of one JPEG scan of page 11 turned a quarter clockwise (it
// needs 270 to read upright), drawn with the matrix it sets in m.
std::string quarter_turned_scan(const std::string& name, std::string& m) {
    const folvane::gray_raster img = scans::turn_cw(page(11), 1);
    double w = 0, h = 0;
    m = scans::turning_matrix(img.w, img.h, 200, 0, &w, &h);
    return fixture::write_temp(name,
                               scans::scan_pdf(scans::encode(img, scans::codec::jpeg), m, w, h));
}

// An encrypted file's image is decrypted with its object's key before it is
// decoded: the same answer as the plain file's, for RC4 and AES alike.
TEST(ImageOrient, EncryptedScansAreDecryptedFirst) {
    NEED_OSD();
    if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf absent";
    std::string m;
    const std::string plain = quarter_turned_scan("scan-plain.pdf", m);
    for (const char* key : {"128", "256"}) {
        SCOPED_TRACE(key);
        const std::string enc = fixture::temp_dir() + "/scan-enc.pdf";
        const std::string cmd = std::string("qpdf --allow-weak-crypto --encrypt '' owner ") + key +
                                " -- '" + plain + "' '" + enc + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        const std::string bytes = fixture::read_file(enc);
        ASSERT_NE(bytes.find("/Encrypt"), std::string::npos);
        const image_orientation r = orient(bytes, m);
        ASSERT_EQ(r.status, image_status::ok) << r.why;
        EXPECT_EQ(r.turn, 270);
    }
}

// Read incrementally, a scanned page of a file with a user password is judged
// from the file opened with the session's password, as the whole reading does.
TEST(ImageOrient, IncrementalReadingOfAPasswordedScan) {
    NEED_OSD();
    if (std::system("qpdf --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "qpdf absent";
    std::string m;
    const std::string plain = quarter_turned_scan("scan-plain-pw.pdf", m);
    const std::string enc = fixture::temp_dir() + "/scan-user-pw.pdf";
    const std::string cmd = "qpdf --encrypt user-pw owner-pw 256 -- '" + plain + "' '" + enc + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const bool incremental : {false, true}) {
        SCOPED_TRACE(incremental ? "incremental" : "whole");
        folvane::session s;
        s.set_password("user-pw");
        ASSERT_TRUE(incremental ? s.load_incremental(enc.c_str()) : s.load(enc.c_str()))
            << folvane::session::last_error();
        const int32_t pages[] = {1};
        folvane::page_orientation out[1];
        ASSERT_TRUE(s.orient(pages, out));
        EXPECT_EQ(out[0].method, folvane::orient_method::image) << out[0].why;
        EXPECT_EQ(out[0].turn, 270);
    }
}

// The placement matrix turns the drawing: an upright raster drawn turned needs
// the opposite turn, and a turned raster drawn turned back needs none.
TEST(ImageOrient, ThePlacementMatrixTurnsTheImage) {
    NEED_OSD();
    const folvane::gray_raster& up = page(12);
    ASSERT_GT(up.w, 0);
    for (int q = 1; q < 4; q++) {
        SCOPED_TRACE("drawn turned " + std::to_string(q * 90));
        double w = 0, h = 0;
        std::string m = scans::turning_matrix(up.w, up.h, 200, q, &w, &h);
        image_orientation r =
            orient(scans::scan_pdf(scans::encode(up, scans::codec::jpeg), m, w, h), m);
        ASSERT_EQ(r.status, image_status::ok) << r.why;
        EXPECT_EQ(r.turn, (4 - q) % 4 * 90);

        const folvane::gray_raster img = scans::turn_cw(up, q);
        m = scans::turning_matrix(img.w, img.h, 200, 4 - q, &w, &h);
        r = orient(scans::scan_pdf(scans::encode(img, scans::codec::g4), m, w, h), m);
        ASSERT_EQ(r.status, image_status::ok) << r.why;
        EXPECT_EQ(r.turn, 0);
    }
}

// Pages with nothing to read are never answered with a turn as sure as the
// command's default threshold.
TEST(ImageOrient, PagesWithoutTextAreNotConfident) {
    NEED_OSD();
    folvane::gray_raster blank;
    blank.w = 1700, blank.h = 2200;
    blank.px.assign(static_cast<size_t>(blank.w * blank.h), 250);
    folvane::gray_raster speckled = blank;
    for (size_t i = 0; i < speckled.px.size(); i += 7919) speckled.px[i] = 0;
    folvane::gray_raster ruled = blank;
    for (int64_t y = 100; y < ruled.h; y += 120)
        for (int64_t x = 100; x < ruled.w - 100; x++)
            ruled.px[static_cast<size_t>(y * ruled.w + x)] = 0;
    for (const folvane::gray_raster* img : {&blank, &speckled, &ruled})
        for (scans::codec c : {scans::codec::jpeg, scans::codec::g4}) {
            const image_orientation r =
                orient(scans::scan_pdf(scans::encode(*img, c), "612 0 0 792 0 0", 612, 792),
                       "612 0 0 792 0 0");
            if (r.status == image_status::ok) {
                EXPECT_LT(r.confidence, 0.75) << "turn " << r.turn;
            } else {
                EXPECT_EQ(r.status, image_status::unknown);
                EXPECT_STRNE(r.why, "");
            }
        }
}

// Raw samples of each depth and colour space become the gray they show.
TEST(ImageDecode, RawSamplesBecomeTheirGray) {
    struct row {
        const char* dict;
        std::string data;
        int gray; // of every pixel of the 8 by 2 image
    } rows[] = {
        {"/ColorSpace /DeviceGray /BitsPerComponent 8", std::string(16, '\x40'), 0x40},
        {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Decode [1 0]", std::string(16, '\x40'),
         0xBF},
        {"/ColorSpace /DeviceGray /BitsPerComponent 1", std::string(2, '\xFF'), 255},
        {"/ImageMask true", std::string(2, '\x00'), 0},
        {"/ImageMask true /Decode [1 0]", std::string(2, '\x00'), 255},
        {"/ColorSpace /DeviceGray /BitsPerComponent 4", std::string(8, '\x88'), 0x88},
        {"/ColorSpace /DeviceGray /BitsPerComponent 16", std::string(32, '\x80'), 0x80},
        {"/ColorSpace /DeviceRGB /BitsPerComponent 8", std::string(48, '\xFF'), 255},
        {"/ColorSpace /DeviceCMYK /BitsPerComponent 8", std::string(64, '\0'), 255},
        {"/ColorSpace [/Indexed /DeviceRGB 1 <000000 FFFFFF>] /BitsPerComponent 1",
         std::string(2, '\xFF'), 255},
        {"/ColorSpace [/Indexed /DeviceGray 3 (\\000\\100\\200\\300)] /BitsPerComponent 2",
         std::string(4, '\xAA'), 0x80},
        {"/ColorSpace [/Separation /Black /DeviceGray 9 0 R] /BitsPerComponent 8",
         std::string(16, '\xFF'), 0},
        {"/ColorSpace [/ICCBased 6 0 R] /BitsPerComponent 8", std::string(48, '\0'), 0},
        {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
         encode::flate(std::string(16, '\x30')), 0x30},
        {"/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/AHx /Fl]",
         encode::hex(encode::flate(std::string(16, '\x31'))), 0x31},
    };
    for (const row& t : rows) {
        SCOPED_TRACE(t.dict);
        std::string pdf = image_pdf(std::string("/Width 8 /Height 2 ") + t.dict, t.data);
        // Object 6, an ICC profile stream of three components, after the table.
        const std::string icc = "6 0 obj\n<< /N 3 /Length 0 >>\nstream\n\nendstream\nendobj\n";
        pdf.insert(pdf.find("xref"), icc);
        const std::string path = fixture::write_temp("raw.pdf", pdf);
        folvane::doc d;
        ASSERT_TRUE(folvane::doc_load(path.c_str(), d));
        const folvane::obj* o = folvane::find_obj(d, 5);
        ASSERT_NE(o, nullptr);
        folvane::image_facts f;
        const char* why = "";
        ASSERT_TRUE(folvane::read_image_facts(d, *o, f, why)) << why;
        folvane::gray_raster g;
        ASSERT_TRUE(folvane::decode_image(d, f, {8 * 72 / 100.0, 2 * 72 / 100.0}, g, why)) << why;
        ASSERT_EQ(g.w, 8);
        ASSERT_EQ(g.h, 2);
        for (uint8_t v : g.px) EXPECT_NEAR(v, t.gray, 1);
    }
}

// Every one of the eight quarter-turn and mirror placements shows the raster as
// the page does: pixel (x, y) lands where the matrix sends its centre.
TEST(ImageDecode, PlacementsShowTheRasterAsDrawn) {
    folvane::gray_raster r;
    r.w = 3, r.h = 2;
    r.px = {1, 2, 3, 4, 5, 6};
    const double ms[][4] = {{3, 0, 0, 2},   {-3, 0, 0, 2},  {3, 0, 0, -2},
                            {-3, 0, 0, -2}, {0, 3, 2, 0},   {0, -3, 2, 0},
                            {0, 3, -2, 0},  {0, -3, -2, 0}, {3, 0.1, 0.2, 2}};
    for (const auto& m : ms) {
        const image_placement p{m[0], m[1], m[2], m[3], 0, 0};
        folvane::gray_raster o;
        folvane::place_as_drawn(r, p, o);
        ASSERT_EQ(o.w * o.h, 6);
        // The centres' page positions, seen with y down, ranked into columns and rows.
        for (int64_t y = 0; y < 2; y++)
            for (int64_t x = 0; x < 3; x++) {
                const double u = (x + 0.5) / 3, v = 1 - (y + 0.5) / 2;
                const double px = p.a * u + p.c * v, py = -(p.b * u + p.d * v);
                int64_t col = 0, line = 0;
                for (int64_t yy = 0; yy < 2; yy++)
                    for (int64_t xx = 0; xx < 3; xx++) {
                        const double uu = (xx + 0.5) / 3, vv = 1 - (yy + 0.5) / 2;
                        const double qx = p.a * uu + p.c * vv, qy = -(p.b * uu + p.d * vv);
                        if (std::abs(qy - py) < 0.5 && qx < px - 0.5) col++;
                        if (std::abs(qx - px) < 0.5 && qy < py - 0.5) line++;
                    }
                EXPECT_EQ(o.px[static_cast<size_t>(line * o.w + col)],
                          r.px[static_cast<size_t>(y * 3 + x)])
                    << "matrix " << m[0] << " " << m[1] << " " << m[2] << " " << m[3];
            }
    }
}

// Enlarging keeps the corners and interpolates between them; a factor of 1 or
// less, or a result beyond the cap, leaves the raster as it is.
TEST(ImageDecode, EnlargingInterpolates) {
    folvane::gray_raster r;
    r.w = 2, r.h = 2;
    r.px = {0, 200, 100, 40};
    folvane::gray_raster o;
    folvane::enlarge(r, 2.5, o);
    ASSERT_EQ(o.w, 5);
    ASSERT_EQ(o.h, 5);
    EXPECT_EQ(o.px[0], 0);
    EXPECT_NEAR(o.px[4], 200, 1);
    EXPECT_NEAR(o.px[20], 100, 1);
    EXPECT_NEAR(o.px[24], 40, 1);
    EXPECT_NEAR(o.px[2], 100, 1); // halfway along the top
    EXPECT_NEAR(o.px[12], 85, 1); // the centre: the mean of the four
    for (double f : {1.0, 0.5, 1e9}) {
        folvane::enlarge(r, f, o);
        EXPECT_EQ(o.w, 2);
        EXPECT_EQ(o.px, r.px);
    }
}

// Images the method does not read, or whose data is broken or too large, are
// answered unknown with a reason, in bounded time and memory.
TEST(ImageOrient, BrokenAndHostileImagesAreUnknown) {
    folvane::gray_raster small;
    small.w = 400, small.h = 300;
    small.px.assign(static_cast<size_t>(small.w * small.h), 255);
    for (size_t i = 0; i < small.px.size(); i += 3) small.px[i] = 0;
    const std::string jpeg = scans::encode(small, scans::codec::jpeg).data;
    const std::string g4 = scans::encode(small, scans::codec::g4).data;
    std::string huge_jpeg = jpeg;
    // The frame header's height and width, both 65000.
    const size_t sof = huge_jpeg.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    huge_jpeg.replace(sof + 5, 4, "\xFD\xE8\xFD\xE8");
    const std::string gray = "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
    const std::string zeros = encode::flate(std::string(8 << 20, '\0'));
    struct row {
        std::string dict, data;
        const char* why; // a part of the reason; null when the damaged image may be judged
    } rows[] = {
        {"/Width 400 /Height 300 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /JPXDecode",
         "\0\0\0\x0CjP  ", "JPX"},
        {"/Width 400 /Height 300 /Filter /JBIG2Decode " + gray, "\x97JB2", "JBIG2"},
        {"/Width 400 /Height 300 /Filter /DCTDecode " + gray, jpeg.substr(0, 300), nullptr},
        {"/Width 400 /Height 300 /Filter /DCTDecode " + gray, "not a jpeg at all", "JPEG"},
        {"/Width 400 /Height 300 /Filter /DCTDecode " + gray, huge_jpeg, "large"},
        {"/Width 400 /Height 300 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 400 >>",
         g4.substr(0, g4.size() / 3), nullptr},
        {"/Width 400 /Height 300 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 400 >>",
         std::string(64, '\xFF'), nullptr},
        {"/Width 1000000 /Height 1000000 /Filter /CCITTFaxDecode /DecodeParms << /K -1 "
         "/Columns 1000000 /Rows 1000000 >>",
         std::string(4096, '\x80'), "large"},
        {"/Width 400 /Height 300 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 0 >>", g4,
         "CCITT"},
        {"/Width 1048576 /Height 1048576 " + gray, "x", "large"},
        {"/Width 9999999999999 /Height 9999999999999 " + gray, "x", "size"},
        {"/Width -4 /Height 3 " + gray, "x", "size"},
        {"/Width 10000 /Height 10000 /Filter /FlateDecode " + gray, zeros, "large"},
        {"/Width 400 /Height 300 /Filter /FlateDecode " + gray, zeros, "large"},
        {"/Width 3000 /Height 2800 /Filter /FlateDecode " + gray, zeros, nullptr},
        {"/Width 400 /Height 300 /Filter /FlateDecode " + gray, "\x78\x9C\xFF\xFF\xFF", nullptr},
        {"/Width 400 /Height 300 /ColorSpace /Pattern /BitsPerComponent 8", "x", "colour"},
        {"/Width 400 /Height 300 /Filter /Crypt " + gray, "x", "filter"},
    };
    for (const row& t : rows) {
        SCOPED_TRACE(t.dict);
        const image_orientation r = orient(image_pdf(t.dict, t.data), "612 0 0 792 0 0");
        if (!t.why) {
            EXPECT_NE(r.status, image_status::not_built);
            continue;
        }
        EXPECT_EQ(r.status, image_status::unknown);
        EXPECT_NE(std::string(r.why).find(t.why), std::string::npos) << r.why;
    }
}

// Threads each keep their own detector and agree with one another.
TEST(ImageOrient, ThreadsJudgeAlike) {
    NEED_OSD();
    const folvane::gray_raster img = scans::turn_cw(page(13), 1);
    ASSERT_GT(img.w, 0);
    double w = 0, h = 0;
    const std::string m = scans::turning_matrix(img.w, img.h, 200, 0, &w, &h);
    const std::string pdf = scans::scan_pdf(scans::encode(img, scans::codec::jpeg), m, w, h);
    const std::string path = fixture::write_temp("threads.pdf", pdf);
    folvane::doc d;
    ASSERT_TRUE(folvane::doc_load(path.c_str(), d));
    image_placement p;
    std::istringstream s(m);
    s >> p.a >> p.b >> p.c >> p.d >> p.e >> p.f;
    image_orientation got[3];
    std::vector<std::thread> ts;
    for (auto& g : got)
        ts.emplace_back(
            [&, gp = &g] { *gp = folvane::orient_image(d, *folvane::find_obj(d, 5), p); });
    for (auto& t : ts) t.join();
    for (const auto& g : got) {
        ASSERT_EQ(g.status, image_status::ok) << g.why;
        EXPECT_EQ(g.turn, 270);
        EXPECT_DOUBLE_EQ(g.confidence, got[0].confidence);
    }
}

#endif

} // namespace
