// Files on Windows: names in other scripts and long paths turned in place,
// read-only and held targets refused with their bytes kept, shared inputs.
#include "error.hpp"
#include "folvane.h"
#include "support/fixture.hpp"
#include "sys/win/wide_path.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <windows.h>

namespace {

const std::string k_pdf =
    fixture::make_pdf({"<</Type/Catalog/Pages 2 0 R>>", "<</Type/Pages/Kids[3 0 R]/Count 1>>",
                       "<</Type/Page/Parent 2 0 R/MediaBox[0 0 612 792]>>"});

std::wstring wide(const std::string& path) {
    return folvane::wide_path(path.c_str());
}

// Writes and reads whole files through the wide API, whatever the path's length.
bool put(const std::string& path, const std::string& bytes) {
    HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD wrote = 0;
    const bool ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr);
    ::CloseHandle(h);
    return ok && wrote == bytes.size();
}

std::string get(const std::string& path) {
    HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(cannot open)";
    std::string out;
    char buf[65536];
    DWORD got = 0;
    while (::ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    ::CloseHandle(h);
    return out;
}

// The names in dir, through the wide API.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileW((wide(dir) + L"\\*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        const std::string n = folvane::wide_to_utf8(data.cFileName);
        if (n != "." && n != "..") names.push_back(n);
    } while (::FindNextFileW(h, &data));
    ::FindClose(h);
    return names;
}

// A fresh directory under the test directory, its path built of parts.
std::string fresh_dir(const std::string& name, const std::vector<std::string>& below = {}) {
    std::string dir = fixture::temp_dir() + "/" + name;
    ::CreateDirectoryW(wide(dir).c_str(), nullptr);
    for (const std::string& part : below) {
        dir += "/" + part;
        ::CreateDirectoryW(wide(dir).c_str(), nullptr);
    }
    return dir;
}

TEST(WindowsFiles, NamesInOtherScriptsAndLongPathsAreTurnedInPlace) {
    const std::string deep(90, 'd');
    const struct {
        const char* what;
        std::string dir;
        std::string name;
    } cases[] = {
        {"Cyrillic", fresh_dir("cyrillic"), "Отчёт за май.pdf"},
        {"Greek", fresh_dir("greek"), "Ελληνικά έγγραφα.pdf"},
        {"CJK", fresh_dir("cjk"), "漢字のファイル 文件.pdf"},
        {"over 260 characters", fresh_dir("long", {deep, deep, deep}), "длинный путь.pdf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.dir + "/" + c.name;
        if (std::string(c.what) == "over 260 characters") {
            ASSERT_GT(path.size(), 260u);
        }
        ASSERT_TRUE(put(path, k_pdf));
        ASSERT_EQ(folvane_all(path.c_str(), path.c_str(), 90), 1) << folvane_last_error();
        EXPECT_EQ(folvane_get_rotation(path.c_str(), 1), 90) << folvane_last_error();
        EXPECT_NE(get(path), k_pdf);
        // The new file took the old one's name; nothing else is left beside it.
        EXPECT_EQ(names_in(c.dir), std::vector<std::string>{c.name});
    }
}

// A file with a second name is written where it stands, so that both names
// keep showing one file: a replacement would leave the other name on the old.
TEST(WindowsFiles, AFileWithTwoNamesIsWrittenInPlace) {
    const std::string dir = fresh_dir("linked");
    const std::string first = dir + "/первое.pdf", second = dir + "/second.pdf";
    ASSERT_TRUE(put(first, k_pdf));
    ASSERT_TRUE(::CreateHardLinkW(wide(second).c_str(), wide(first).c_str(), nullptr));
    ASSERT_EQ(folvane_all(first.c_str(), first.c_str(), 90), 1) << folvane_last_error();
    EXPECT_EQ(folvane_get_rotation(second.c_str(), 1), 90);
    EXPECT_EQ(get(first), get(second));
    EXPECT_EQ(names_in(dir).size(), 2u);
}

// A target held by another program without leave to write it, or marked
// read-only, is refused: its bytes stay, no new file is left, and the
// message carries Windows' reason.
TEST(WindowsFiles, TargetsThatCannotBeReplacedKeepTheirBytes) {
    enum hold { read_only, open_sharing_reads, open_sharing_nothing };
    const struct {
        const char* what;
        hold how;
    } cases[] = {
        {"read-only", read_only},
        {"open elsewhere, sharing reads only", open_sharing_reads},
        {"open elsewhere, sharing nothing", open_sharing_nothing},
    };
    const std::string old_bytes = k_pdf + "% the old file\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = fresh_dir(std::string("held-") + std::to_string(c.how));
        const std::string in = dir + "/in.pdf", target = dir + "/target.pdf";
        ASSERT_TRUE(put(in, k_pdf));
        ASSERT_TRUE(put(target, old_bytes));
        HANDLE other = INVALID_HANDLE_VALUE;
        if (c.how == read_only) {
            ASSERT_TRUE(::SetFileAttributesW(wide(target).c_str(), FILE_ATTRIBUTE_READONLY));
        } else {
            other = ::CreateFileW(wide(target).c_str(), GENERIC_READ,
                                  c.how == open_sharing_reads ? FILE_SHARE_READ : 0, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(other, INVALID_HANDLE_VALUE);
        }
        EXPECT_EQ(folvane_all(in.c_str(), target.c_str(), 90), 0);
        EXPECT_EQ(std::string(folvane_last_error()), "cannot write " + target);
        const int cause = folvane_last_errno();
        EXPECT_NE(cause, 0);
        const std::string reason = folvane::reason_of(cause);
        EXPECT_FALSE(reason.empty());
        EXPECT_NE(reason.back(), '.');
        EXPECT_NE(reason.back(), '\n');
        if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
        ::SetFileAttributesW(wide(target).c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(get(target), old_bytes);
        EXPECT_EQ(names_in(dir), (std::vector<std::string>{"in.pdf", "target.pdf"}));
    }
}

// The input is opened so that others may read, write or replace it meanwhile,
// and is read while another program holds it open for reading.
TEST(WindowsFiles, InputsHeldOpenElsewhereAreRead) {
    const std::string dir = fresh_dir("shared-input");
    const std::string in = dir + "/in.pdf", out = dir + "/out.pdf";
    ASSERT_TRUE(put(in, k_pdf));
    HANDLE viewer = ::CreateFileW(wide(in).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(viewer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), 0) << folvane_last_error();
    EXPECT_EQ(folvane_all(in.c_str(), out.c_str(), 180), 1) << folvane_last_error();
    EXPECT_EQ(folvane_get_rotation(out.c_str(), 1), 180);
    ::CloseHandle(viewer);

    // Held open by a reader that shares everything, as folvane's own reading does:
    // the input is replaced by its output.
    HANDLE sharer = ::CreateFileW(wide(in).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(sharer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(folvane_all(in.c_str(), in.c_str(), 270), 1) << folvane_last_error();
    ::CloseHandle(sharer);
    EXPECT_EQ(folvane_get_rotation(in.c_str(), 1), 270);
}

// A missing input is named with Windows' reason, not the C library's text.
TEST(WindowsFiles, FailuresCarryWindowsReasons) {
    const std::string missing = fixture::temp_dir() + "/no such file.pdf";
    EXPECT_EQ(folvane_get_rotation(missing.c_str(), 1), -1);
    EXPECT_EQ(std::string(folvane_last_error()), "cannot open " + missing);
    EXPECT_EQ(folvane_last_errno(), ENOENT);
    EXPECT_STRNE(folvane::reason_of(ENOENT), std::strerror(ENOENT));
}

} // namespace
