// folvane_micro: Google Benchmark timings of the library's inner stages —
// the object scan, the Deflate decoder against zlib, and load plus write.
#include "gen_pdf.hpp"

#include "doc/doc.hpp"
#include "inflate/inflate.hpp"
#include "load/load.hpp"
#include "session.hpp"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using folvane_bench::memory_sink;

// Generated documents, made once per process and shared by the benchmarks.
const std::vector<uint8_t>& shape_bytes(const std::string& name) {
    // The documents live until exit, and adding one does not move the others, so returned
    // references stay valid across benchmarks.
    static std::map<std::string, std::unique_ptr<memory_sink>> cache;
    auto it = cache.find(name);
    if (it == cache.end()) {
        auto s = std::make_unique<memory_sink>();
        std::string err;
        // A failure is printed, and the bytes produced up to then are what gets cached and
        // returned.
        if (!folvane_bench::generate(name, *s, err)) std::fprintf(stderr, "%s\n", err.c_str());
        it = cache.emplace(name, std::move(s)).first;
    }
    return it->second->bytes;
}

// A scratch directory in /dev/shm (or /tmp), removed with its files at exit.
class scratch {
  public:
    scratch() {
        for (const char* base : {"/dev/shm", "/tmp"}) {
            std::string t = std::string(base) + "/folvane-micro-XXXXXX";
            // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated
            // copy. /dev/shm is tried first because it is held in memory, which keeps disk speed
            // out of the timings. If both fail, dir_ stays empty and ok() returns false.
            std::vector<char> buf(t.begin(), t.end());
            buf.push_back('\0');
            if (::mkdtemp(buf.data())) {
                dir_ = buf.data();
                break;
            }
        }
    }
    ~scratch() {
        // rmdir works only on an empty directory, so the files go first. A registered file that
        // was never created just makes unlink fail, which is ignored.
        for (const std::string& f : files_) ::unlink(f.c_str());
        if (!dir_.empty()) ::rmdir(dir_.c_str());
    }
    // The path of a file in the directory, forgotten at exit.
    std::string file(const std::string& name) {
        std::string p = dir_ + "/" + name;
        // This only registers the name and creates nothing, so output is removed at exit even if a
        // benchmark stops halfway.
        files_.push_back(p);
        return p;
    }
    // The generated shape as a file in the directory (written on first use).
    std::string input(const std::string& shape) {
        std::string p = dir_ + "/" + shape + ".pdf";
        struct stat st;
        // A file already made for this shape is reused, so several benchmarks can share one input.
        if (::stat(p.c_str(), &st) == 0) return p;
        const std::vector<uint8_t>& b = shape_bytes(shape);
        FILE* f = std::fopen(p.c_str(), "wb");
        if (!f) return {};
        // Registered as soon as the file exists, so one that is only partly written is removed
        // too.
        files_.push_back(p);
        bool ok = std::fwrite(b.data(), 1, b.size(), f) == b.size();
        // Buffered data may fail to reach the file only at the close, so that result counts as
        // well. An empty path tells prepare() that something went wrong.
        ok = std::fclose(f) == 0 && ok;
        return ok ? p : std::string();
    }
    bool ok() const { return !dir_.empty(); }

  private:
    std::string dir_;
    std::vector<std::string> files_;
};

scratch& tmp() {
    // Created on first use, so a run of only the scan or Deflate benchmarks makes no directory.
    // The destructor cleans up at normal exit.
    static scratch s;
    return s;
}

// ---- object scan -------------------------------------------------------

void bm_scan(benchmark::State& state, const char* shape) {
    // Fetched before the loop, so generating the document is not timed.
    const std::vector<uint8_t>& b = shape_bytes(shape);
    int64_t found = 0;
    for (auto _ : state) {
        // Each iteration starts from an empty doc, so its construction and destruction are part of
        // the measured time.
        folvane::doc d;
        d.data = b.data();
        d.len = static_cast<int64_t>(b.size());
        folvane::scan_objects(d);
        found = static_cast<int64_t>(d.objs.size());
        benchmark::DoNotOptimize(d.objs.data());
        d.data = nullptr; // the bytes belong to the cache, not to the doc
        d.len = 0;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(b.size()));
    state.counters["objects"] = static_cast<double>(found);
    state.counters["MB"] = static_cast<double>(b.size()) / 1e6;
}

// ---- Deflate decoder against zlib --------------------------------------

struct packed_data {
    std::vector<uint8_t> plain, packed;
};

const packed_data& deflate_input(const std::string& kind) {
    // References into a map survive later insertions, so the benchmarks can hold the returned one
    // while other kinds are added.
    static std::map<std::string, packed_data> cache;
    auto it = cache.find(kind);
    if (it != cache.end()) return it->second;
    const size_t n = 16u << 20;
    packed_data p;
    if (kind == "text")
        p.plain = folvane_bench::text_like_bytes(n);
    else if (kind == "binary")
        p.plain = folvane_bench::binary_like_bytes(n);
    else { // random bytes: zlib stores them, the decoder only copies
        p.plain.resize(n);
        uint64_t s = 0x5EEDull;
        for (size_t i = 0; i < n; i++) {
            // A linear congruential step; the top byte is used because the low bits of such a
            // sequence repeat with short periods.
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            p.plain[i] = static_cast<uint8_t>(s >> 56);
        }
    }
    uLongf len = compressBound(static_cast<uLong>(n));
    p.packed.resize(len);
    // len goes in as the buffer's capacity and comes back as the compressed size. On failure it is
    // set to 0, so packed ends up empty.
    if (compress2(p.packed.data(), &len, p.plain.data(), static_cast<uLong>(n), 6) != Z_OK) len = 0;
    p.packed.resize(len);
    return cache.emplace(kind, std::move(p)).first->second;
}

void report_deflate(benchmark::State& state, const packed_data& p) {
    // Throughput counts decompressed bytes for both decoders, so their rates compare directly. The
    // ratio is plain size over packed size, or 0 when there is no packed data.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(p.plain.size()));
    state.counters["ratio"] =
        p.packed.empty() ? 0.0 : static_cast<double>(p.plain.size()) / p.packed.size();
}

void bm_inflate(benchmark::State& state, const char* kind) {
    const packed_data& p = deflate_input(kind);
    std::vector<uint8_t> out(p.plain.size());
    uint64_t produced = 0;
    // One untimed run checks the result, length and contents against the original, so a wrong
    // decoder is reported instead of timed. The loop below can then skip these checks.
    folvane::inflate_result rc = folvane::inflate_decompress(p.packed.data(), p.packed.size(),
                                                             out.data(), out.size(), &produced);
    if (rc != folvane::inflate_result::ok || produced != p.plain.size() ||
        std::memcmp(out.data(), p.plain.data(), p.plain.size()) != 0) {
        state.SkipWithError("inflate_decompress did not reproduce the input");
        return;
    }
    for (auto _ : state) {
        folvane::inflate_decompress(p.packed.data(), p.packed.size(), out.data(), out.size(),
                                    &produced);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume the output is read, so the writes of an iteration cannot be
        // dropped.
        benchmark::ClobberMemory();
    }
    report_deflate(state, p);
}

void bm_zlib(benchmark::State& state, const char* kind) {
    const packed_data& p = deflate_input(kind);
    std::vector<uint8_t> out(p.plain.size());
    for (auto _ : state) {
        // uncompress overwrites len with the size it produced, so the capacity is set again for
        // each call.
        uLongf len = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &len, p.packed.data(), static_cast<uLong>(p.packed.size())) !=
            Z_OK) {
            state.SkipWithError("zlib uncompress failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    report_deflate(state, p);
}

// ---- load and write ----------------------------------------------------

int64_t file_size(const std::string& p) {
    struct stat st;
    // A file that cannot be examined counts as 0 bytes, which shows up as zero throughput.
    return ::stat(p.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool prepare(benchmark::State& state, const char* shape, std::string& in) {
    // On false the state is already marked as skipped, so the caller must return without entering
    // its loop.
    if (!tmp().ok()) {
        state.SkipWithError("no scratch directory");
        return false;
    }
    in = tmp().input(shape);
    if (in.empty()) {
        state.SkipWithError("could not write the input file");
        return false;
    }
    return true;
}

void bm_load(benchmark::State& state, const char* shape) {
    std::string in;
    if (!prepare(state, shape, in)) return;
    for (auto _ : state) {
        // A new session per iteration, so setting it up and tearing it down are timed along with
        // the load.
        folvane::session s;
        if (!s.load(in.c_str())) {
            state.SkipWithError("load failed");
            return;
        }
        benchmark::DoNotOptimize(s.page_count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_size(in));
}

// Every page a quarter turn, written again and again from one load.
void bm_write(benchmark::State& state, const char* shape) {
    std::string in;
    if (!prepare(state, shape, in)) return;
    folvane::session s;
    if (!s.load(in.c_str())) {
        state.SkipWithError("load failed");
        return;
    }
    // Turned once, before the loop, so repeated writes do not add further turns and the load and
    // the turn stay out of the timing.
    s.turn_all(folvane::turn_mode::by, 90);
    const std::string out = tmp().file(std::string(shape) + ".out.pdf");
    for (auto _ : state) {
        if (!s.write(out.c_str())) {
            state.SkipWithError("write failed");
            return;
        }
    }
    // Throughput is based on the size of the written file here, while bm_load and bm_load_write
    // use the input's size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_size(out));
    state.counters["pages"] = static_cast<double>(s.page_count());
}

// A load, every page a quarter turn and a write, as the command does it.
void bm_load_write(benchmark::State& state, const char* shape) {
    std::string in;
    if (!prepare(state, shape, in)) return;
    // A name different from the one in bm_write, so the two benchmarks do not write over each
    // other's output.
    const std::string out = tmp().file(std::string(shape) + ".out2.pdf");
    for (auto _ : state) {
        // The turn is made on a freshly loaded session each time, so every iteration does the same
        // work.
        folvane::session s;
        if (!s.load(in.c_str())) {
            state.SkipWithError("load failed");
            return;
        }
        s.turn_all(folvane::turn_mode::by, 90);
        if (!s.write(out.c_str())) {
            state.SkipWithError("write failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * file_size(in));
}

} // namespace

// The second argument only forms the benchmark's name, as in bm_scan/text_10k; the last one is the
// shape passed to the function and must be a name that generate knows.
BENCHMARK_CAPTURE(bm_scan, text_10k, "text-10k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_scan, text_100k, "text-100k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_scan, text_100k_objstm, "text-100k-objstm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_scan, images_50m, "images-50m")->Unit(benchmark::kMillisecond);

// Each kind is registered for both decoders in turn, so their results appear next to each other on
// identical data.
BENCHMARK_CAPTURE(bm_inflate, text, "text")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_zlib, text, "text")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_inflate, binary, "binary")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_zlib, binary, "binary")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_inflate, random, "random")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_zlib, random, "random")->Unit(benchmark::kMillisecond);

// The plain and object-stream forms hold the same pages, so each pair shows the cost of the packed
// layout.
BENCHMARK_CAPTURE(bm_load, text_10k, "text-10k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_load, text_10k_objstm, "text-10k-objstm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_write, text_10k, "text-10k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_write, text_10k_objstm, "text-10k-objstm")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_load_write, text_10k, "text-10k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_load_write, text_10k_objstm, "text-10k-objstm")->Unit(benchmark::kMillisecond);
// These two stress opposite ends: very many small objects under one node, and few objects with
// large raw streams.
BENCHMARK_CAPTURE(bm_load_write, wide_100k, "wide-100k")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bm_load_write, images_50m, "images-50m")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
