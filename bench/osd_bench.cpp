// The image method's accuracy and time on generated scans: text pages rendered,
// turned, compressed and drawn (some through turning matrices), and pages without text.
#include "orient/image_orient.hpp"

#include "load/load.hpp"
#include "support/fixture.hpp"
#include "support/scans.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

// A page without text: blank, speckled, ruled or a smooth photograph-like field.
folvane::gray_raster textless(unsigned seed) {
    // The generator is seeded with the page's own seed, so one seed gives the same page on each
    // run.
    std::mt19937 rng(seed);
    folvane::gray_raster r;
    // Letter size at 200 dpi, the resolution main passes to turning_matrix for these pages.
    r.w = 1700, r.h = 2200;
    r.px.assign(static_cast<size_t>(r.w * r.h), 245);
    const int kind = static_cast<int>(rng() % 4);
    for (int64_t y = 0; y < r.h; y++)
        for (int64_t x = 0; x < r.w; x++) {
            uint8_t& p = r.px[static_cast<size_t>(y * r.w + x)];
            // Kind 0 matches none of the three tests and stays at the even 245. Here about one
            // pixel in 5000 turns black, some 750 on the page.
            if (kind == 1 && rng() % 5000 == 0) p = 0;
            // Rules two pixels thick: a row every 90, and a column every 400 that stops short of
            // the top and bottom.
            if (kind == 2 && (y % 90 < 2 || (x % 400 < 2 && y > 200 && y < 2000))) p = 20;
            // The waves give 68 to 188 and the noise adds up to 29, so the sum stays within a
            // byte.
            if (kind == 3)
                p = static_cast<uint8_t>(128 + 60 * std::sin(x / 97.0) * std::cos(y / 131.0) +
                                         static_cast<int>(rng() % 30));
        }
    return r;
}

} // namespace

int main(int argc, char** argv) {
    int pages = 100;
    unsigned first = 1000;
    std::string out_dir;
    bool hard = false;
    // Options are read in pairs: an unknown name is skipped with its value, and a last argument
    // without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--pages") pages = std::atoi(argv[i + 1]);
        if (a == "--seed") first = static_cast<unsigned>(std::atoi(argv[i + 1]));
        if (a == "--out") out_dir = argv[i + 1];
        if (a == "--hard") hard = std::atoi(argv[i + 1]) != 0;
    }
    if (!scans::have_renderer()) {
        std::fprintf(stderr, "osd_bench: pdftoppm is not installed\n");
        return 2;
    }
    std::printf("name\tcodec\tdpi\tmatrix\ttruth\tstatus\tturn\tconfidence\tseconds\n");
    const int dpis[] = {150, 200, 300};
    for (int i = 0; i < pages; i++) {
        const unsigned seed = first + static_cast<unsigned>(i);
        // The choices for a page depend on its seed alone, so one row can be repeated with --pages
        // 1 and --seed set to the number in its name. The order of the draws below is part of
        // this: moving or adding one changes the page a seed gives.
        std::mt19937 rng(seed * 7919u);
        int dpi = dpis[rng() % 3];
        const auto c = static_cast<scans::codec>(rng() % 3);
        // Bilevel scans are made at 200 dpi and up (at 150 with --hard).
        if (c == scans::codec::g4 && dpi == 150 && !hard) dpi = 200;
        const int q = static_cast<int>(rng() % 4);
        const bool no_text = rng() % 10 == 0;
        const bool by_matrix = rng() % 4 == 0;
        folvane::gray_raster up =
            no_text ? textless(seed) : scans::render(scans::text_page_pdf(seed), dpi);
        // An empty raster prints no row, so there can be fewer rows than pages.
        if (up.w == 0) continue;
        // The truth: the image is shown turned clockwise by q quarters, by its
        // raster or by the matrix that draws it.
        const folvane::gray_raster img = by_matrix ? up : scans::turn_cw(up, q);
        double w = 0, h = 0;
        const std::string m =
            scans::turning_matrix(img.w, img.h, no_text ? 200 : dpi, by_matrix ? q : 0, &w, &h);
        const std::string pdf = scans::scan_pdf(scans::encode(img, c), m, w, h);
        char name[64];
        std::snprintf(name, sizeof name, "scan-%05u.pdf", seed);
        const std::string path =
            out_dir.empty() ? fixture::write_temp(name, pdf) : out_dir + "/" + name;
        if (!out_dir.empty()) std::ofstream(path, std::ios::binary) << pdf;
        // The clock starts after the scan is made and written, so the seconds cover loading and
        // orienting.
        const auto t0 = std::chrono::steady_clock::now();
        folvane::doc d;
        folvane::image_orientation r;
        if (folvane::doc_load(path.c_str(), d)) {
            folvane::image_placement p;
            std::istringstream s(m);
            // The placement is read back from the matrix text that went into the PDF, so both hold
            // the same numbers. If loading fails, r keeps its defaults and the row is still
            // printed.
            s >> p.a >> p.b >> p.c >> p.d >> p.e >> p.f;
            r = folvane::orient_image(d, *folvane::find_obj(d, 5), p);
        }
        const double secs =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // The clockwise turn that brings the image upright again: q = 1 gives 270, q = 3 gives 90,
        // and the remainder turns 4 quarters into 0. Pages without text have no right answer and
        // show -1.
        const int truth = no_text ? -1 : (4 - q) % 4 * 90;
        std::printf("%s\t%s\t%d\t%s\t%d\t%s\t%d\t%.4f\t%.4f\n", name, scans::codec_name(c),
                    no_text ? 0 : dpi, by_matrix ? "turning" : "straight", truth,
                    r.status == folvane::image_status::ok ? "ok" : "unknown", r.turn, r.confidence,
                    secs);
        // Flushed for each page, so the finished rows survive a run that is stopped early.
        std::fflush(stdout);
    }
    return 0;
}
