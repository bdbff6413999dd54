// The objects the orientation reader asks for: a value's text and a stream's raw
// data, from a loaded document or through the lazy object locator.
#pragma once

#include "doc/dict.hpp"
#include "doc/doc.hpp"

#include <cstdint>
#include <vector>

namespace folvane {

class object_locator;
class byte_source;

// Bytes buf[start, limit) holding one value (a dictionary, an array, a number ...).
struct value_text {
    const uint8_t* buf = nullptr;
    int64_t start = 0;
    int64_t limit = 0;
};

// Where the reader finds objects. Texts stay valid while the source lives.
class orient_objects {
  public:
    virtual ~orient_objects() = default;
    // The text of object num: its dictionary for a stream, else its value. False
    // when the object cannot be read.
    virtual bool text(int64_t num, value_text& out, bool& is_stream) = 0;
    // The raw (undecoded) data of stream object num, copied into hold when it does
    // not lie in memory; at most max bytes are taken. False when none.
    virtual bool stream_data(int64_t num, int64_t max, std::vector<uint8_t>& hold,
                             const uint8_t*& data, int64_t& len) = 0;
};

// The objects of a fully loaded document. Safe on several threads at once.
class doc_objects final : public orient_objects {
  public:
    explicit doc_objects(const doc& d) : d_(d) {}
    bool text(int64_t num, value_text& out, bool& is_stream) override;
    bool stream_data(int64_t num, int64_t max, std::vector<uint8_t>& hold, const uint8_t*& data,
                     int64_t& len) override;

  private:
    const doc& d_;
};

// The objects read on demand through a locator and its byte source. One thread.
class located_objects final : public orient_objects {
  public:
    located_objects(object_locator& loc, byte_source& src) : loc_(loc), src_(src) {}
    bool text(int64_t num, value_text& out, bool& is_stream) override;
    bool stream_data(int64_t num, int64_t max, std::vector<uint8_t>& hold, const uint8_t*& data,
                     int64_t& len) override;

  private:
    object_locator& loc_;
    byte_source& src_;
};

// The stored (undecoded) data of the stream record o of d, at most max bytes: in
// place, or for an encrypted file decrypted whole with o's key into hold. False when
// there is none, when it does not decrypt, when no password gave the key, or when
// an encrypted stream is longer than max (a part of it does not decrypt).
bool stored_stream_bytes(const doc& d, const obj& o, int64_t max, std::vector<uint8_t>& hold,
                         const uint8_t*& data, int64_t& len);

// The value v read from text t, with one level of reference followed through objs:
// the referenced object's text when v is "N G R", else v's own span. False when the
// reference cannot be read or names a stream.
bool resolve_value(orient_objects& objs, const value_text& t, const dict_value& v, value_text& out);

// The value of key in the dictionary t, a reference followed as resolve_value does.
bool dict_lookup(orient_objects& objs, const value_text& t, std::string_view key, value_text& out);

} // namespace folvane
