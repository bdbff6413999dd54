// Tests of the dictionary rewrite: every top-level /Rotate entry taken out, the new
// one added before the close (or first where that would make it a value), nothing
// else touched, and what each form keeps after it.
#include "rebuild.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace folvane;

namespace {

// The file form over "4 0 obj\n" dict "endobj\n", with the range ending at
// "endobj"; the rebuilt text, or "<failed>".
std::string rebuild_file(const std::string& dict_and_tail, int64_t value = 180) {
    std::string src = "4 0 obj\n" + dict_and_tail + "endobj\n";
    // The prefix "4 0 obj\n" is eight bytes long, so offset 8 is the first byte of dict_and_tail.
    // A change to the prefix has to change this number too.
    int64_t start = 8;
    // Searching from the back finds the appended keyword even if the tested text holds "endobj"
    // itself, so the range covers exactly dict_and_tail.
    int64_t end = static_cast<int64_t>(src.rfind("endobj"));
    rebuilt out;
    if (!rebuild_dict_with_rotate(reinterpret_cast<const uint8_t*>(src.data()),
                                  static_cast<int64_t>(src.size()), start, end, value, out))
        return "<failed>";
    // finish_rebuilt sizes the buffer to len + 1, so the byte at len can be read. The check is an
    // EXPECT because the ASSERT forms return without a value, which does not compile in a function
    // returning a string.
    EXPECT_EQ(out.data[out.len], 0) << "the text is NUL-terminated";
    // Copied by length and not up to a NUL, so NUL bytes inside the text reach the comparison.
    return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.len));
}

// The object-stream form over body; the rebuilt text, or "<failed>".
std::string rebuild_body(const std::string& body, int64_t value = 180) {
    rebuilt out;
    // No range is passed: the whole string is the body and body_close looks for the end of its
    // dictionary. When it finds none the call returns false, which is how the Failures test gets
    // its marker text.
    if (!rebuild_body_with_rotate(reinterpret_cast<const uint8_t*>(body.data()),
                                  static_cast<int64_t>(body.size()), value, out))
        return "<failed>";
    EXPECT_EQ(out.data[out.len], 0);
    return std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.len));
}

// One row of either result table. The rows are filled from plain literals, which end at their
// first NUL, so inputs holding NUL bytes are tested apart with explicit lengths.
struct rewrite_case {
    const char* what;
    std::string in;
    std::string out;
};

} // namespace

TEST(RebuildDict, ResultTable) {
    const rewrite_case cases[] = {
        {"no /Rotate", "<</Type/Page/Parent 2 0 R>>\n",
         "<</Type/Page/Parent 2 0 R/Rotate 180 >>\n"},
        {"in the middle", "<</Type /Page /Rotate 90 /Parent 2 0 R>>\n",
         "<</Type /Page  /Parent 2 0 R/Rotate 180 >>\n"},
        {"at the end", "<</Type /Page /Parent 2 0 R /Rotate 90 >>\n",
         "<</Type /Page /Parent 2 0 R  /Rotate 180 >>\n"},
        {"no close: last two bytes replaced", "<</Type /Page /Parent 2 0 R\n",
         "<</Type /Page /Parent 2 0 /Rotate 180 >>"},
        {"whitespace and line end before the value", "<</Type/Page/Rotate \r\n 270/A 1>>\n",
         "<</Type/Page/A 1/Rotate 180 >>\n"},
        {"negative value removed whole", "<</Type/Page/Rotate -90/P 2 0 R>>\n",
         "<</Type/Page/P 2 0 R/Rotate 180 >>\n"},
        {"plus sign removed whole", "<</Type/Page/Rotate +90/P 2 0 R>>\n",
         "<</Type/Page/P 2 0 R/Rotate 180 >>\n"},
        {"reference removed whole", "<</Type/Page/Rotate 7 0 R/P 2 0 R>>\n",
         "<</Type/Page/P 2 0 R/Rotate 180 >>\n"},
        {"real removed whole", "<</Type/Page/Rotate 90.5/P 2 0 R>>\n",
         "<</Type/Page/P 2 0 R/Rotate 180 >>\n"},
        {"integer before a name, not a reference", "<</Rotate 90 0/A>>\n",
         "<< 0/Rotate 180 /A>>\n"},
        {"longer name is no entry", "<</Rotates 90>>\n", "<</Rotates 90/Rotate 180 >>\n"},
        {"name value removed whole", "<</Rotate/Foo>>\n", "<</Rotate 180 >>\n"},
        {"null value removed whole", "<</Type/Page /Rotate null>>\n",
         "<</Type/Page /Rotate 180 >>\n"},
        {"every top-level /Rotate removed", "<</Rotate 90/A 1/Rotate 270/Rot#61te -90>>\n",
         "<</A 1/Rotate 180 >>\n"},
        {"a key without a value removed", "<</A 1/Rotate>>\n", "<</A 1/Rotate 180 >>\n"},
        {"comment between key and value", "<</Rotate % c\n90/A 1>>\n", "<</A 1/Rotate 180 >>\n"},
        // Nothing inside a string, a comment, a nested dictionary or an array is touched.
        {"nested /Rotate stays", "<</R<</Rotate 90>>/Rotate 270>>\n",
         "<</R<</Rotate 90>>/Rotate 180 >>\n"},
        {"/Rotate in a string stays", "<</T (see /Rotate 180 here) /Rotate 90>>\n",
         "<</T (see /Rotate 180 here) /Rotate 180 >>\n"},
        {"string with a parenthesis and >>", "<</T (a\\) >> (b)) /Rotate 90>>\n",
         "<</T (a\\) >> (b)) /Rotate 180 >>\n"},
        {"/Rotate in an annotation stays", "<</Annots [<</Rotate 180>>] /Rotate 90>>\n",
         "<</Annots [<</Rotate 180>>] /Rotate 180 >>\n"},
        {"hex string touching the close", "<</Rotate 90 /Foo <abcd>>>\n",
         "<< /Foo <abcd>/Rotate 180 >>\n"},
        {"comment holding >>", "<</Type/Page\n% note >> here\n/Rotate 90>>\n",
         "<</Type/Page\n% note >> here\n/Rotate 180 >>\n"},
        {"comment holding (", "<</Type/Page\n% note ( here\r/Rotate 90>>\n",
         "<</Type/Page\n% note ( here\r/Rotate 180 >>\n"},
        {"/Rotate after the close stays in the tail", "<</Type/Page>> /Rotate 90\n",
         "<</Type/Page/Rotate 180 >> /Rotate 90\n"},
        {"text after the close carried over", "<</A 1>>  \r\n", "<</A 1/Rotate 180 >>  \r\n"},
        // Where the entries end in what would take an entry put last as its value, it
        // goes before the last key, or first when none is left.
        {"last key without a value", "<</Rotate 0 /Parlog>>\n", "<< /Rotate 180 /Parlog>>\n"},
        {"last key touching the close", "<</Type/Page/P>>\n", "<</Type/Page/Rotate 180 /P>>\n"},
        {"comment after the last key", "<</A %c\n>>\n", "<</Rotate 180 /A %c\n>>\n"},
        {"array left open", "<</Type/Page/A [1 2>>\n", "<</Type/Page/Rotate 180 /A [1 2>>\n"},
        // A cut never joins the bytes on either side into one token.
        {"regular runs on either side", "<</A 1/Rotate(x)2/B 3>>\n",
         "<</A 1 2/B 3/Rotate 180 >>\n"},
        {"'>' on either side", "<</A <ab>/Rotate 5>/B 1>>\n", "<</A <ab> >/B 1/Rotate 180 >>\n"},
        {"no key left, array open", "<</Rotate 90[1 2>>\n", "<</Rotate 180 [1 2>>\n"},
        {"no close, last key without a value", "<</A 1/B \n", "<</A 1/Rotate 180 /B>>"},
        // A dictionary cut right after its "<<" (an "endobj" inside it): the stand-in
        // close would cut into the "<<", so all of it stays and the entry follows.
        {"cut right after the open", "<<\n", "<<\n/Rotate 180 >>"},
        {"cut after the open and a space", "<< \n", "<</Rotate 180 >>"},
        // Nor would it cut through a word: its front could read as another token
        // (the "endobj" of "endobjm"), so all of it stays.
        {"no close, a name at the end", "<</Type/Page\n", "<</Type/Page\n/Rotate 180 >>"},
        {"no close, a keyword's front", "<<endobjm\n", "<<endobjm\n/Rotate 180 >>"},
        // Where no place reads the entry back (a stray hex string open at the end, a
        // reference's tail right after the open), the dictionary is written anew
        // from the entries that read whole; stray tokens, even a dictionary, go.
        {"no place reads back, no entry", "<<0 R<yt\n", "<</Rotate 180 >>"},
        {"no place reads back, a nested entry", "<<0 R<</A 1>><yt\n", "<</Rotate 180 >>"},
    };
    for (const auto& c : cases) EXPECT_EQ(rebuild_file(c.in), c.out) << c.what;
    EXPECT_EQ(rebuild_file("<</Rotate 270>>\n", 0), "<</Rotate 0 >>\n") << "value 0 still written";
}

TEST(RebuildDict, StreamRangeEndsAtKeyword) {
    std::string src = "4 0 obj\n<</Length 3/Rotate 90>>\r\nstream\nabc\nendstream\nendobj\n";
    // The first match is the keyword after the dictionary, since "endstream" comes later. The
    // range therefore ends at offset 33: 8 bytes of prefix, 23 of dictionary and the line end
    // "\r\n".
    int64_t kw = static_cast<int64_t>(src.find("stream\n"));
    rebuilt out;
    ASSERT_TRUE(rebuild_dict_with_rotate(reinterpret_cast<const uint8_t*>(src.data()),
                                         static_cast<int64_t>(src.size()), 8, kw, 270, out));
    // The "\r\n" between the close and the keyword is carried over, and nothing from the keyword
    // on is copied.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.len)),
              "<</Length 3/Rotate 270 >>\r\n");
}

TEST(RebuildDict, NulBytesKeptByLength) {
    // The length is given because the literal holds two NUL bytes, at which a plain conversion
    // would stop. One stands before /Rotate and one between its value and the close.
    std::string in("<</Type/Page\0/Rotate 90\0>>\n", 27);
    // Both NUL bytes stay and end up side by side. The 10 bytes of "/Rotate 90" go and the 12 of
    // "/Rotate 180 " come in, so 27 bytes become 29.
    std::string expect("<</Type/Page\0\0/Rotate 180 >>\n", 29);
    EXPECT_EQ(rebuild_file(in), expect);
}

TEST(RebuildDict, RangeTooShortForAClose) {
    // One byte: the stand-in close lies before the range, so only the entry remains.
    std::string src = "<x";
    rebuilt out;
    // The range is [0, 1) of a two-byte buffer. The result is 13 bytes long, far longer than its
    // source, so the room reserved for the output can't be taken from the range length alone.
    ASSERT_TRUE(
        rebuild_dict_with_rotate(reinterpret_cast<const uint8_t*>(src.data()), 2, 0, 1, 90, out));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.len)),
              "/Rotate 90 >>");
}

// Unlike the file form, this one ends its text at the close, so the whitespace, line ends or stray
// bytes after it are dropped. Bytes before the opening "<<" are kept.
TEST(RebuildBody, ResultTable) {
    // Runs of '>' are paired from the left. In "<</A 1>>>" the first two close the dictionary and
    // the third is dropped; in "<</A<</B 1>>>>" the first pair closes the inner dictionary and the
    // second pair the outer one.
    const rewrite_case cases[] = {
        {"tail after the last close dropped", "<</Type/Page/Rotate 90/Parent 3 0 R>>  ",
         "<</Type/Page/Parent 3 0 R/Rotate 180 >>"},
        {"line end after the close dropped", "<</Type/Page>>\n", "<</Type/Page/Rotate 180 >>"},
        {"three '>' pair the first two", "<</A 1>>>", "<</A 1/Rotate 180 >>"},
        {"four '>' close at the last two", "<</A<</B 1>>>>", "<</A<</B 1>>/Rotate 180 >>"},
        {"reference removed whole", "<</Rotate 5 0 R/Type/Page>>", "<</Type/Page/Rotate 180 >>"},
        {"negative removed whole", "<</Rotate -90/Type/Page>>", "<</Type/Page/Rotate 180 >>"},
        {"/Rotate after the close is not looked at", "<</A 1>>/Rotate 90", "<</A 1/Rotate 180 >>"},
        {"value runs up to the close", "<</Rotate 90>>", "<</Rotate 180 >>"},
        {"space before the dictionary kept", "  <</A 1>>", "  <</A 1/Rotate 180 >>"},
        {"nested /Rotate stays", "<</A<</Rotate 90>>/Rotate /None>>",
         "<</A<</Rotate 90>>/Rotate 180 >>"},
        {"string holding >>", "<</T (>>)/Rotate 90>>", "<</T (>>)/Rotate 180 >>"},
        {"last key without a value", "<</Type/Page/Rotate 90/Odd>>",
         "<</Type/Page/Rotate 180 /Odd>>"},
        {"space before, last key without a value", " <</A>>", " <</Rotate 180 /A>>"},
    };
    for (const auto& c : cases) EXPECT_EQ(rebuild_body(c.in), c.out) << c.what;
    // The input is 6 bytes, a NUL, 9 bytes of entry and the close, 18 in all. The new entry takes
    // 12 bytes in place of the 9, hence 21 below.
    std::string nul("<</A 1\0/Rotate 1>>", 18);
    EXPECT_EQ(rebuild_body(nul), std::string("<</A 1\0/Rotate 180 >>", 21));
}

// In each of these bodies no ">>" closes a dictionary, so body_close returns a negative offset and
// no text is built.
TEST(RebuildBody, Failures) {
    EXPECT_EQ(rebuild_body(">"), "<failed>");
    EXPECT_EQ(rebuild_body(""), "<failed>");
    EXPECT_EQ(rebuild_body("<</Type/Page>"), "<failed>");
    // Two '>' with a space between them are two separate bytes and not a close.
    EXPECT_EQ(rebuild_body("<</A 1> >"), "<failed>");
    // No dictionary opens the body.
    EXPECT_EQ(rebuild_body(">>"), "<failed>");
    // The ">>" is there, but the '<' before it opens a hex string and not a dictionary.
    EXPECT_EQ(rebuild_body("<a> >>"), "<failed>");
    // The string is never ended, so the ">>" belongs to it and closes nothing.
    EXPECT_EQ(rebuild_body("<</T (>>"), "<failed>");
}
