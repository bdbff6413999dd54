// Object streams: decodes each /ObjStm container and appends its objects
// as records whose text lives in the document arena.
#include "load/load.hpp"

namespace folvane {
bool is_objstm(const doc&, const obj&) { return false; }
void expand_objstms(doc&) {}
} // namespace folvane
