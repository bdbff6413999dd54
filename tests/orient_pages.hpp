// Test support for orientation: documents whose pages draw text turned by known
// quarter turns, through text matrices, CTMs, forms, rotations and fonts.
#pragma once

#include "support/encode.hpp"
#include "support/fixture.hpp"

#include <map>
#include <string>
#include <vector>

namespace orient_pages {

// A line of text long enough to decide a page alone (44 glyphs a byte each).
inline const std::string k_line = "(The quick brown fox jumps over the lazy dog)";

// The matrix "a b c d" that turns by quarter q counterclockwise.
inline std::string quarter(int q) {
    static const char* m[] = {"1 0 0 1", "0 1 -1 0", "-1 0 0 -1", "0 -1 1 0"};
    return m[((q % 4) + 4) % 4];
}

// Text shown with the Tm turned by quarter q.
inline std::string text_by_tm(int q, const std::string& shown = k_line + " Tj") {
    return "BT /F1 12 Tf " + quarter(q) + " 300 400 Tm " + shown + " ET\n";
}

// Text shown upright in text space, the CTM turned by quarter q.
inline std::string text_by_cm(int q) {
    return "q " + quarter(q) + " 300 400 cm BT /F1 12 Tf 1 0 0 1 0 0 Tm " + k_line + " Tj ET Q\n";
}

// A document of pages built one by one. Objects 1 (catalog), 2 (root node),
// 3 (a simple font), 4 (a composite font with Identity-V), 5 (with Identity-H)
// come first; pages and their streams follow.
class builder {
  public:
    builder() {
        objs_ = {"<< /Type /Catalog /Pages 2 0 R >>", "", "<< /Type /Font /Subtype /Type1 >>",
                 "<< /Type /Font /Subtype /Type0 /Encoding /Identity-V >>",
                 "<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>"};
    }

    // A new object; its number.
    int add(const std::string& body) {
        objs_.push_back(body);
        return static_cast<int>(objs_.size());
    }
    // A stream object holding data, Flate-compressed when flate is set.
    int stream(const std::string& data, bool flate = false, const std::string& dict = "") {
        const std::string bytes = flate ? encode::flate(data) : data;
        return add("<< /Length " + std::to_string(bytes.size()) +
                   (flate ? " /Filter /FlateDecode" : "") + dict + " >>\nstream\n" + bytes +
                   "\nendstream");
    }
    // A page node below parent (2: the root) with extra keys; its number.
    int node(const std::string& extra, int parent = 2) {
        const int n = add("");
        nodes_[n] = extra;
        kids_[parent].push_back(n);
        parent_[n] = parent;
        return n;
    }
    // A page below parent drawing content (one stream), with extra keys.
    int page(const std::string& content, const std::string& extra = "", int parent = 2,
             bool flate = false) {
        const int c = stream(content, flate);
        return page_with("/Contents " + std::to_string(c) + " 0 R " + extra, parent);
    }
    // A page whose keys are given (its /Contents among them), with k_fonts when
    // they name no /Resources and own_resources is set.
    int page_with(const std::string& keys, int parent = 2, bool own_resources = true) {
        const bool fonts = own_resources && keys.find("/Resources") == std::string::npos;
        const int n = add("<< /Type /Page /Parent " + std::to_string(parent) +
                          " 0 R /MediaBox [0 0 612 792] " + keys + " " +
                          (fonts ? std::string(k_fonts) : "") + " >>");
        kids_[parent].push_back(n);
        return n;
    }
    // The resources every page has unless it says otherwise.
    static constexpr const char* k_fonts =
        "/Resources << /Font << /F1 3 0 R /V 4 0 R /H 5 0 R >> >>";

    std::string bytes() {
        std::vector<std::string> objs = objs_;
        objs[1] = node_text(2, "");
        for (const auto& [n, extra] : nodes_)
            objs[static_cast<size_t>(n - 1)] = node_text(n, extra);
        return fixture::make_pdf(objs);
    }

  private:
    std::string node_text(int n, const std::string& extra) {
        std::string kids;
        for (int k : kids_[n]) kids += std::to_string(k) + " 0 R ";
        std::string s = "<< /Type /Pages /Kids [" + kids + "] /Count " +
                        std::to_string(kids_[n].size()) + " " + extra;
        if (parent_.count(n)) s += " /Parent " + std::to_string(parent_[n]) + " 0 R";
        return s + " >>";
    }
    std::vector<std::string> objs_;
    std::map<int, std::string> nodes_;
    std::map<int, std::vector<int>> kids_;
    std::map<int, int> parent_;
};

} // namespace orient_pages
