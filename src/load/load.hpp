// The loading steps that turn a file's bytes into a settled object table, a
// catalog and a page list. doc_load runs them in a fixed order.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "doc/doc.hpp"
#include "pages/objects.hpp"

namespace folvane {

// Loads path into d; true on success (at least one page), false with the error
// text set. A failed load leaves d empty and owning nothing. Allocation failures
// throw std::bad_alloc. An encrypted file is opened with password (the empty one when
// null): its object streams are decrypted as they are expanded. With mapped, a
// regular file is read through a mapping (see read_input_file).
bool doc_load(const char* path, doc& d, const std::string* password = nullptr, bool mapped = false);

// Reads the whole file into d.data; 0 or -1 with the error text set. With mapped,
// a regular file is mapped instead where it can be: the process must then turn a
// SIGBUS on a mapped page into input_fault (sys/input_map.hpp), and a load that
// met one fails with "input file changed while reading".
int read_input_file(doc& d, const char* path, bool mapped = false);

// /Root, /Info and /Encrypt from the trailers and cross-reference streams.
void read_trailers(doc& d);

// The file's own cross-reference chain, read once (later calls do nothing) and kept
// in d.witness when it is sound: every section parses, every in-use entry's offset
// holds the header the scan found for it (white space and comments before it
// allowed), every compressed entry's object stream has an in-use entry. Needs the
// scan's records in file order.
void load_witness(doc& d);
// Reads the chain for load_witness ahead of the scan, leaving the check against
// the scan's records to load_witness; only the input and the trailers' findings
// are read, so it may run beside the scan.
void read_witness_early(doc& d);
// Loads the witness when it may decide something: the trailer walk met updates or a
// cross-reference stream, or the scan found several definitions of one number.
void consult_witness(doc& d);

// Marks the document encrypted when any trailer dictionary or cross-reference
// stream dictionary in the file names /Encrypt, on the chain or not.
void find_encryption(doc& d);

// Every "N G obj" header with its extents, appended in file order. beside, when
// given, runs once as one more task among the scan's (on the calling thread
// first when the scan has no threads).
void scan_objects(doc& d, const std::function<void()>& beside = {});
// Fixes each stream's data end from /Length and "endstream".
void resolve_stream_ends(doc& d);
// Removes headers inside stream data and incomplete streams.
void drop_nested_objects(doc& d);

// Appends one record per object inside each object stream.
void expand_objstms(doc& d);
// True when the stream record's dictionary has /Type type.
bool stream_type_is(const doc& d, const obj& o, std::string_view type);
// True when the record is an object-stream container (has "/ObjStm" in its dictionary).
bool is_objstm(const doc& d, const obj& o);
// True when the record is an object stream: by its /Type, or because the sound
// cross-reference chain names it as one.
bool is_container(const doc& d, const obj& o);

// One record per object number; containers and cross-reference streams (the
// input's own structure, which the output replaces) dropped; builds d.order,
// sets max_obj_num.
void select_effective_objs(doc& d);
// Refuses empty documents, finds catalog and page tree, fills
// pages; false with the error text set.
bool locate_page_tree(doc& d, const char* path);
// The page tree under catalog, read through objs: its pages appended to pages (at most
// stop_after of them when it is above 0, as resolve_pages lists them); false with the
// error text set.
bool walk_catalog(const page_objects& objs, int64_t catalog, std::vector<page_entry>& pages,
                  size_t stop_after = 0);

} // namespace folvane
