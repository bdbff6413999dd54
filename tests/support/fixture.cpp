// Test support: temporary files, small hand-made PDF files, documents loaded
// from bytes, and the location of the shared corpus.
#include "support/fixture.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#ifdef _WIN32
#include <random>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fixture {

namespace {
#ifdef _WIN32
// Paths are UTF-8 strings; the C++ library takes a plain string in the ANSI code page.
std::filesystem::path fs(const std::string& s) {
    return std::filesystem::path(std::u8string(s.begin(), s.end()));
}
std::string utf8(const std::filesystem::path& p) {
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}
#endif

struct dir_holder {
    std::string path;
#ifdef _WIN32
    dir_holder() {
        std::random_device rd;
        for (int attempt = 0; path.empty(); attempt++) {
            const auto p =
                std::filesystem::temp_directory_path() / ("folvane-test-" + std::to_string(rd()));
            std::error_code ec;
            // create_directory returns false both on an error and when the name is already taken,
            // so path stays empty and the loop draws another number.
            if (std::filesystem::create_directory(p, ec)) path = utf8(p);
            if (attempt == 99) std::abort();
        }
        // Forward slashes throughout, because callers add "/" and a name to this path.
        for (char& c : path)
            if (c == '\\') c = '/';
    }
#else
    dir_holder() {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / "folvane-test-XXXXXX").string();
        // mkdtemp replaces the six X characters in place, so it needs a writable buffer ending in
        // a zero byte. It also creates the directory, which leaves no gap between choosing the
        // name and claiming it.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) std::abort();
        path = buf.data();
    }
#endif
    ~dir_holder() {
        // The error code overload reports a failed removal without throwing, which a destructor
        // must not do.
        std::error_code ec;
#ifdef _WIN32
        std::filesystem::remove_all(fs(path), ec);
#else
        std::filesystem::remove_all(path, ec);
#endif
    }
};
} // namespace

const std::string& temp_dir() {
    // The directory is made on the first call and removed when static objects are destroyed at
    // normal exit. An abort skips that and leaves it behind. The returned reference stays valid
    // until then.
    static dir_holder holder;
    return holder.path;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
    std::string path = temp_dir() + "/" + name;
#ifdef _WIN32
    std::ofstream out(fs(path), std::ios::binary | std::ios::trunc);
#else
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
#endif
    // The stream is flushed and closed by its destructor on return, so a caller can open the path
    // at once. An earlier file of the same name is replaced.
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string read_file(const std::string& path) {
#ifdef _WIN32
    std::ifstream in(fs(path), std::ios::binary);
#else
    std::ifstream in(path, std::ios::binary);
#endif
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool exists(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    return std::filesystem::exists(fs(path), ec);
#else
    return access(path.c_str(), F_OK) == 0;
#endif
}

bool touch_later(const std::string& path) {
#ifdef _WIN32
    std::error_code ec;
    const auto was = std::filesystem::last_write_time(fs(path), ec);
    if (ec) return false;
    std::filesystem::last_write_time(fs(path), was + std::chrono::seconds(2), ec);
    return !ec;
#else
    // The first entry leaves the access time alone. The second sets the modification time to a
    // fixed 2000000000 seconds after the epoch, in May 2033, not to an offset from the present
    // one.
    struct timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
    return ::utimensat(AT_FDCWD, path.c_str(), later, 0) == 0;
#endif
}

std::vector<std::string> list_dir(const std::string& dir) {
    std::vector<std::string> names;
#ifdef _WIN32
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fs(dir), ec))
        names.push_back(utf8(e.path().filename()));
#else
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
#endif
    // Directory order is unspecified; sorting lets tests compare the list with a fixed one. A
    // directory that cannot be opened gives an empty list.
    std::sort(names.begin(), names.end());
    return names;
}

std::string make_pdf(const std::vector<std::string>& objects, const std::string& extra_trailer,
                     const std::string& after_objects) {
    std::string out = "%PDF-1.4\n";
    std::vector<size_t> offsets;
    for (size_t i = 0; i < objects.size(); i++) {
        // The offset must be taken before the object is appended, since the table points at its "N
        // 0 obj" line. The first is 9, the length of the header line.
        offsets.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    // after_objects goes behind the last object, so the offsets already collected stay right.
    return with_table(out + after_objects, offsets, extra_trailer);
}

std::string with_table(std::string head, const std::vector<size_t>& offsets,
                       const std::string& extra_trailer) {
    std::string out = std::move(head);
    // startxref must give the position of the word "xref", so this is taken before the table is
    // added.
    const size_t xref = out.size();
    // The count includes the free entry 0 that heads the list: two objects give "0 3" here and
    // /Size 3 below.
    out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t off : offsets) {
        char line[32];
        // Each entry has to be exactly 20 bytes, hence the space before the newline: offset 9
        // becomes "0000000009 00000 n \n". Even a 20-digit offset fits in line, with 30 characters
        // and the final zero.
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
        out += line;
    }
    // extra_trailer follows "1 0 R" with nothing between, so it should start with "/" or a space.
    out += "trailer\n<</Size " + std::to_string(offsets.size() + 1) + "/Root 1 0 R" +
           extra_trailer + ">>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

void set_bytes(folvane::doc& d, const std::string& bytes) {
    d = folvane::doc{};
    // malloc(0) may return null, so empty input still asks for one byte. The size passed to adopt
    // stays 0.
    auto* p = static_cast<uint8_t*>(std::malloc(bytes.size() ? bytes.size() : 1));
    std::memcpy(p, bytes.data(), bytes.size());
    d.adopt(p, static_cast<int64_t>(bytes.size()), 0);
}

std::string corpus_dir() {
    std::string dir = FOLVANE_CORPUS_DIR;
    // The manifest, not the bare directory, decides whether the corpus counts as present.
    return exists(dir + "/MANIFEST.tsv") ? dir : "";
}

} // namespace fixture
