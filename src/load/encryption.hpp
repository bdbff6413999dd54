// The readers' side of encryption: the security handler opened from the
// newest trailer's /Encrypt and /ID, for the full and the lazy reading.
#pragma once

#include "crypt/security.hpp"
#include "doc/doc.hpp"
#include "load/locate.hpp"
#include "load/xref.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace folvane {

// The handler of the /Encrypt dictionary b[0, n) with the first string of the /ID
// array id[0, id_len) (none when id_len is 0). False with the error text set:
// "encrypted PDF: password needed", "encrypted PDF: wrong password" (kind
// password), or why the dictionary is refused (kind encrypted).
// With unkeyed, a failing empty password gives out without a key and true.
bool open_security(const uint8_t* b, int64_t n, const uint8_t* id, int64_t id_len,
                   const std::string* password, std::shared_ptr<const security>& out,
                   bool unkeyed = false);

// Sets d.crypt for an encrypted d whose records are found (before object streams are
// expanded) from the /Encrypt of the newest trailer the chain gives. When the chain
// gives none (an older trailer, or one off a damaged chain, named it) d.crypt stays
// null: the file is read as plain, and session::write refuses to turn it. False with
// the error text set.
bool open_doc_security(doc& d, const std::string* password);

// The handler for a lazy reading of src through loc, from x's trailer. False with the
// error text set. Without a password (null) whose empty one fails, out is a handler
// without a key: pages that are plain objects can still be turned, their encrypted
// strings left as they are, the permissions read from /P.
bool open_lazy_security(byte_source& src, const xref_result& x, object_locator& loc,
                        const std::string* password, std::shared_ptr<const security>& out);

} // namespace folvane
