// The loaded document's objects as the page walk reads them: record lookup, the
// record's dictionary and value ranges, and early loads of what the walk reads next.
#include "pages/loaded_objects.hpp"

#include "pages/pages.hpp"
#include "util/parallel.hpp"

#include <algorithm>

namespace folvane {

// Turns the loaded table's records into the ranges the page walk reads, copying no text. find
// looks a number up and hands the record to view_of, which points into the decoded body for an
// object-stream object and into the file otherwise. prefetch only warms the cache, so skipping it
// changes no answer.
object_view view_of(const uint8_t* data, int64_t len, const obj& o, size_t slot) {
    object_view v;
    v.state = o.in_objstm ? object_state::compressed : object_state::known;
    v.slot = slot;
    v.num = o.num;
    v.has_stream = o.has_stream;
    if (o.in_objstm) {
        v.buf = o.body;
        if (o.body && o.body_len >= 0) {
            v.dict_start = 0;
            v.dict_limit = v.record_limit = o.body_len;
        }
        // An empty body still gives an empty dictionary range, but value_start stays -1, so
        // readers of held numbers stop early.
        if (o.body && o.body_len > 0) {
            v.value_start = 0;
            v.value_limit = o.body_len;
        }
        v.has_stream = false;
        return v;
    }
    v.buf = data;
    if (!data) return v;
    region r;
    if (dict_region(data, len, o, r)) {
        v.dict_start = r.start;
        v.dict_limit = r.limit;
        v.record_limit = std::min<int64_t>(o.endobj_pos > 0 ? o.endobj_pos : len, len);
    }
    if (o.obj_kw >= 0) {
        const int64_t limit = o.endobj_pos > 0 && o.endobj_pos <= len ? o.endobj_pos : len;
        // Something must follow the three letters of "obj": with obj_kw 10 and limit 13 there is
        // no value.
        if (o.obj_kw + 3 < limit) {
            v.value_start = o.obj_kw + 3;
            v.value_limit = limit;
        }
    }
    return v;
}

object_view loaded_objects::find(int64_t num) const {
    const obj* o = find_obj(d_, num);
    if (!o) {
        object_view v;
        v.num = num;
        return v;
    }
    // The slot is the index in objs, hence below slots(), and the walk indexes its per-object
    // state by it.
    return view_of(d_.data, d_.len, *o, static_cast<size_t>(o - d_.objs.data()));
}

int loaded_objects::threads() const {
    return threads_for(d_.len);
}

void loaded_objects::prefetch(int64_t num, bool record) const {
    if (num < 0 || num >= static_cast<int64_t>(d_.index.size())) return;
    const int32_t i = d_.index[static_cast<size_t>(num)];
    if (i < 0) return;
    // Stops before reading the record, since that read would wait on the very memory being asked
    // for.
    if (record) {
        __builtin_prefetch(&d_.objs[static_cast<size_t>(i)]);
        return;
    }
    const obj& o = d_.objs[static_cast<size_t>(i)];
    const uint8_t* p = o.in_objstm ? o.body : o.dict_start >= 0 ? d_.data + o.dict_start : nullptr;
    if (!p) return;
    __builtin_prefetch(p);
    __builtin_prefetch(p + 64);
}

} // namespace folvane
