// Real-world files: encrypted ones are refused, and where the reference
// readers agree, page count and every page's rotation match the manifest.
#include "folvane.h"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(s);
    while (std::getline(in, field, sep)) out.push_back(field);
    // getline yields no field after a final separator, so an empty last column is added by hand:
    // "a," gives "a" and "". An empty string gives no fields at all.
    if (!s.empty() && s.back() == sep) out.emplace_back();
    return out;
}

// "0*4,90,180*2" -> 0 0 0 0 90 180 180; "none" -> nothing.
std::vector<int> expand_rotations(const std::string& coded) {
    std::vector<int> out;
    // This has to come before the parsing, as std::stoi throws on text that is not a number.
    if (coded == "none") return out;
    for (const std::string& run : split(coded, ',')) {
        size_t star = run.find('*');
        int value = std::stoi(run.substr(0, star));
        // Without a star, find returns npos: the substr above then takes the whole run as the
        // value, and the count is 1.
        int count = star == std::string::npos ? 1 : std::stoi(run.substr(star + 1));
        out.insert(out.end(), static_cast<size_t>(count), value);
    }
    return out;
}

// The reverse of expand_rotations: 0 0 0 0 90 180 180 becomes "0*4,90,180*2", and an empty list
// "none".
std::string summary(const std::vector<int>& r) {
    std::string out;
    for (size_t i = 0; i < r.size();) {
        // j ends one past the run of equal values that starts at i, so j - i is its length and
        // each pass moves on by at least one.
        size_t j = i;
        while (j < r.size() && r[j] == r[i]) j++;
        if (!out.empty()) out += ",";
        out += std::to_string(r[i]);
        if (j - i > 1) {
            out += '*';
            out += std::to_string(j - i);
        }
        i = j;
    }
    return out.empty() ? "none" : out;
}

// Files where this library deliberately answers otherwise than the
// readers that made the manifest, with the answer it gives.
const std::map<std::string, std::string> known_differences = {
    // Page dictionaries written directly into /Kids are refused.
    {"qpdf-direct-pages.pdf",
     "want 2 pages 0*2, got none then: page tree uses inline page dictionaries in /Kids "
     "\xE2\x80\x94 pages must be indirect objects"},
};

// How the library's answers for one manifest row differ from it; "" when
// they match. f holds the row's fields.
std::string difference(const std::string& path, const std::vector<std::string>& f) {
    // An encrypted file the readers open with the empty password is answered as they
    // answer it; one they need a password for is refused for it (or for its handler).
    if (f[7] == "yes" && (f[8] != "yes" || f[5] == "-")) {
        int r = folvane_get_rotation(path.c_str(), 1);
        const int kind = folvane_last_error_kind();
        if (r == -1 && (kind == FOLVANE_ERR_PASSWORD || kind == FOLVANE_ERR_ENCRYPTED) &&
            std::string(folvane_last_error()).rfind("encrypted PDF: ", 0) == 0)
            return "";
        return "not refused as encrypted (" + std::to_string(r) + ", " + folvane_last_error() + ")";
    }
    const std::vector<int> want = expand_rotations(f[6]);
    const int count = std::stoi(f[5]);
    std::vector<int> got;
    std::string error;
    for (int p = 1; p <= count; p++) {
        int r = folvane_get_rotation(path.c_str(), p);
        if (r < 0) {
            error = folvane_last_error();
            break;
        }
        got.push_back(r);
    }
    if (error.empty()) {
        int r = folvane_get_rotation(path.c_str(), count + 1);
        std::string beyond = folvane_last_error();
        if (count == 0) {
            if (r != -1) error = "a document without pages answered page 1";
        } else if (r != -1 || beyond != "page " + std::to_string(count + 1) +
                                            " out of range (document has " + std::to_string(count) +
                                            " pages)") {
            error = "page " + std::to_string(count + 1) + " answered " + std::to_string(r) + " (" +
                    beyond + ")";
        }
    }
    if (error.empty() && got == want) return "";
    return "want " + std::to_string(count) + " pages " + summary(want) + ", got " + summary(got) +
           (error.empty() ? "" : " then: " + error);
}

TEST(Corpus, RotationsMatchTheManifest) {
    const std::string dir = fixture::corpus_dir();
    if (dir.empty()) GTEST_SKIP() << "corpus not present";
    std::istringstream manifest(fixture::read_file(dir + "/MANIFEST.tsv"));
    std::string line;
    std::getline(manifest, line); // header
    std::vector<std::string> mismatches;
    int checked = 0;
    while (std::getline(manifest, line)) {
        auto f = split(line, '\t');
        if (f.size() < 11) continue;
        // Encrypted rows are always checked; others need "yes" in column 8 and a known page count.
        if (f[7] != "yes" && (f[8] != "yes" || f[5] == "-")) continue;
        checked++;
        const std::string& file = f[0];
        std::string diff = difference(dir + "/" + file, f);
        auto known = known_differences.find(file);
        std::string expected = known == known_differences.end() ? "" : known->second;
        // Equality is required both ways: a known difference that changes or disappears fails the
        // test as well, which keeps the list up to date.
        if (diff == expected) continue;
        mismatches.push_back(file + " [" + f[10] +
                             "]: " + (diff.empty() ? "now matches the manifest" : diff) +
                             (expected.empty() ? "" : " (known difference: " + expected + ")"));
    }
    // Without this, an empty manifest or one whose rows are all skipped would pass with nothing
    // checked.
    EXPECT_GT(checked, 0);
    std::string report;
    for (const auto& m : mismatches) report += "\n  " + m;
    // Mismatches are gathered and asserted once, so a single run lists all the differing files.
    EXPECT_TRUE(mismatches.empty())
        << mismatches.size() << " of " << checked << " files differ:" << report;
}

} // namespace
