// The objects read through the cross-reference chain as the page walk reads them:
// records kept by entry, and each record's dictionary and value as positions in its text.
#include "load/chain_objects.hpp"

#include "doc/dict.hpp"

#include <algorithm>

namespace folvane {

int64_t chain_objects::entry_of(int64_t num) const {
    const xref_entry* e = x_.find(num);
    return e ? static_cast<int64_t>(e - x_.entries.data()) : -1;
}

namespace {

// True when o is a stream of the file's own structure: a cross-reference stream or an
// object stream, by its /Type or because compressed entries name it (containers, by
// number, ascending). The full reading keeps no such object in its table, so the page
// walk finds none here either.
bool is_structure(const located& o, const std::vector<int64_t>& containers) {
    if (o.compressed || !o.has_stream) return false;
    if (std::binary_search(containers.begin(), containers.end(), o.num)) return true;
    dict_value v;
    if (!o.text || !dict_get(o.text, 0, o.text_len, "Type", v)) return false;
    return value_name_is(o.text, v, "XRef") || value_name_is(o.text, v, "ObjStm");
}

} // namespace

void chain_objects::take(const object_locator& loc, const std::vector<int64_t>& unread) {
    read_.assign(x_.entries.size(), nullptr);
    unread_.assign(x_.entries.size(), 0);
    max_num_ = 0;
    std::vector<int64_t> containers;
    for (const xref_entry& e : x_.entries)
        if (e.kind == xref_kind::compressed) containers.push_back(e.stream());
    std::sort(containers.begin(), containers.end());
    for (const auto& [num, o] : loc.objects()) {
        const int64_t at = entry_of(num);
        if (at < 0) continue;
        if (num > max_num_) max_num_ = num;
        if (is_structure(*o, containers)) continue;
        read_[static_cast<size_t>(at)] = o;
    }
    for (const int64_t num : unread) {
        const int64_t at = entry_of(num);
        if (at >= 0 && !read_[static_cast<size_t>(at)]) unread_[static_cast<size_t>(at)] = 1;
    }
}

void chain_objects::settle() {
    std::fill(unread_.begin(), unread_.end(), 0);
}

object_view chain_objects::find(int64_t num) const {
    object_view v;
    v.num = num;
    const int64_t at = entry_of(num);
    if (at < 0 || static_cast<size_t>(at) >= read_.size()) return v;
    v.slot = static_cast<size_t>(at);
    const located* o = read_[v.slot];
    if (!o) {
        if (unread_[v.slot]) v.state = object_state::unread;
        return v;
    }
    // A record's text is the dictionary (or the value) alone, from its first byte.
    v.state = o->compressed ? object_state::compressed : object_state::known;
    v.buf = o->text;
    if (o->text && o->text_len >= 0) {
        v.dict_start = 0;
        v.dict_limit = v.record_limit = o->text_len;
    }
    if (o->text && o->text_len > 0) {
        v.value_start = 0;
        v.value_limit = o->text_len;
    }
    return v;
}

} // namespace folvane
