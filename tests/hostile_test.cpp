// Hostile inputs: generated files built to crash, hang or exhaust the loader, each run through
// the C interface in a child process that is checked for its answer, its time and its peak memory.
#include "folvane.h"
#include "session.hpp"
#include "support/fixture.hpp"
#include "util/parallel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <vector>
#include <zlib.h>

#if defined(__SANITIZE_ADDRESS__)
#define HOSTILE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOSTILE_ASAN 1
#endif
#endif

namespace {

#ifdef HOSTILE_ASAN
constexpr bool k_asan = true;
#else
constexpr bool k_asan = false;
#endif

// Generous bounds for a loaded two-core machine; the sanitizer build is far slower and its
// shadow memory makes resident sizes meaningless.
constexpr double k_time_limit = k_asan ? 100.0 : 10.0;
constexpr uint64_t k_mib = 1024 * 1024;
constexpr uint64_t k_base_memory = 64 * k_mib;

// ---------------------------------------------------------------------------
// Building files

// Object "num 0 obj" with body, appended to s.
void add_obj(std::string& s, long num, const std::string& body) {
    s += std::to_string(num);
    s += " 0 obj\n";
    s += body;
    s += "\nendobj\n";
}

// Appends a stub cross-reference section, the trailer dictionary and startxref naming the section.
void finish(std::string& s, const std::string& trailer) {
    const size_t xref = s.size();
    s += "xref\n0 1\n0000000000 65535 f \ntrailer\n" + trailer + "\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

std::string repeat(const std::string& unit, size_t times) {
    std::string s;
    s.reserve(unit.size() * times);
    for (size_t i = 0; i < times; i++) s += unit;
    return s;
}

// Catalog 1, one /Pages node 2 with node_extra and the kids, and page 3 with page_extra.
std::string small_doc(const std::string& page_extra = "/Rotate 90",
                      const std::string& kids = "3 0 R", const std::string& node_extra = "") {
    std::string s = "%PDF-1.7\n";
    add_obj(s, 1, "<< /Type /Catalog /Pages 2 0 R >>");
    add_obj(s, 2, "<< /Type /Pages /Kids [" + kids + "] /Count 1 " + node_extra + " >>");
    add_obj(s, 3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra + " >>");
    return s;
}

// Two catalogs: 1 leads to a node with /Rotate 90, 2 to one with /Rotate 180, both over page 5.
// Whichever the trailers name shows in the answer; with none named, catalog 1 is found first.
std::string two_catalogs() {
    std::string s = "%PDF-1.7\n";
    add_obj(s, 1, "<< /Type /Catalog /Pages 3 0 R >>");
    add_obj(s, 2, "<< /Type /Catalog /Pages 4 0 R >>");
    add_obj(s, 3, "<< /Type /Pages /Kids [5 0 R] /Count 1 /Rotate 90 >>");
    add_obj(s, 4, "<< /Type /Pages /Kids [5 0 R] /Count 1 /Rotate 180 >>");
    add_obj(s, 5, "<< /Type /Page /MediaBox [0 0 612 792] >>");
    return s;
}

std::string two_catalogs_with_trailer(const std::string& trailer) {
    std::string s = two_catalogs();
    finish(s, trailer);
    return s;
}

// A stream object: the dictionary, then "stream", the data and "endstream".
std::string stream_obj(long num, const std::string& dict, const std::string& data) {
    return std::to_string(num) + " 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\n";
}

// An object stream with the given /N, /First and other keys; /Length is the data's length
// unless length says otherwise.
std::string objstm(long num, const std::string& n, const std::string& first,
                   const std::string& data, const std::string& length = "",
                   const std::string& extra = "") {
    const std::string len = length.empty() ? std::to_string(data.size()) : length;
    return stream_obj(num,
                      "<< /Type /ObjStm /N " + n + " /First " + first + " /Length " + len + " " +
                          extra + " >>",
                      data);
}

// zlib data that inflates to prefix followed by zeros, mib MiB in all. Every MiB after the
// first is compressed after a full flush, so its compressed form is the same each time and is
// copied rather than compressed again.
std::string zlib_bomb(const std::string& prefix, size_t mib) {
    std::vector<unsigned char> in(k_mib, 0), out(k_mib);
    std::copy(prefix.begin(), prefix.end(), in.begin());
    z_stream z{};
    deflateInit(&z, 9);
    auto step = [&](size_t n, int flush) {
        std::string o;
        z.next_in = in.data();
        z.avail_in = static_cast<uInt>(n);
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            o.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        return o;
    };
    std::string first = step(in.size(), Z_FULL_FLUSH);
    std::fill(in.begin(), in.end(), 0);
    std::string zeros = step(in.size(), Z_FULL_FLUSH);
    std::string tail = step(0, Z_FINISH);
    deflateEnd(&z);
    tail.resize(tail.size() - 4); // the checksum, recomputed below for the whole data
    std::vector<unsigned char> head(k_mib, 0);
    std::copy(prefix.begin(), prefix.end(), head.begin());
    uLong sum = adler32(1, head.data(), static_cast<uInt>(head.size()));
    const uLong zero_sum = adler32(1, in.data(), static_cast<uInt>(in.size()));
    std::string s = first;
    for (size_t k = 1; k < mib; k++) {
        s += zeros;
        sum = adler32_combine(sum, zero_sum, static_cast<z_off_t>(k_mib));
    }
    s += tail;
    for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>((sum >> shift) & 0xFF);
    return s;
}

// The largest block the object-stream decoder may ask for when it retries compressed data of
// stored length L: eight times L plus 64 first, four times more while at most 0x0FFFFFFF.
uint64_t retry_peak(uint64_t L) {
    uint64_t cap = L * 8 + 64;
    while (cap <= 0x0FFFFFFF) cap *= 4;
    return cap;
}

// A chain of n nodes below catalog 1: node 2 is the root, node k lists node k + 1, node 3
// has /Rotate 90 (the root /Rotate 180), and the leaf page has none.
std::string deep_tree(long n) {
    std::string s;
    s.reserve(static_cast<size_t>(n) * 48 + 256);
    add_obj(s, 1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (long k = 2; k < n + 2; k++) {
        std::string rot = k == 2 ? " /Rotate 180" : k == 3 ? " /Rotate 90" : "";
        add_obj(s, k,
                "<< /Type /Pages /Kids [" + std::to_string(k + 1) + " 0 R] /Count 1" + rot + " >>");
    }
    add_obj(s, n + 2, "<< /Type /Page /Parent " + std::to_string(n + 1) + " 0 R >>");
    finish(s, "<< /Size " + std::to_string(n + 3) + " /Root 1 0 R >>");
    return s;
}

// n nodes in a ring: node 2 lists 3, ..., the last lists 2 again.
std::string ring(long n) {
    std::string s;
    add_obj(s, 1, "<< /Type /Catalog /Pages 2 0 R >>");
    for (long k = 2; k < n + 2; k++) {
        long next = k + 1 < n + 2 ? k + 1 : 2;
        add_obj(s, k, "<< /Type /Pages /Kids [" + std::to_string(next) + " 0 R] >>");
    }
    finish(s, "<< /Root 1 0 R >>");
    return s;
}

// levels nodes from 2 on, each listing the next one twice and holding junk bytes
// of names after its /Kids, over page levels + 2 with /Rotate 90 (or, without
// a page, a last node with no kids): 2^levels pages for a walk without bound.
std::string doubling_dag(long levels, size_t junk = 0, bool page = true) {
    std::string s;
    s.reserve(static_cast<size_t>(levels) * (64 + junk) + 256);
    add_obj(s, 1, "<< /Type /Catalog /Pages 2 0 R >>");
    const std::string names = repeat("/x ", junk / 3);
    for (long k = 2; k < levels + 2; k++) {
        const std::string next = std::to_string(k + 1) + " 0 R";
        add_obj(s, k, "<< /Type /Pages /Kids [" + next + " " + next + "] " + names + " >>");
    }
    add_obj(s, levels + 2, page ? "<< /Type /Page /Rotate 90 >>" : "<< /Type /Pages /Kids [] >>");
    finish(s, "<< /Root 1 0 R >>");
    return s;
}

// One /Pages node with n page kids; the node has /Rotate 270, the last page /Rotate 90.
std::string wide_tree(long n) {
    std::string s;
    add_obj(s, 1, "<< /Type /Catalog /Pages 2 0 R >>");
    std::string kids;
    kids.reserve(static_cast<size_t>(n) * 11);
    for (long k = 3; k < n + 3; k++) kids += std::to_string(k) + " 0 R ";
    add_obj(s, 2,
            "<< /Type /Pages /Rotate 270 /Count " + std::to_string(n) + " /Kids [" + kids + "] >>");
    for (long k = 3; k < n + 3; k++)
        add_obj(s, k,
                k == n + 2 ? "<< /Type /Page /Parent 2 0 R /Rotate 90 >>"
                           : "<< /Type /Page /Parent 2 0 R >>");
    finish(s, "<< /Root 1 0 R >>");
    return s;
}

// Cross-reference streams 10, 11, ... after the two catalogs, one per entry of prevs: entry i
// names by /Prev the stream of index prevs[i] (-1: no /Prev); the stream of index root_at
// carries /Root 2 0 R. startxref names the first stream.
std::string xref_chain(const std::vector<int>& prevs, int root_at) {
    std::string s = two_catalogs();
    // Offsets are written with a fixed width, so they are known before the text is.
    const size_t base = s.size();
    auto unit = [&](size_t i, const std::string& prev) {
        std::string root = static_cast<int>(i) == root_at ? " /Root 2 0 R" : " /Roox 2 0 R";
        return stream_obj(static_cast<long>(10 + i),
                          "<< /Type /XRef /Size 6 /Length 0 /Prev " + prev + root + " >>", "");
    };
    std::vector<std::string> texts;
    size_t unit_len = unit(0, "0000000000").size();
    for (size_t i = 0; i < prevs.size(); i++) {
        char off[16];
        long target = prevs[i] < 0 ? 9999999999L : static_cast<long>(base + prevs[i] * unit_len);
        std::snprintf(off, sizeof off, "%010ld", target);
        texts.push_back(unit(i, off));
        if (texts.back().size() != unit_len) return "uneven cross-reference streams";
    }
    for (auto& t : texts) s += t;
    s += "startxref\n" + std::to_string(base) + "\n%%EOF\n";
    return s;
}

// ---------------------------------------------------------------------------
// Running a step in a child process

struct measured {
    std::string answer;
    double seconds = 0;
    uint64_t peak = 0; // bytes
};

// Runs f in a child process with an alarm well past the time limit; its answer comes back
// through a pipe. A crash or kill becomes the answer "signal N".
measured run_child(const std::function<std::string()>& f) {
    measured m;
    int fds[2];
    if (pipe(fds) != 0) {
        m.answer = "pipe failed";
        return m;
    }
    std::fflush(nullptr);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(static_cast<unsigned>(k_time_limit * 3));
        if (!k_asan) {
            // Runaway memory fails an allocation here instead of taking the machine.
            struct rlimit lim = {4096 * k_mib, 4096 * k_mib};
            setrlimit(RLIMIT_AS, &lim);
        }
        std::string s = f();
        size_t done = 0;
        while (done < s.size()) {
            ssize_t n = write(fds[1], s.data() + done, s.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        m.answer = "fork failed";
        return m;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) m.answer.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    struct rusage ru {};
    wait4(pid, &status, 0, &ru);
    m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.peak = static_cast<uint64_t>(ru.ru_maxrss) * 1024;
    if (WIFSIGNALED(status)) m.answer = "signal " + std::to_string(WTERMSIG(status));
    return m;
}

uint64_t file_size(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// What a step does: ask for the rotation of a page (the answer is the number or the message),
// or turn every page (the answer is "ok" or the message), optionally on the previous step's output.
enum step_kind { ask, turn_all };
struct step {
    step_kind kind;
    int arg;            // page number or degrees
    std::string expect; // "%s" stands for the path asked about
    bool on_output = false;
};

step q(int page, const std::string& expect) {
    return {ask, page, expect, false};
}
step q_out(int page, const std::string& expect) {
    return {ask, page, expect, true};
}
step all(int degrees, const std::string& expect = "ok") {
    return {turn_all, degrees, expect, false};
}

struct hostile_case {
    const char* name;
    std::function<std::string()> make;
    std::vector<step> steps;
    uint64_t extra_memory = 0; // allowed beyond the common bound
};

std::string answer_of(const step& s, const std::string& in, const std::string& out) {
    if (s.kind == ask) {
        int r = folvane_get_rotation(s.on_output ? out.c_str() : in.c_str(), s.arg);
        return r >= 0 ? std::to_string(r) : std::string(folvane_last_error());
    }
    return folvane_all(in.c_str(), out.c_str(), s.arg) ? "ok" : std::string(folvane_last_error());
}

std::string with_path(std::string text, const std::string& path) {
    size_t p = text.find("%s");
    if (p != std::string::npos) text.replace(p, 2, path);
    return text;
}

const std::string k_broken = "could not resolve the page tree (obj 2 is not a /Pages or /Page "
                             "object, or tree is broken)";
const std::string k_no_objects = "no PDF objects found \xE2\x80\x94 not a PDF: %s";
const std::string k_no_pages = "document has no pages";
const std::string k_no_catalog1 = "catalog (obj 1) has no /Pages reference";

// Large numbers: 2^63, 2^63 - 1, a 20-digit run, 2^64 + k (wraps to k).
const std::string k_2p63 = "9223372036854775808";
const std::string k_2p63m1 = "9223372036854775807";
const std::string k_20 = "99999999999999999999"; // wraps to 7766279631452241919
// 2^64 + k written out, for small k.
std::string big(int k) {
    // 2^64 = 18446744073709551616; k < 1000 keeps the addition within the last digits.
    unsigned long long low = 551616ULL + static_cast<unsigned long long>(k);
    return "18446744073709" + std::to_string(low);
}

std::string page_in_objstm(const std::string& length) {
    std::string s = small_doc("/Rotate 90", "4 0 R");
    s += objstm(9, "1", "4", "4 0 << /Type /Page /Parent 2 0 R /Rotate 270 >>", length);
    finish(s, "<< /Root 1 0 R >>");
    return s;
}

std::string done(std::string s, const std::string& trailer = "<< /Root 1 0 R >>") {
    finish(s, trailer);
    return s;
}

std::vector<hostile_case> cases() {
    std::vector<hostile_case> v;

    // Page-tree shape.
    v.push_back({"deep_tree_1m",
                 [] { return deep_tree(1000000); },
                 {q(1, "90"), q(2, "page 2 out of range (document has 1 pages)"), all(90),
                  q_out(1, "180")}});
    v.push_back({"wide_tree_1m",
                 [] { return wide_tree(1000000); },
                 {q(1, "270"), q(1000000, "90"),
                  q(1000001, "page 1000001 out of range (document has 1000000 pages)"), all(180),
                  q_out(1, "90"), q_out(1000000, "270")}});
    v.push_back({"kids_cycle_pair",
                 [] {
                     std::string s = small_doc("", "3 0 R");
                     add_obj(s, 3, "<< /Type /Pages /Kids [2 0 R] >>");
                     return done(s);
                 },
                 // A node that is its own ancestor is skipped: the cycle holds no page.
                 {q(1, k_no_pages), all(90, k_no_pages)}});
    v.push_back(
        {"kids_cycle_self", [] { return done(small_doc("", "2 0 R")); }, {q(1, k_no_pages)}});
    v.push_back(
        {"kids_ring_1m", [] { return ring(1000000); }, {q(1, k_no_pages), all(90, k_no_pages)}});
    v.push_back({"kids_node_twice",
                 [] {
                     std::string s = small_doc("", "4 0 R 4 0 R");
                     add_obj(s, 4, "<< /Type /Pages /Kids [3 0 R] >>");
                     return done(s);
                 },
                 // The repeated node is walked again: its page counts twice.
                 {q(1, "0"), q(2, "0"), q(3, "page 3 out of range (document has 2 pages)")}});
    // Nodes sharing the next one twice: the walk stops within its bound of steps
    // (more than 2^18 pages, fewer than 2^20 + the kids), node texts read once.
    v.push_back({"kids_shared_doubling_60",
                 [] { return doubling_dag(60); },
                 {q(1, "90"), q(262144, "90"), all(90), q_out(262144, "180")}});
    v.push_back({"kids_shared_doubling_1m",
                 [] { return doubling_dag(1000000); },
                 {q(1, "90"), q(262144, "90"), all(90), q_out(1, "180")}});
    v.push_back({"kids_shared_doubling_1mb_junk_each",
                 [] { return doubling_dag(40, k_mib); },
                 {q(1, "90"), q(262144, "90"), all(90), q_out(1, "180")}});
    v.push_back({"kids_shared_doubling_no_page",
                 [] { return doubling_dag(60, 0, false); },
                 {q(1, k_no_pages), all(90, k_no_pages)}});
    v.push_back(
        {"kids_page_1m_times",
         [] { return done(small_doc("/Rotate 90", repeat("3 0 R ", 1000000))); },
         {q(1000000, "90"), q(1000001, "page 1000001 out of range (document has 1000000 pages)"),
          all(90), q_out(1, "180")}});
    // /Kids holding 100 MB of names, nested arrays and a hex string that runs to the node's
    // ">>", or a million nested arrays: no reference stands in the array itself, so the tree
    // has no pages (as qpdf, poppler and mupdf also find). The same junk after the array
    // leaves the page in place.
    v.push_back({"kids_100mb_junk",
                 [] {
                     return done(
                         small_doc("/Rotate 90", repeat("/x [ <a ", 100 * k_mib / 8) + " 3 0 R"));
                 },
                 {q(1, k_no_pages), all(270, k_no_pages)}});
    v.push_back({"kids_100mb_junk_after",
                 [] {
                     return done(small_doc("/Rotate 90", "3 0 R",
                                           "/X [" + repeat("/x [ <a> ", 100 * k_mib / 9) + "]"));
                 },
                 {q(1, "90"), all(270), q_out(1, "0")}});
    v.push_back({"kids_deeply_bracketed",
                 [] { return done(small_doc("/Rotate 90", repeat("[", 1000000) + "3 0 R")); },
                 {q(1, k_no_pages)}});

    // Cross-reference chains.
    v.push_back({"prev_mutual", [] { return xref_chain({1, 0}, 1); }, {q(1, "180")}});
    v.push_back({"prev_self", [] { return xref_chain({0}, 0); }, {q(1, "180")}});
    v.push_back({"prev_self_no_root", [] { return xref_chain({0}, -1); }, {q(1, "90")}});
    // Forty streams in a ring: the 32nd header is read, the 33rd is not.
    auto ring40 = [] {
        std::vector<int> p;
        for (int i = 0; i < 40; i++) p.push_back((i + 1) % 40);
        return p;
    };
    v.push_back(
        {"prev_ring_root_at_32nd", [ring40] { return xref_chain(ring40(), 31); }, {q(1, "180")}});
    v.push_back(
        {"prev_ring_root_at_33rd", [ring40] { return xref_chain(ring40(), 32); }, {q(1, "90")}});
    v.push_back({"many_trailers",
                 [] {
                     std::string s = two_catalogs();
                     s += "xref\n0 1\n0000000000 65535 f \n";
                     s += repeat("trailer\n<< /Root 1 0 R >>\n", 100000);
                     s += repeat("trailer junk\n", 100000);
                     s += "trailer\n<< /Root 2 0 R >>\nstartxref\n" +
                          std::to_string(two_catalogs().size()) + "\n%%EOF\n";
                     return s;
                 },
                 {q(1, "180")}});

    // Trailer /ID values: unclosed strings after every /ID name, and an /ID in each of many
    // trailers, the last of which wins.
    v.push_back({"id_unclosed_100mb",
                 [] {
                     return done(small_doc(),
                                 "<< /Root 1 0 R " + repeat("/ID [(", 100 * k_mib / 6) + " >>");
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    v.push_back({"id_in_many_trailers",
                 [] {
                     std::string s = small_doc();
                     s += "xref\n0 1\n0000000000 65535 f \n";
                     s += repeat("trailer\n<< /Root 1 0 R /ID [<AB> <CD>] >>\n", 100000);
                     s += "trailer\n<< /Root 1 0 R /ID [<EF> <CD>] >>\nstartxref\n" +
                          std::to_string(small_doc().size()) + "\n%%EOF\n";
                     return s;
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});

    // Object streams.
    v.push_back({"zlib_bomb_zeros",
                 [] {
                     std::string s = small_doc();
                     std::string z = zlib_bomb("", 1100);
                     s += objstm(9, "1", "4", z, "", "/Filter /FlateDecode");
                     return done(s);
                 },
                 {q(1, "90"), all(90), q_out(1, "180")},
                 retry_peak(1140708)});
    v.push_back({"zlib_bomb_hides_page",
                 [] {
                     std::string s = small_doc("/Rotate 90", "3 0 R 4 0 R");
                     std::string z = zlib_bomb("4 0 << /Type /Page /Parent 2 0 R >> ", 1100);
                     s += objstm(9, "1", "4", z, "", "/Filter /FlateDecode");
                     return done(s);
                 },
                 {q(1, k_broken), all(90, k_broken)},
                 retry_peak(1140708)});
    // 100 MiB inflated from about 100 KiB: decoded on the fifth attempt.
    v.push_back({"zlib_retry_100mb",
                 [] {
                     std::string s = small_doc("/Rotate 90", "3 0 R 4 0 R");
                     std::string z = zlib_bomb("4 0 5 40 << /Type /Page /Rotate 180 >>   ", 100);
                     s += objstm(9, "2", "9", z, "", "/Filter /FlateDecode");
                     return done(s);
                 },
                 {q(2, "180"), all(90), q_out(2, "270")},
                 retry_peak(110000)});
    v.push_back({"objstm_n_100000_garbage",
                 [] {
                     std::string s = small_doc("/Rotate 90", "3 0 R 4 0 R");
                     s += objstm(9, "100000", "20", repeat("garbage! ", 100000));
                     return done(s);
                 },
                 {q(1, k_broken)}});
    auto objstm_pairs = [](long n, long pairs, const std::string& tail) {
        std::string head, body;
        for (long k = 0; k < pairs; k++) {
            head += std::to_string(k == 0 ? 4 : 1000 + k) + " " + std::to_string(body.size()) + " ";
            body += k == 0 ? "<< /Type /Page /Parent 2 0 R /Rotate 180 >> " : "null ";
        }
        head += tail;
        std::string s = small_doc("/Rotate 90", "3 0 R 4 0 R");
        s += objstm(9, std::to_string(n), std::to_string(head.size()), head + body);
        return done(s);
    };
    v.push_back({"objstm_n_100000",
                 [=] { return objstm_pairs(100000, 100000, ""); },
                 {q(2, "180"), all(90), q_out(2, "270")}});
    v.push_back(
        {"objstm_n_100001", [=] { return objstm_pairs(100001, 100001, ""); }, {q(1, k_broken)}});
    v.push_back({"objstm_n_100000_short_header",
                 [=] { return objstm_pairs(100000, 99999, "garbage "); },
                 {q(1, k_broken)}});

    // /Length values beyond 64 bits: the stream is found by its "endstream".
    for (const std::string& len : {k_2p63, k_2p63m1, k_20, std::string("18446744073709551615"),
                                   big(0), "-" + k_2p63, k_20 + " 0 R", big(9) + " 0 R"}) {
        v.push_back({"length", [len] { return page_in_objstm(len); }, {q(1, "270")}});
    }

    // Digit runs past 64 bits wherever an integer is read. Such runs wrap modulo 2^64.
    v.push_back({"header_num_20_digits",
                 [] {
                     std::string s = small_doc("", "3 0 R");
                     s.resize(s.rfind("3 0 obj"));
                     s += k_20 + " 0 obj\n<< /Type /Page >>\nendobj\n";
                     return done(s);
                 },
                 {q(1, k_broken)}});
    v.push_back({"header_num_wraps_to_3",
                 [] {
                     std::string s = small_doc("", "3 0 R");
                     s.resize(s.rfind("3 0 obj"));
                     s += big(3) + " 0 obj\n<< /Type /Page /Rotate 90 >>\nendobj\n";
                     return done(s);
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    v.push_back({"header_num_2p63",
                 [] {
                     std::string s = small_doc("", "3 0 R");
                     s.resize(s.rfind("3 0 obj"));
                     s += k_2p63 + " 0 obj\n<< /Type /Page >>\nendobj\n";
                     return done(s);
                 },
                 {q(1, k_broken)}});
    v.push_back({"header_gen_20_digits",
                 [] {
                     std::string s = small_doc("", "3 0 R");
                     s.resize(s.rfind("3 0 obj"));
                     s += "3 " + k_20 + " obj\n<< /Type /Page /Rotate 90 >>\nendobj\n";
                     return done(s);
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    for (const auto& item : std::vector<std::pair<std::string, std::string>>{
             {k_20, "90"}, {k_2p63, "90"}, {big(2), "180"}, {big(1), "90"}}) {
        const std::string root = item.first, expect = item.second;
        v.push_back({"root_value",
                     [root] { return two_catalogs_with_trailer("<< /Root " + root + " 0 R >>"); },
                     {q(1, expect)}});
    }
    for (const std::string& info : {k_20, k_2p63, big(5)}) {
        v.push_back({"info_value",
                     [info] {
                         return two_catalogs_with_trailer("<< /Root 2 0 R /Info " + info +
                                                          " 0 R >>");
                     },
                     {q(1, "180"), all(90), q_out(1, "270")}});
    }
    v.push_back({"prev_value_20_digits",
                 [] {
                     std::string s = xref_chain({-1}, -1);
                     size_t p = s.find("/Prev ");
                     s.replace(p + 6, 10, k_20.substr(0, 10));
                     s.insert(p + 16, k_20.substr(10));
                     return s;
                 },
                 {q(1, "90")}});
    v.push_back({"prev_value_wraps",
                 [] {
                     // Stream 0 names stream 1 by 2^64 + its offset; stream 1 has the /Root.
                     std::string s = xref_chain({1, -1}, 1);
                     size_t p = s.find("/Prev ");
                     // 2^64 plus the offset, which moves by the ten digits the value gains.
                     const unsigned long long off = std::stoull(s.substr(p + 6, 10)) + 10;
                     std::string dec = "18446744073709551616";
                     std::string o = std::to_string(off);
                     o.insert(0, dec.size() - o.size(), '0');
                     unsigned carry = 0;
                     for (int i = static_cast<int>(dec.size()) - 1; i >= 0; i--) {
                         unsigned d = static_cast<unsigned>(dec[i] - '0') +
                                      static_cast<unsigned>(o[i] - '0') + carry;
                         dec[i] = static_cast<char>('0' + d % 10);
                         carry = d / 10;
                     }
                     s.replace(p + 6, 10, dec);
                     return s;
                 },
                 {q(1, "180")}});
    // An offset that is no position still leaves the trailer to the scan of the
    // file's trailers, which names catalog 2.
    for (const auto& item : std::vector<std::pair<std::string, std::string>>{
             {k_20, "180"}, {k_2p63, "180"}, {"wrapped", "180"}}) {
        const std::string offset = item.first, expect = item.second;
        v.push_back({"startxref_value",
                     [offset] {
                         std::string s = two_catalogs_with_trailer("<< /Root 2 0 R >>");
                         size_t p = s.rfind("startxref\n") + 10;
                         size_t e = s.find('\n', p);
                         std::string off = s.substr(p, e - p);
                         std::string value = offset;
                         if (offset == "wrapped") value = big(std::stoi(off));
                         s.replace(p, e - p, value);
                         return s;
                     },
                     {q(1, expect)}});
    }
    // Object-stream keys and header pairs.
    auto page_objstm = [](const std::string& n, const std::string& first, const std::string& head) {
        std::string s = small_doc("/Rotate 90", "4 0 R");
        std::string data = head + " << /Type /Page /Rotate 270 >>";
        s += objstm(9, n, first, data);
        return done(s);
    };
    struct objstm_case {
        std::string n, first, head, expect;
    };
    for (const objstm_case& c : std::vector<objstm_case>{
             {k_20, "4", "4 0", k_broken},
             {k_2p63, "4", "4 0", k_broken},
             {big(1), "4", "4 0", "270"},
             {"1", k_20, "4 0", k_broken},
             {"1", k_2p63, "4 0", k_broken},
             {"1", big(4), "4 0", "270"},
             {"1", "23", k_20 + " 0", k_broken},
             {"1", "23", big(4) + " 0", "270"},
             {"1", "23", "4 " + k_20, k_broken},
             {"1", "23", "4 " + k_2p63, k_broken},
             {"1", "23", "4 " + big(0), "270"},
         }) {
        v.push_back(
            {"objstm_keys", [=] { return page_objstm(c.n, c.first, c.head); }, {q(1, c.expect)}});
    }
    for (const auto& item :
         std::vector<std::pair<std::string, std::string>>{{k_20 + " 0 R", k_broken},
                                                          {k_2p63 + " 0 R", k_no_pages},
                                                          {big(3) + " 0 R", "90"},
                                                          {"3 " + k_20 + " R", "90"}}) {
        const std::string kid = item.first, expect = item.second;
        v.push_back(
            {"kids_value", [kid] { return done(small_doc("/Rotate 90", kid)); }, {q(1, expect)}});
    }
    // /Rotate: the page's own value over the node's /Rotate 180, direct or held by object 7.
    for (const auto& item : std::vector<std::tuple<std::string, std::string, std::string>>{
             {k_20, "", "199"},
             {k_2p63, "", "180"},
             {big(90), "", "90"},
             {k_20 + ".5", "", "199"},
             {k_20 + " 0 R", "", "180"},
             {big(7) + " 0 R", "270", "270"},
             {"7 0 R", k_20, "199"},
             {"7 0 R", k_2p63, "180"},
             {"7 " + k_20 + " R", "90", "90"},
         }) {
        const std::string rot = std::get<0>(item), holder = std::get<1>(item),
                          expect = std::get<2>(item);
        v.push_back({"rotate_value",
                     [=] {
                         std::string s = small_doc("/Rotate " + rot, "3 0 R", "/Rotate 180");
                         if (!holder.empty()) add_obj(s, 7, holder);
                         return done(s);
                     },
                     {q(1, expect)}});
    }
    for (const auto& item : std::vector<std::pair<std::string, std::string>>{
             {k_20 + " 0 R",
              "could not resolve the page tree (obj 7766279631452241919 is not a /Pages or /Page "
              "object, or tree is broken)"},
             {k_2p63 + " 0 R", k_no_catalog1},
             {k_2p63 + " 0 R /Pages 2 0 R", "90"},
             {big(2) + " 0 R", "90"}}) {
        const std::string pages = item.first, expect = item.second;
        v.push_back({"catalog_pages_value",
                     [pages] {
                         std::string s = small_doc();
                         s.replace(s.find("/Pages 2 0 R"), 12, "/Pages " + pages);
                         return done(s);
                     },
                     {q(1, expect)}});
    }

    // Object numbers at and past the largest kept.
    v.push_back({"num_0x7fffff_kept",
                 [] {
                     std::string s;
                     add_obj(s, 0x7FFFFF, "<< /Type /Catalog /Pages 2 0 R >>");
                     add_obj(s, 2, "<< /Type /Pages /Kids [8388606 0 R] >>");
                     add_obj(s, 0x7FFFFE, "<< /Type /Page /Rotate 90 >>");
                     return done(s, "<< /Root 8388607 0 R >>");
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    v.push_back({"num_0x800000_dropped",
                 [] {
                     std::string s;
                     add_obj(s, 0x800000, "<< /Type /Catalog /Pages 2 0 R >>");
                     add_obj(s, 2, "<< /Type /Pages /Kids [3 0 R] >>");
                     add_obj(s, 3, "<< /Type /Page /Rotate 90 >>");
                     return done(s, "<< /Root 8388608 0 R >>");
                 },
                 {q(1, k_no_catalog1), all(90, k_no_catalog1)}});
    v.push_back({"num_0x800000_kid",
                 [] {
                     std::string s = small_doc("", "8388608 0 R");
                     add_obj(s, 0x800000, "<< /Type /Page >>");
                     return done(s);
                 },
                 {q(1, k_broken)}});

    // Streams without "endstream".
    v.push_back({"no_endstream_first",
                 [] { return "1 0 obj\n<< /Length 5 >>\nstream\nabcde\n" + done(small_doc()); },
                 // /Length as written ends the data; the object ends at the next header.
                 {q(1, "90"), all(90)}});
    v.push_back({"no_endstream_middle",
                 [] {
                     std::string s = small_doc();
                     s.insert(s.find("3 0 obj"), "9 0 obj\n<< /Length 5 >>\nstream\nabcde\n");
                     return done(s);
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    v.push_back({"no_endstream_last",
                 [] {
                     std::string s = done(small_doc());
                     return s + "9 0 obj\n<< /Length 99 >>\nstream\n" + repeat("x", 1000000);
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});

    // Files of keywords only.
    // Headers without "endobj" are objects that end at the next header.
    for (const auto& c :
         std::vector<std::pair<std::string, std::string>>{{"1 0 obj ", k_no_catalog1},
                                                          {"obj ", k_no_objects},
                                                          {"1 0 obj <<", k_no_catalog1},
                                                          {"1 0 obj << >> stream\n", k_no_objects},
                                                          {"1 0 obj (", k_no_catalog1}}) {
        v.push_back({"keywords_only",
                     [unit = c.first] { return repeat(unit, k_mib / unit.size()); },
                     {q(1, c.second)}});
    }
    v.push_back({"obj_headers_one_endobj",
                 [] { return repeat("1 0 obj\n", 131072) + "endobj\n"; },
                 {q(1, k_no_catalog1)}});

    // Redefinitions.
    v.push_back({"same_obj_100000_times",
                 [] {
                     std::string s = small_doc();
                     for (int i = 0; i < 99999; i++)
                         add_obj(s, 3, "<< /Type /Page /Parent 2 0 R /Rotate 90 >>");
                     add_obj(s, 3, "<< /Type /Page /Parent 2 0 R /Rotate 270 >>");
                     return done(s);
                 },
                 {q(1, "270"), all(90), q_out(1, "0")}});

    // Text that makes the scanner walk far.
    v.push_back({"comment_line_with_headers_before",
                 [] {
                     return "%" + repeat("3 0 obj << /Type /Page /Rotate 180 >> endobj ", 25000) +
                            "\n" + done(small_doc());
                 },
                 {q(1, "90")}});
    // The scan is blind to comments: headers in a comment after the real ones win.
    v.push_back({"comment_line_with_headers_after",
                 [] {
                     std::string s = small_doc();
                     s += "%" + repeat("3 0 obj << /Type /Page /Rotate 180 >> endobj ", 25000) +
                          "\n";
                     return done(s);
                 },
                 {q(1, "180")}});
    v.push_back({"comment_after_each_header",
                 [] { return repeat("9 0 obj %", 120000) + "\n" + done(small_doc()); },
                 {q(1, "90")}});
    v.push_back({"comment_lines_after_headers",
                 [] {
                     return repeat("9 0 obj %", 60000) + "\n" + repeat("%\n", 300000) +
                            repeat("% a longer comment line\r\n", 20000) + done(small_doc());
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    v.push_back({"headers_between_comments",
                 [] {
                     return "%" + repeat("9 0 obj x 9 0 obj %", 50000) + "\n" +
                            repeat("%\n", 300000) + done(small_doc());
                 },
                 {q(1, "90")}});
    v.push_back({"nested_dicts_unclosed",
                 [] { return "9 0 obj\n" + repeat("<<", 100000) + "\n" + done(small_doc()); },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    v.push_back({"headers_in_unclosed_dict",
                 [] { return repeat("9 0 obj <<", 100000) + "\n" + done(small_doc()); },
                 {q(1, "90")}});
    v.push_back({"strings_unclosed",
                 [] { return "9 0 obj\n<< /A " + repeat("(", 1000000) + "\n" + done(small_doc()); },
                 {q(1, "90")}});
    v.push_back({"headers_in_unclosed_strings",
                 [] { return repeat("9 0 obj << /A (", 100000) + "\n" + done(small_doc()); },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    v.push_back({"headers_inside_stream_data",
                 [] {
                     std::string s = small_doc();
                     std::string data =
                         repeat("3 0 obj << /Type /Page /Rotate 180 >> endobj\n", 100000);
                     s += stream_obj(9, "<< /Length " + std::to_string(data.size()) + " >>", data);
                     return done(s);
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    v.push_back({"two_million_objects",
                 [] {
                     std::string s = small_doc();
                     for (long k = 10; k < 2000010; k++) add_obj(s, k, "null");
                     return done(s);
                 },
                 {q(1, "90"), all(90), q_out(1, "180")}});
    return v;
}

// Runs case index step by step, each in a child; with threaded, the loads use
// eight threads whatever the input's size.
void check_case(size_t index, bool threaded) {
    static const std::vector<hostile_case> all_cases = cases();
    const hostile_case& c = all_cases[index];
    const std::string stem = fixture::temp_dir() + "/hostile_" + std::to_string(index);
    const std::string in = stem + ".pdf", out = stem + ".out.pdf";
    // The file is generated in a child too, so that this process stays small for the measured
    // children it forks.
    measured made = run_child([&] {
        std::string bytes = c.make();
        return fixture::write_temp("hostile_" + std::to_string(index) + ".pdf", bytes) == in
                   ? std::string("written")
                   : std::string("not written");
    });
    ASSERT_EQ(made.answer, "written") << c.name;
    for (size_t i = 0; i < c.steps.size(); i++) {
        const step& s = c.steps[i];
        measured m = run_child([&] {
            if (threaded) {
                folvane::set_parallel_min_bytes(0);
                setenv("FOLVANE_THREADS", "8", 1);
            }
            return answer_of(s, in, out);
        });
        const std::string asked = s.on_output ? out : in;
        const uint64_t asked_size = file_size(asked);
        std::printf("[ measured ] %s #%zu step %zu%s: %.3f s, %.1f MiB peak (input %.1f MiB)\n",
                    c.name, index, i, threaded ? " on threads" : "", m.seconds,
                    static_cast<double>(m.peak) / k_mib, static_cast<double>(asked_size) / k_mib);
        EXPECT_EQ(m.answer, with_path(s.expect, asked)) << c.name << " step " << i;
        EXPECT_LT(m.seconds, k_time_limit) << c.name << " step " << i;
        if (!k_asan) {
            // A rotation builds its output in memory: twice the output is allowed for that.
            uint64_t bound = k_base_memory + 16 * asked_size + c.extra_memory;
            if (s.kind == turn_all) bound += 2 * file_size(out);
            EXPECT_LE(m.peak, bound) << c.name << " step " << i;
        }
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

class Hostile : public ::testing::TestWithParam<size_t> {};
class HostileOnThreads : public ::testing::TestWithParam<size_t> {};

TEST_P(Hostile, AnswersInBoundedTimeAndMemory) {
    check_case(GetParam(), false);
}

TEST_P(HostileOnThreads, AnswersInBoundedTimeAndMemory) {
    check_case(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(cases()[info.param].name) + "_" +
                                    std::to_string(info.param);
                         });
INSTANTIATE_TEST_SUITE_P(Cases, HostileOnThreads, ::testing::Range<size_t>(0, cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(cases()[info.param].name) + "_" +
                                    std::to_string(info.param);
                         });

// ---------------------------------------------------------------------------
// Amplification: a few bytes that name a high object number, or many numbers,
// or overlapping entries of an object stream, must not make a large output.

// The pages of small_doc under a sound classic table; page_extra goes into the page
// dictionary, more are the objects numbered 4 on.
std::string sound_doc(const std::string& page_extra, const std::vector<std::string>& more = {}) {
    std::vector<std::string> objs = {
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + page_extra + " >>"};
    objs.insert(objs.end(), more.begin(), more.end());
    return fixture::make_pdf(objs);
}

// The same without any cross-reference data: only the scan finds the objects.
std::string unindexed(const std::string& pdf) {
    return pdf.substr(0, pdf.rfind("xref\n")) + "trailer\n<< /Root 1 0 R >>\n%%EOF\n";
}

// An object stream's header and objects: the pairs k and its text at offs[k].
std::string objstm_text(const std::vector<std::pair<long, long>>& pairs, const std::string& body,
                        size_t& first) {
    std::string head;
    for (const auto& [num, off] : pairs)
        head += std::to_string(num) + " " + std::to_string(off) + " ";
    head += "\n";
    first = head.size();
    return head + body;
}

std::string deflated(const std::string& text) {
    uLongf n = compressBound(static_cast<uLong>(text.size()));
    std::string out(n, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), 9);
    out.resize(n);
    return out;
}

struct amp_file {
    std::string bytes;
    uint64_t decoded = 0; // bytes of decoded object-stream text
};

struct amp_case {
    const char* name;
    std::function<amp_file()> make;
    std::string kept; // text the output must hold unchanged ("" for none)
};

std::vector<amp_case> amp_cases() {
    std::vector<amp_case> v;
    v.push_back({"number_in_string", [] { return amp_file{sound_doc("/T (x 8388000 0 obj)")}; },
                 "/T (x 8388000 0 obj)"});
    v.push_back({"number_in_string_no_table",
                 [] { return amp_file{unindexed(sound_doc("/T (x 8388000 0 obj)"))}; }, ""});
    v.push_back({"number_in_comment", [] { return amp_file{sound_doc("% 8388000 0 obj\n/A 1")}; },
                 "% 8388000 0 obj\n/A 1"});
    v.push_back({"number_in_content_stream",
                 [] {
                     const std::string data = "BT (x) Tj ET\n8388000 0 obj\n<< >>\nendobj\n";
                     return amp_file{
                         sound_doc("/Contents 4 0 R", {"<< /Length " + std::to_string(data.size()) +
                                                       " >>\nstream\n" + data + "\nendstream"})};
                 },
                 "8388000 0 obj\n<< >>\nendobj"});
    v.push_back({"number_in_objstm_header",
                 [] {
                     size_t first = 0;
                     const std::string text = objstm_text({{8388000, 0}}, "<< /A 1 >>", first);
                     amp_file f;
                     f.bytes =
                         sound_doc("", {"<< /Type /ObjStm /N 1 /First " + std::to_string(first) +
                                        " /Length " + std::to_string(text.size()) +
                                        " >>\nstream\n" + text + "\nendstream"});
                     f.decoded = text.size();
                     return f;
                 },
                 ""});
    v.push_back({"many_numbers_in_string",
                 [] {
                     std::string t;
                     for (long k = 0; k < 20000; k++) t += std::to_string(8380000 + k) + " 0 obj ";
                     return amp_file{sound_doc("/T (" + t + ")")};
                 },
                 " 8399999 0 obj )"});
    v.push_back({"many_numbers_near_the_limit",
                 [] {
                     std::string s = small_doc("");
                     for (long k = 0; k < 2000; k++) add_obj(s, 8384000 + 2 * k, "null");
                     return amp_file{s + "trailer\n<< /Root 1 0 R >>\n%%EOF\n"};
                 },
                 ""});
    v.push_back({"objstm_entries_overlap",
                 [] {
                     // Every other pair points back to the start: without care each would
                     // give the whole megabyte again.
                     constexpr long k_len = 1 << 20;
                     std::vector<std::pair<long, long>> pairs;
                     for (long k = 0; k < 400; k++) pairs.emplace_back(8000 + k, k % 2 ? k_len : 0);
                     size_t first = 0;
                     std::string body = "<< /X (" + std::string(k_len - 10, 'A') + ") >>";
                     body.resize(k_len + 16, ' ');
                     const std::string text = objstm_text(pairs, body, first);
                     const std::string z = deflated(text);
                     amp_file f;
                     f.bytes = sound_doc(
                         "", {"<< /Type /ObjStm /N 400 /First " + std::to_string(first) +
                              " /Filter /FlateDecode /Length " + std::to_string(z.size()) +
                              " >>\nstream\n" + z + "\nendstream"});
                     f.decoded = text.size();
                     return f;
                 },
                 ""});
    return v;
}

// In-use entries of the output's cross-reference section.
uint64_t in_use_entries(const std::string& pdf) {
    uint64_t n = 0;
    for (size_t p = pdf.rfind("\nxref\n"); p != std::string::npos && p < pdf.size();
         p = pdf.find(" n \n", p + 1))
        n++;
    return n ? n - 1 : 0;
}

class Amplification : public ::testing::TestWithParam<size_t> {};

// Turning every page writes an output in proportion to what the input holds: the
// input, its decoded object streams and a few dozen bytes per object written;
// never a table or a copy sized by a number the input merely names.
TEST_P(Amplification, OutputAndMemoryFollowTheInput) {
    static const std::vector<amp_case> all_cases = amp_cases();
    const amp_case& c = all_cases[GetParam()];
    const amp_file f = c.make();
    const std::string in = fixture::write_temp(std::string("amp_") + c.name + ".pdf", f.bytes);
    const std::string out = in + ".out.pdf";
    const measured m = run_child([&] { return answer_of(all(90), in, out); });
    ASSERT_EQ(m.answer, "ok") << c.name;
    EXPECT_LT(m.seconds, k_time_limit) << c.name;
    const std::string written = fixture::read_file(out);
    const uint64_t in_size = f.bytes.size(), out_size = written.size();
    const uint64_t bound = 64 * 1024 + 2 * in_size + f.decoded;
    std::printf("[ measured ] %s: input %llu, decoded %llu, output %llu bytes, %.1f MiB peak\n",
                c.name, static_cast<unsigned long long>(in_size),
                static_cast<unsigned long long>(f.decoded),
                static_cast<unsigned long long>(out_size), static_cast<double>(m.peak) / k_mib);
    EXPECT_LE(out_size, bound) << c.name;
    EXPECT_LE(out_size, in_size + f.decoded + 64 * in_use_entries(written) + 4096) << c.name;
    if (!k_asan) {
        EXPECT_LE(m.peak, 16 * k_mib + 4 * bound) << c.name;
    }
    if (!c.kept.empty()) {
        EXPECT_NE(written.find(c.kept), std::string::npos) << c.name;
    }
    // The output reads back with the page turned.
    EXPECT_EQ(folvane_get_rotation(out.c_str(), 1), 90) << c.name;
    // An incremental update appends only the turned page (at most the input's
    // bytes again) and its section.
    const measured inc = run_child([&] {
        folvane::session s;
        if (!s.load_incremental(in.c_str())) return std::string("not read");
        s.turn_all(folvane::turn_mode::by, 90);
        return s.write(out.c_str(), folvane::write_form::incremental)
                   ? std::string("ok")
                   : std::string(folvane_last_error());
    });
    if (inc.answer != "not read") {
        EXPECT_EQ(inc.answer, "ok") << c.name;
        EXPECT_LE(fixture::read_file(out).size(), 2 * in_size + 4096) << c.name;
        EXPECT_EQ(folvane_get_rotation(out.c_str(), 1), 90) << c.name;
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, Amplification, ::testing::Range<size_t>(0, amp_cases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                             return std::string(amp_cases()[info.param].name);
                         });

} // namespace
