// Fuzz target for the whole pipeline: load the bytes as a file, ask every
// page's rotation, and write all pages and one page turned into a temporary output.
#include "doc/doc.hpp"
#include "load/load.hpp"
#include "pages/pages.hpp"
#include "write/write.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// One scratch directory for the process, for the input and output files; in
// memory when the system has /dev/shm, so the writer's flushes cost nothing.
const std::string& scratch() {
    static std::string dir = [] {
        std::string tmpl = access("/dev/shm", W_OK) == 0 ? "/dev/shm/folvane-fuzz-XXXXXX"
                                                         : "/tmp/folvane-fuzz-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        return tmpl;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string in = scratch() + "/in.pdf";
    std::string out = scratch() + "/out.pdf";
    FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);

    folvane::doc d;
    if (!folvane::doc_load(in.c_str(), d)) return 0;
    if (d.pages.empty()) std::abort();
    std::vector<folvane::out_entry> all;
    for (const folvane::page_entry& p : d.pages) {
        int64_t r = folvane::effective_rotation(d, p);
        if (r < 0 || r > 359) std::abort();
        all.push_back({p.num, (r + 90) % 360});
    }
    // The cross-reference table covers every number up to the highest: an
    // input naming object 8,000,000 makes a 160 MB output, which is correct
    // but would slow the search to a crawl, so such inputs are only loaded.
    if (d.max_obj_num > (1 << 18)) return 0;
    folvane::write_doc(d, out.c_str(), all.data(), static_cast<int64_t>(all.size()));
    auto last = static_cast<int32_t>(d.pages.size());
    folvane::rotate_doc(d, out.c_str(), &last, 1, 180);
    unlink(out.c_str());
    return 0;
}
