// The objects the page walk and the page values read, by number: the interface both
// readings give (the loaded document's table, the objects read through the chain).
#pragma once

#include <cstddef>
#include <cstdint>

namespace folvane {

// Where an object stands for the reading that answers: read from the file, taken out
// of an object stream, absent, or left unread by a reading that stopped early.
enum class object_state : uint8_t { known, compressed, missing, unread };

// One object's texts, as positions in buf (-1 when there is none).
struct object_view {
    object_state state = object_state::missing;
    size_t slot = 0; // the object's place below slots(), for marks kept per object
    int64_t num = 0;
    const uint8_t* buf = nullptr;
    int64_t dict_start = -1; // the dictionary, up to the "stream" keyword or "endobj"
    int64_t dict_limit = -1;
    int64_t record_limit = -1; // the dictionary's text up to "endobj"
    int64_t value_start = -1;  // the value after "obj" (for an object holding a number)
    int64_t value_limit = -1;
    bool has_stream = false;

    bool present() const {
        return state == object_state::known || state == object_state::compressed;
    }
};

// Object texts by number. Answers never change while the page walk runs; find may be
// called from several threads when threads() is above 1.
class page_objects {
  public:
    virtual ~page_objects() = default;
    // One more than the highest slot an object takes.
    virtual size_t slots() const = 0;
    virtual object_view find(int64_t num) const = 0;
    // The threads a walk over a large tree may use.
    virtual int threads() const { return 1; }
    // Asks for object num's record (record true) or the first bytes of its dictionary
    // ahead of their reading.
    virtual void prefetch(int64_t, bool) const {}
};

} // namespace folvane
