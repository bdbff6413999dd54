// The security handler's parts on their own: RC4 against published vectors, string
// tokens read into bytes, and hostile /Encrypt dictionaries refused with clear messages.
#include "crypt/encrypt_dict.hpp"
#include "crypt/rc4.hpp"
#include "crypt/security.hpp"
#include "crypt/string_value.hpp"
#include "error_kind.hpp"
#include "session.hpp"
#include "support/fixture.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace folvane;

// Gives two uppercase digits per byte, high half first, so 0x0A becomes "0A". The loop variable is
// unsigned because a plain char may be signed, and a byte such as 0xBB would then shift to a
// negative index into d.
std::string hex(const std::string& s) {
    static const char d[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The expected ciphers are written in uppercase because hex() gives uppercase digits and the
// comparison is between texts.
TEST(Rc4, PublishedVectors) {
    const struct {
        std::string key, plain, cipher;
    } rows[] = {
        {"Key", "Plaintext", "BBF316E8D940AF0AD3"},
        {"Wiki", "pedia", "1021BF0420"},
        {"Secret", "Attack at dawn", "459448701A190F4FA514250A38D4"},
    };
    for (const auto& r : rows) {
        // The output is sized before the call because rc4 writes through a bare pointer and cannot
        // grow the string. The cipher has one byte for each plain byte, so "pedia" gives five
        // bytes, or ten digits.
        std::string out(r.plain.size(), '\0');
        rc4(reinterpret_cast<const uint8_t*>(r.key.data()), static_cast<int>(r.key.size()),
            reinterpret_cast<const uint8_t*>(r.plain.data()), static_cast<int64_t>(r.plain.size()),
            reinterpret_cast<uint8_t*>(out.data()));
        EXPECT_EQ(hex(out), r.cipher) << r.key;
    }
}

// An octal escape takes at most three digits, so \1012 is \101 ("A") followed by a plain "2", and
// \777, which is 511, keeps its low eight bits, 0xFF. A line end inside a string reads as one "\n"
// whether written as CR, LF or both, and a backslash before it removes it. Hex digits may be split
// by white space, and a missing last digit counts as 0: <414> is 41 40, "A@".
TEST(StringValue, EscapesAndHexDigits) {
    const struct {
        std::string token, bytes;
    } rows[] = {
        {"(a\\(b\\)c)", "a(b)c"},
        {"(\\101\\1012)", "AA2"},
        {"(\\0053)", std::string("\x05", 1) + "3"},
        {"(\\n\\r\\t\\b\\f\\\\)", "\n\r\t\b\f\\"},
        {"(line\\\ncontinued)", "linecontinued"},
        {"(line\\\r\ncontinued)", "linecontinued"},
        {"(a\r\nb\rc)", "a\nb\nc"},
        {"(\\q)", "q"},
        {"(\\777)", "\xff"},
        {"(nested (parens) kept)", "nested (parens) kept"},
        {"<48 65\n6c6C>", "Hell"},
        {"<414>", "A@"},
        {"<>", ""},
    };
    for (const auto& r : rows) {
        const auto* b = reinterpret_cast<const uint8_t*>(r.token.data());
        // The lexer sees this one token, with offsets counted from b, so string_bytes_of needs the
        // same b to find the token's text.
        lexer lx(b, 0, static_cast<int64_t>(r.token.size()));
        const token t = lx.next();
        std::string got;
        ASSERT_TRUE(string_bytes_of(b, t, got)) << r.token;
        EXPECT_EQ(got, r.bytes) << r.token;
    }
    std::string out;
    // The length is given explicitly because the first byte is zero and would otherwise end the
    // literal. The result carries its own angle brackets and lowercase digits, unlike hex() above.
    append_hex_string(out, std::string("\x00\xab", 2));
    EXPECT_EQ(out, "<00ab>");
}

// 32 and 48 bytes of hex, for /O and /U of the two families.
const std::string k32 = "<" + std::string(64, 'a') + ">";
// Two digits make a byte, so 96 digits are 48 bytes. The revision 6 rows that are wrong in
// something else use this length for /O and /U, so that their lengths fit and the refusal comes
// from the intended fault.
const std::string k48 = "<" + std::string(96, 'b') + ">";

// Each dictionary is tried twice: handed straight to security::open, then as object 4 of a small
// file loaded through a session. Both must give the same reason, so a changed message has to be
// changed in the table too.
TEST(EncryptDictionary, HostileOnesAreRefusedWithTheirReason) {
    // These are long enough for revisions 2 to 4. The revision 6 row that reuses them is refused
    // for exactly that, 32 bytes where 48 are needed.
    const std::string ou = " /O " + k32 + " /U " + k32;
    const struct {
        const char* name;
        std::string dict;
        std::string why; // "" for a dictionary that reads (its password then fails)
    } rows[] = {
        {"no dictionary", "5", "the /Encrypt value is not a dictionary"},
        {"never closes", "<< /Filter /Standard /V 1 /R 2",
         "the /Encrypt dictionary does not close"},
        {"another handler", "<< /Filter /Adobe.PubSec /V 1 /R 2 /P -4" + ou + " >>",
         "unsupported security handler /Adobe.PubSec"},
        {"no handler", "<< /V 1 /R 2 /P -4" + ou + " >>", "unsupported security handler"},
        {"revision 7", "<< /Filter /Standard /V 2 /R 7 /P -4" + ou + " >>",
         "the /Encrypt dictionary's /R is missing or not 2 to 6"},
        {"no revision", "<< /Filter /Standard /V 2 /P -4" + ou + " >>",
         "the /Encrypt dictionary's /R is missing or not 2 to 6"},
        {"version 3", "<< /Filter /Standard /V 3 /R 3 /P -4" + ou + " >>",
         "the /Encrypt dictionary's /V is missing or not 1, 2, 4 or 5"},
        {"no permissions", "<< /Filter /Standard /V 1 /R 2" + ou + " >>",
         "the /Encrypt dictionary has no /P"},
        {"huge length", "<< /Filter /Standard /V 2 /R 3 /Length 99999999999999 /P -4" + ou + " >>",
         "the /Encrypt dictionary's /Length is not 40 to 128 bits"},
        {"negative length", "<< /Filter /Standard /V 2 /R 3 /Length -8 /P -4" + ou + " >>",
         "the /Encrypt dictionary's /Length is not 40 to 128 bits"},
        {"length not whole bytes", "<< /Filter /Standard /V 2 /R 3 /Length 44 /P -4" + ou + " >>",
         "the /Encrypt dictionary's /Length is not 40 to 128 bits"},
        {"no /O", "<< /Filter /Standard /V 1 /R 2 /P -4 /U " + k32 + " >>",
         "the /Encrypt dictionary lacks /O or /U"},
        {"/U a name", "<< /Filter /Standard /V 1 /R 2 /P -4 /O " + k32 + " /U /x >>",
         "the /Encrypt dictionary lacks /O or /U"},
        {"short /U", "<< /Filter /Standard /V 1 /R 2 /P -4 /O " + k32 + " /U <0102> >>",
         "the /Encrypt dictionary's /O or /U is shorter than 32 bytes"},
        {"revision 6 with short /O",
         "<< /Filter /Standard /V 5 /R 6 /P -4" + ou + " /OE " + k32 + " /UE " + k32 + " >>",
         "the /Encrypt dictionary's /O or /U is shorter than 48 bytes"},
        {"revision 6 without /UE",
         "<< /Filter /Standard /V 5 /R 6 /P -4 /O " + k48 + " /U " + k48 + " /OE " + k32 + " >>",
         "the /Encrypt dictionary's /R, /OE or /UE does not fit /V 5"},
        {"version 5 of revision 4",
         "<< /Filter /Standard /V 5 /R 4 /P -4 /O " + k32 + " /U " + k32 + " >>",
         "the /Encrypt dictionary's /R, /OE or /UE does not fit /V 5"},
        {"revision 6 of version 2",
         "<< /Filter /Standard /V 2 /R 6 /P -4 /O " + k48 + " /U " + k48 + " >>",
         "/R 5 and 6 need /V 5"},
        {"undefined crypt filter", "<< /Filter /Standard /V 4 /R 4 /P -4" + ou + " /StmF /Mine >>",
         "crypt filter /Mine is not defined"},
        {"unknown method",
         "<< /Filter /Standard /V 4 /R 4 /P -4" + ou +
             " /CF << /StdCF << /CFM /Rot13 >> >> /StmF /StdCF /StrF /StdCF >>",
         "crypt filter method /Rot13 is not supported"},
        {"AES-256 below version 5",
         "<< /Filter /Standard /V 4 /R 4 /P -4" + ou +
             " /CF << /StdCF << /CFM /AESV3 >> >> /StmF /StdCF /StrF /StdCF >>",
         "AESV3 needs /V 5"},
        {"crypt filter not a name", "<< /Filter /Standard /V 4 /R 4 /P -4" + ou + " /StmF 7 >>",
         "/StmF is not a name"},
        {"huge crypt filter length",
         "<< /Filter /Standard /V 4 /R 4 /P -4" + ou +
             " /CF << /StdCF << /CFM /AESV2 /Length 999999999999 >> >> /StmF /StdCF "
             "/StrF /StdCF >>",
         ""},
        {"identity filters", "<< /Filter /Standard /V 4 /R 4 /P -4" + ou + " /StmF /Identity >>",
         ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared inside the loop so that no row can pass on the object or the reason left by the
        // row before.
        std::unique_ptr<security> s;
        std::string why;
        const auto* b = reinterpret_cast<const uint8_t*>(r.dict.data());
        const security::status st =
            security::open(b, 0, static_cast<int64_t>(r.dict.size()), "", nullptr, s, why);
        // A readable dictionary whose password fails still yields an object, just one without a
        // key. The two rows here show that an absurd /Length inside a crypt filter is no ground
        // for refusal, and that /Identity for streams does not remove the need for a password.
        if (r.why.empty()) {
            EXPECT_EQ(st, security::status::password_needed) << why;
            // Stops the whole test, not just this row, since the next line dereferences s.
            ASSERT_TRUE(s);
            EXPECT_FALSE(s->keyed());
        } else {
            EXPECT_EQ(st, security::status::unsupported);
            EXPECT_EQ(why, r.why);
        }
        // The same dictionary in a file: the message and kind the session gives.
        const std::string path = fixture::write_temp(
            "hostile.pdf", fixture::make_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                              "<< /Type /Page /Parent 2 0 R >>", r.dict},
                                             "/Encrypt 4 0 R /ID [<01> <01>]"));
        session one;
        EXPECT_FALSE(one.load(path.c_str()));
        // The session puts its own prefix before the reason from security::open, word for word.
        // For a dictionary that reads, it supplies "password needed" itself.
        EXPECT_EQ(std::string(session::last_error()),
                  "encrypted PDF: " + (r.why.empty() ? "password needed" : r.why));
        // The kind tells a caller whether asking for a password makes sense: password when one
        // could open the file, encrypted when the dictionary itself is refused.
        EXPECT_EQ(session::last_error_kind(),
                  r.why.empty() ? error_kind::password : error_kind::encrypted);
        // The same session is loaded again after the failure, now with a password set. Refused
        // dictionaries must still fail, and readable ones must now say "wrong password" instead of
        // "password needed".
        one.set_password("anything");
        EXPECT_FALSE(one.load(path.c_str()));
        if (r.why.empty()) {
            EXPECT_EQ(std::string(session::last_error()), "encrypted PDF: wrong password");
        }
    }
}

// Bit n has the value 2^(n-1), so bit 4 is 8 and bit 11 is 1024. Revision 2 asks for bit 4, while
// revisions 3 and 4 ask for bit 11 alone. For example, -12 is the complement of 11 (8+2+1): bit 4
// is clear but bit 11 is set, so revision 2 refuses and revision 3 allows.
TEST(EncryptDictionary, PermissionsNameTheRightTheyWithhold) {
    // The permission bits as written (signed or not) and the right each revision asks.
    const struct {
        int r;
        // Kept as text so that a row can write the same 32 bits either way: 4294966260 is 2^32 -
        // 1036.
        std::string p;
        bool allowed;
        const char* right;
    } rows[] = {
        {2, "-4", true, "modify the document"},
        {2, "-12", false, "modify the document"},          // bit 4 clear
        {3, "-1036", false, "assemble the document"},      // bits 4 and 11 clear
        {3, "-12", true, "assemble the document"},         // bit 11 alone grants it
        {4, "4294966260", false, "assemble the document"}, // -1036 unsigned
        {4, "8", false, "assemble the document"},          // nor bit 4 alone
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.p);
        const std::string dict = "<< /Filter /Standard /V 2 /R " + std::to_string(r.r) +
                                 " /Length 128 /P " + r.p + " /O " + k32 + " /U " + k32 + " >>";
        std::unique_ptr<security> s;
        std::string why;
        // The status is ignored because the filler /O and /U match no password. The permissions
        // can be asked of the object all the same, without a key.
        security::open(reinterpret_cast<const uint8_t*>(dict.data()), 0,
                       static_cast<int64_t>(dict.size()), "", nullptr, s, why);
        ASSERT_TRUE(s);
        const char* name = "";
        // The name of the right is filled in through the second argument even when the answer is
        // yes, which the allowed rows check as well.
        EXPECT_EQ(s->allows(right::assemble, name), r.allowed);
        EXPECT_STREQ(name, r.right);
    }
}

} // namespace
