// The incremental update: page objects rewritten on token spans, the section and trailer
// in the input's form, handed to the file-system layer to append in place or to a copy.
#include "write/update.hpp"

#include "crypt/encrypt_strings.hpp"
#include "doc/dict.hpp"
#include "doc/lexer.hpp"
#include "sys/files.hpp"
#include "write/xref_section.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>

namespace folvane {

namespace {

void put(std::vector<uint8_t>& out, const char* s) {
    out.insert(out.end(), s, s + std::strlen(s));
}

void put(std::vector<uint8_t>& out, std::span<const uint8_t> s) {
    out.insert(out.end(), s.begin(), s.end());
}

template <class... A> void putf(std::vector<uint8_t>& out, const char* format, A... a) {
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, format, a...);
    if (n > 0) out.insert(out.end(), buf, buf + std::min<int>(n, sizeof buf - 1));
}

// Copies the bytes [from, to) of src to out; false when they cannot be read.
bool put_range(std::vector<uint8_t>& out, byte_source& src, int64_t from, int64_t to) {
    if (from < 0 || to < from || to > src.size()) return false;
    while (from < to) {
        const int64_t n = std::min<int64_t>(to - from, int64_t{1} << 24);
        std::span<const uint8_t> s = src.read(from, n);
        if (static_cast<int64_t>(s.size()) != n) return false;
        put(out, s);
        from += n;
    }
    return true;
}

// Appends the object o with its dictionary given /Rotate value. An object of an object
// stream of an encrypted file (crypt set) has its strings encrypted as a plain object's.
bool put_page(std::vector<uint8_t>& out, byte_source& src, const located& o, int64_t value,
              const security* crypt, std::string& why) {
    char msg[160];
    if (o.compressed) {
        // Written as a plain object, the text must open with its dictionary: text before
        // it would stand where a reader expects the object's value.
        lexer lx(o.text, 0, o.text_len);
        const bool opens = lx.next_code().kind == tok::dict_open;
        const int64_t close = opens ? body_close(o.text, o.text_len) : -1;
        if (close < 0) {
            std::snprintf(msg, sizeof msg, "page object %lld has no dictionary to rewrite",
                          static_cast<long long>(o.num));
            why = msg;
            return false;
        }
        putf(out, "%lld %lld obj\n", static_cast<long long>(o.num), static_cast<long long>(o.gen));
        const size_t at = out.size();
        out.resize(at + static_cast<size_t>(o.text_len) + 48);
        out.resize(at + static_cast<size_t>(
                            rebuild_body_into(o.text, o.text_len, close, value, out.data() + at)));
        if (crypt && !crypt->strings_plain()) {
            const std::vector<uint8_t> plain(out.begin() + static_cast<ptrdiff_t>(at), out.end());
            out.resize(at);
            if (!encrypt_strings(*crypt, o.num, 0, plain.data(), static_cast<int64_t>(plain.size()),
                                 out)) {
                why = "no random bytes for encrypting its strings";
                return false;
            }
        }
        put(out, "\nendobj\n");
        return true;
    }
    if (o.dict_start < 0 || o.end < o.limit) {
        std::snprintf(msg, sizeof msg, "page object %lld has no dictionary to rewrite",
                      static_cast<long long>(o.num));
        why = msg;
        return false;
    }
    // The header as it stands, the dictionary rewritten, the rest up to "endobj" as it stands.
    const size_t keep = out.size();
    bool ok = put_range(out, src, o.offset, o.dict_start);
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(dict_rebuild_room(0, o.text_len)));
    out.resize(at + static_cast<size_t>(rebuild_dict_into(o.text, o.text_len, 0, o.text_len, value,
                                                          out.data() + at)));
    ok = ok && put_range(out, src, o.limit, o.end);
    if (!ok) {
        out.resize(keep);
        why = "the input could not be read again";
        return false;
    }
    put(out, "\n");
    return true;
}

// True when the bytes of an /ID value are an array of strings whose hex strings hold
// hex digits and space only: a value that carries anything else is not copied, since
// its bytes could run on into whatever the update writes after it.
bool id_is_plain(const std::vector<uint8_t>& b) {
    lexer lx(b.data(), 0, static_cast<int64_t>(b.size()));
    const dict_value v = read_value(lx);
    if (v.kind != val::array || v.end != static_cast<int64_t>(b.size())) return false;
    array_cursor items(b.data(), v);
    dict_value e;
    int n = 0;
    while (items.next(e)) {
        n++;
        if (e.kind == val::hex_string) {
            for (int64_t i = e.first.start + 1; i + 1 < e.end; i++)
                if (!std::isxdigit(b[i]) && !lex_space(b[i])) return false;
        } else if (e.kind != val::string) {
            return false;
        }
    }
    return n == 2;
}

// The trailer entries the update carries over: the bytes of each value as the newest
// trailer gave them (/Root and /Info references, /Encrypt a reference or dictionary,
// /ID two strings). False when one cannot be read again, or when an /Encrypt file's
// /ID is not plain (why says so).
bool put_kept_entries(std::vector<uint8_t>& out, byte_source& src, const trailer_facts& t,
                      std::string& why) {
    const struct {
        const char* key;
        const trailer_value* v;
        bool ok;
    } kept[] = {
        {"/Root ", &t.root, t.root.kind == val::reference},
        {"/Info ", &t.info, t.info.kind == val::reference},
        {"/ID ", &t.id, t.id.kind == val::array},
        {"/Encrypt ", &t.encrypt, t.encrypt.kind == val::reference || t.encrypt.kind == val::dict},
    };
    for (const auto& k : kept) {
        const trailer_value& v = *k.v;
        if (!v.found || !k.ok || v.start < 0 || v.end <= v.start) continue;
        std::vector<uint8_t> bytes;
        if (!put_range(bytes, src, v.start, v.end)) {
            why = "the input could not be read again";
            return false;
        }
        if (k.v == &t.id && !id_is_plain(bytes)) {
            if (t.encrypt.found) {
                why = "the trailer's /ID is not two plain strings";
                return false;
            }
            continue;
        }
        put(out, k.key);
        out.insert(out.end(), bytes.begin(), bytes.end());
        put(out, " ");
    }
    return true;
}

// Bytes needed to write v big-endian, at least 1.
int width_of(int64_t v) {
    int w = 1;
    while (w < 8 && (v >> (8 * w)) != 0) w++;
    return w;
}

void put_be(std::vector<uint8_t>& out, int64_t v, int w) {
    for (int k = w - 1; k >= 0; k--) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// Generated bytes appended to out, for the section writer.
struct byte_sink {
    std::vector<uint8_t>& out;
    void text(const void* p, int64_t n) {
        const auto* b = static_cast<const uint8_t*>(p);
        out.insert(out.end(), b, b + n);
    }
    void raw(const uint8_t* base, int64_t from, int64_t n) { text(base + from, n); }
};

// The entries of the written objects (number, then offset and generation,
// in ascending number), each run of consecutive numbers a subsection, each
// entry ended by eol.
xref_text entries_of(const std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>>& written,
                     const char* eol) {
    const int64_t first = written.empty() ? 1 : written.front().first;
    const int64_t max = written.empty() ? 0 : written.back().first;
    xref_text x(max, first, max + 1, static_cast<int64_t>(written.size()), true, eol);
    for (const auto& [num, at_gen] : written) x.object(num, at_gen.second, at_gen.first);
    x.finish(max + 1);
    return x;
}

} // namespace

bool build_update(byte_source& src, const xref_result& x, object_locator& loc,
                  const out_entry* entries, int64_t count, std::vector<uint8_t>& out,
                  std::string& why) {
    out.clear();
    if (x.sections.empty()) {
        why = "the input has no cross-reference section";
        return false;
    }
    std::map<int64_t, int64_t> chosen;
    for (int64_t k = 0; k < count; k++) chosen[entries[k].num] = entries[k].value;

    const int64_t old_len = src.size();
    int64_t pos = old_len;
    // The update starts on a line of its own: a last line "%%EOF" without its end of
    // line would otherwise take the first header into its comment.
    if (old_len > 0) {
        std::span<const uint8_t> last = src.read(old_len - 1, 1);
        if (last.size() != 1) {
            why = "the input could not be read again";
            return false;
        }
        if (last[0] != '\n' && last[0] != '\r') put(out, "\n");
    }

    std::vector<std::pair<int64_t, std::pair<int64_t, int64_t>>> written; // num, offset, gen
    int64_t max_num = 0;
    for (const auto& [num, value] : chosen) {
        const located* o = loc.get(num);
        if (!o) {
            why = loc.why();
            return false;
        }
        const int64_t at = pos + static_cast<int64_t>(out.size());
        if (!put_page(out, src, *o, value, loc.crypt(), why)) return false;
        written.push_back({num, {at, o->compressed ? 0 : o->gen}});
        max_num = std::max(max_num, num);
    }

    // An entry of the chain whose offset lies at or past the input's end names no
    // object of the input, but would name whatever the update puts there (and bound the
    // update's objects before it): the update lists its number as free.
    for (const xref_entry& e : x.entries)
        if (e.kind == xref_kind::in_use && e.offset() >= old_len && !chosen.count(e.num))
            written.push_back({e.num, {-1, e.gen()}});
    std::sort(written.begin(), written.end());

    int64_t old_size = 0;
    const trailer_value& sz = x.trailer.size;
    if (sz.found && sz.kind == val::integer && sz.num > 0) old_size = sz.num;
    if (!x.entries.empty()) old_size = std::max(old_size, x.entries.back().num + 1);
    int64_t size = std::max(old_size, max_num + 1);
    const int64_t prev = x.startxref;

    if (x.sections.front().form != xref_form::stream) {
        const int64_t xref_at = pos + static_cast<int64_t>(out.size());
        std::vector<xref_text> section;
        section.push_back(entries_of(written, "\r\n"));
        byte_sink sink{out};
        put_xref(sink, section, true, 0);
        putf(out, "trailer\n<< /Size %lld ", static_cast<long long>(size));
        if (!put_kept_entries(out, src, x.trailer, why)) return false;
        putf(out, "/Prev %lld >>\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(prev),
             static_cast<long long>(xref_at));
        return true;
    }

    // A cross-reference stream, numbered after every number in use, listing itself too.
    // A /Size beyond any number a reading keeps (a damaged trailer) would number it
    // where no reader looks: it then takes the number after the chain's last instead.
    int64_t self = size;
    if (self > max_object_number)
        self = std::max(x.entries.empty() ? int64_t{1} : x.entries.back().num + 1, max_num + 1);
    size = std::max(size, self + 1);
    const int64_t self_at = pos + static_cast<int64_t>(out.size());
    written.push_back({self, {self_at, 0}});
    const int w = width_of(self_at);
    std::vector<uint8_t> data;
    std::vector<uint8_t> index;
    for (const xref_run& r : entries_of(written, "\r\n").runs)
        putf(index, "%s%lld %lld", index.empty() ? "" : " ", static_cast<long long>(r.first),
             static_cast<long long>(r.count));
    for (const auto& [num, at_gen] : written) {
        const bool free = at_gen.first < 0;
        data.push_back(free ? 0 : 1);
        put_be(data, free ? 0 : at_gen.first, w);
        put_be(data, std::min<int64_t>(at_gen.second, 65535), 2);
    }
    putf(out, "%lld 0 obj\n<< /Type /XRef /Size %lld /W [1 %d 2] /Index [",
         static_cast<long long>(self), static_cast<long long>(size), w);
    out.insert(out.end(), index.begin(), index.end());
    put(out, "] ");
    if (!put_kept_entries(out, src, x.trailer, why)) return false;
    putf(out, "/Prev %lld /Length %lld >>\nstream\n", static_cast<long long>(prev),
         static_cast<long long>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
    putf(out, "\nendstream\nendobj\nstartxref\n%lld\n%%%%EOF\n", static_cast<long long>(self_at));
    return true;
}

bool write_update(const char* in_path, const read_input& in, const std::vector<uint8_t>& bytes,
                  const destination& to) {
    if (to.in_place) return bytes.empty() || append_in_place(in_path, in, bytes);
    return write_appended(in_path, in, bytes, to);
}

} // namespace folvane
