/*
 * Table-driven checks of sys::_wsplitpath_s and sys::_wmakepath_s. Splitting yields drive,
 * directory, name and extension with either slash kind, and skips any part whose buffer is null.
 * Bad arguments fail with EINVAL or ERANGE and clear the buffers. Joining adds the separators that
 * parts lack. The last test splits an executable path and rebuilds a sibling file name from its
 * drive and directory.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "sys.h"

namespace {

struct SplitCase {
    const wchar_t* path;
    const wchar_t* drive;
    const wchar_t* dir;
    const wchar_t* fname;
    const wchar_t* ext;
};

// The extension starts at the last dot of the final component, so "archive.tar.gz" keeps ".tar" in
// the name, a dot inside a directory is ignored, and ".hidden" is all extension; a drive is only a
// letter followed by a colon.
const SplitCase kSplitCases[] = {
    {L"C:\\Program Files\\DORV\\DORV.exe", L"C:", L"\\Program Files\\DORV\\", L"DORV", L".exe"},
    {L"/opt/dorv/bin/DORV", L"", L"/opt/dorv/bin/", L"DORV", L""},
    {L"c:/mixed\\slashes/name.ini", L"c:", L"/mixed\\slashes/", L"name", L".ini"},
    {L"archive.tar.gz", L"", L"", L"archive.tar", L".gz"},
    {L"C:file", L"C:", L"", L"file", L""},
    {L"dir.d\\file", L"", L"dir.d\\", L"file", L""},
    {L"dir\\", L"", L"dir\\", L"", L""},
    {L".hidden", L"", L"", L"", L".hidden"},
    {L"", L"", L"", L"", L""},
};

TEST(SplitPath, SplitsIntoDriveDirNameExt)
{
    for (const SplitCase& c : kSplitCases) {
        // Three places hold "C:" and its terminator, the most a drive can need.
        wchar_t drive[3], dir[256], fname[256], ext[256];
        ASSERT_EQ(sys::_wsplitpath_s(c.path, drive, 3, dir, 256, fname, 256, ext, 256), 0) << c.path;
        EXPECT_STREQ(drive, c.drive) << c.path;
        EXPECT_STREQ(dir, c.dir) << c.path;
        EXPECT_STREQ(fname, c.fname) << c.path;
        EXPECT_STREQ(ext, c.ext) << c.path;
    }
}

TEST(SplitPath, NullBuffersSkipThatPart)
{
    wchar_t dir[64];
    ASSERT_EQ(sys::_wsplitpath_s(L"C:\\a\\b.c", nullptr, 0, dir, 64, nullptr, 0, nullptr, 0), 0);
    EXPECT_STREQ(dir, L"\\a\\");
}

TEST(SplitPath, BadArgumentsFailAndClearEveryBuffer)
{
    wchar_t drive[3], dir[8], fname[8], ext[8];
    auto fill = [&] {
        drive[0] = dir[0] = fname[0] = ext[0] = L'#';
    };
    auto cleared = [&] { return drive[0] == 0 && dir[0] == 0 && fname[0] == 0 && ext[0] == 0; };

    fill();
    EXPECT_EQ(sys::_wsplitpath_s(nullptr, drive, 3, dir, 8, fname, 8, ext, 8), EINVAL);
    EXPECT_TRUE(cleared());

    fill();
    // A drive buffer given with size 0 is rejected, yet the directory buffer is still emptied.
    EXPECT_EQ(sys::_wsplitpath_s(L"a.b", drive, 0, dir, 8, fname, 8, ext, 8), EINVAL);
    EXPECT_EQ(dir[0], 0);
    // A null drive buffer with a nonzero size is also rejected.
    EXPECT_EQ(sys::_wsplitpath_s(L"a.b", nullptr, 3, dir, 8, fname, 8, ext, 8), EINVAL);

    // The directory needs 9 places with its terminator.
    fill();
    // "\abcdef\" is 8 characters, so the 8-place directory buffer is one short and every part is
    // cleared, not just the directory.
    EXPECT_EQ(sys::_wsplitpath_s(L"C:\\abcdef\\x.y", drive, 3, dir, 8, fname, 8, ext, 8), ERANGE);
    EXPECT_TRUE(cleared());

    fill();
    // "C:" needs 3 places with its terminator; only 2 are given.
    EXPECT_EQ(sys::_wsplitpath_s(L"C:x", drive, 2, dir, 8, fname, 8, ext, 8), ERANGE);
    EXPECT_TRUE(cleared());
}

struct MakeCase {
    const wchar_t* drive;
    const wchar_t* dir;
    const wchar_t* fname;
    const wchar_t* ext;
    const wchar_t* expected;
};

// A bare drive letter gets a colon, a directory lacking a trailing separator gets one, an
// extension lacking a dot gets one; null and empty parts add nothing, so all-null gives an empty
// path.
const MakeCase kMakeCases[] = {
    {L"C", L"\\dir", L"Hid", L"dll", L"C:\\dir\\Hid.dll"},
    {L"C:", L"\\dir\\", L"Hid", L".dll", L"C:\\dir\\Hid.dll"},
    {nullptr, L"/opt/dorv/", L"Hid", L".dll", L"/opt/dorv/Hid.dll"},
    {L"", L"", L"name", nullptr, L"name"},
    {nullptr, nullptr, nullptr, nullptr, L""},
    {nullptr, L"d/", nullptr, L".e", L"d/.e"},
};

TEST(MakePath, JoinsPartsAddingSeparators)
{
    for (const MakeCase& c : kMakeCases) {
        wchar_t path[64];
        ASSERT_EQ(sys::_wmakepath_s(path, 64, c.drive, c.dir, c.fname, c.ext), 0) << c.expected;
        EXPECT_STREQ(path, c.expected);
    }
}

TEST(MakePath, TooSmallOrNullFails)
{
    wchar_t path[16];
    // "C:\d\Hid.dll" is 12 characters: 13 places fit, 12 do not.
    EXPECT_EQ(sys::_wmakepath_s(path, 13, L"C", L"\\d", L"Hid", L".dll"), 0);
    EXPECT_STREQ(path, L"C:\\d\\Hid.dll");
    path[0] = L'#';
    // On ERANGE the output is emptied rather than left holding a partial path.
    EXPECT_EQ(sys::_wmakepath_s(path, 12, L"C", L"\\d", L"Hid", L".dll"), ERANGE);
    EXPECT_EQ(path[0], 0);
    EXPECT_EQ(sys::_wmakepath_s(nullptr, 16, L"C", L"\\d", L"Hid", L".dll"), EINVAL);
}

// The copy of the HID library beside the executable is named this way.
TEST(MakePath, SplitThenMakeNamesAFileBesideTheExecutable)
{
    wchar_t drive[3], dir[256], path[260];
    // Null name and extension buffers with size 0 let the split keep just "D:" and "\Tools\" for
    // the join.
    ASSERT_EQ(sys::_wsplitpath_s(L"D:\\Tools\\DORV.exe", drive, 3, dir, 256, nullptr, 0, nullptr, 0), 0);
    ASSERT_EQ(sys::_wmakepath_s(path, 260, drive, dir, L"Hid", L".dll"), 0);
    EXPECT_STREQ(path, L"D:\\Tools\\Hid.dll");
}

}  // namespace
