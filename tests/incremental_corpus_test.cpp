// The reading for incremental updates against the full reading over the corpus: on
// every file with sound cross-reference data, the same pages and the same rotations.
#include "error.hpp"
#include "load/source.hpp"
#include "load/xref.hpp"
#include "session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The page count and every rotation, or the error text when the reading failed.
struct reading {
    bool ok = false;
    std::string error;
    std::vector<int64_t> rotations;
    std::vector<int64_t> objects; // each page's object number
};

reading read_with(bool incremental, const std::string& path, int32_t pages_needed = 0) {
    folvane::session s;
    reading r;
    r.ok = incremental ? s.load_incremental(path.c_str(), pages_needed) : s.load(path.c_str());
    if (!r.ok) {
        r.error = folvane::last_error();
        return r;
    }
    for (int32_t p = 1; p <= s.page_count(); p++) {
        r.rotations.push_back(s.rotation(p));
        r.objects.push_back(s.page_object(p));
    }
    return r;
}

} // namespace

TEST(IncrementalCorpus, SoundFilesReadAlike) {
    const fs::path dir = FOLVANE_CORPUS_DIR;
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pdf") files.push_back(e.path());
    std::sort(files.begin(), files.end());

    std::string differences;
    int compared = 0;
    for (const fs::path& f : files) {
        auto src = folvane::file_source::open(f.string().c_str());
        if (!src) continue;
        const folvane::xref_result x = folvane::read_xref(*src);
        if (!x.sound()) continue;
        // Encrypted files are not read by the full reading at all.
        if (x.trailer.encrypt.found) continue;
        const reading full = read_with(false, f.string());
        if (!full.ok) continue;
        const reading lazy = read_with(true, f.string());
        compared++;
        std::string why;
        if (!lazy.ok)
            why = "incremental reading failed: " + lazy.error;
        else if (lazy.rotations.size() != full.rotations.size())
            why = "pages " + std::to_string(lazy.rotations.size()) + " against " +
                  std::to_string(full.rotations.size());
        else
            for (size_t i = 0; i < full.rotations.size() && why.empty(); i++)
                if (lazy.objects[i] != full.objects[i])
                    why = "page " + std::to_string(i + 1) + " is object " +
                          std::to_string(lazy.objects[i]) + " against " +
                          std::to_string(full.objects[i]);
                else if (lazy.rotations[i] != full.rotations[i])
                    why = "page " + std::to_string(i + 1) + " rotation " +
                          std::to_string(lazy.rotations[i]) + " against " +
                          std::to_string(full.rotations[i]);
        if (!why.empty()) differences += "  " + f.filename().string() + ": " + why + "\n";
    }
    EXPECT_GT(compared, 0);
    std::printf("%d files with sound cross-reference data compared\n", compared);
    EXPECT_TRUE(differences.empty()) << "files read differently:\n" << differences;
}

// The reading that stops at a page: the first pages of the whole reading (all of them
// where the stop falls back to the whole reading), for stops at the first, a middle, the
// last and a page past the end.
TEST(IncrementalCorpus, EarlyStopGivesTheFirstPagesOfTheWholeReading) {
    const fs::path dir = FOLVANE_CORPUS_DIR;
    if (!fs::is_directory(dir)) GTEST_SKIP() << "no corpus";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".pdf") files.push_back(e.path());
    std::sort(files.begin(), files.end());

    std::string differences;
    int compared = 0;
    for (const fs::path& f : files) {
        const reading whole = read_with(true, f.string());
        if (!whole.ok) continue;
        compared++;
        const auto count = static_cast<int32_t>(whole.rotations.size());
        for (const int32_t stop : {1, 2, count / 2 + 1, count, count + 1}) {
            const reading part = read_with(true, f.string(), stop);
            const size_t want = static_cast<size_t>(std::min(stop, count));
            std::string why;
            if (!part.ok)
                why = "failed: " + part.error;
            else if (part.rotations.size() != want &&
                     part.rotations.size() != whole.rotations.size())
                why = std::to_string(part.rotations.size()) + " pages";
            else if (!std::equal(part.objects.begin(), part.objects.end(), whole.objects.begin()) ||
                     !std::equal(part.rotations.begin(), part.rotations.end(),
                                 whole.rotations.begin()))
                why = "other pages or rotations";
            if (!why.empty())
                differences += "  " + f.filename().string() + " stopping at " +
                               std::to_string(stop) + ": " + why + "\n";
        }
    }
    EXPECT_GT(compared, 0);
    EXPECT_TRUE(differences.empty()) << "early stops that differ:\n" << differences;
}
