// The resources of the built DORV.exe as Windows reads them: the manifest
// through an activation context made from it, the icon group through the
// resource loader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <objbase.h>

#include "winexepath.h"

namespace {

using wintest::ExecutablePath;

// Each test builds an activation context from manifest resource 1 of the executable and queries
// it; the context is released after the test.
class ManifestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::wstring path = ExecutablePath();
        ACTCTXW ctx{};
        ctx.cbSize = sizeof(ctx);
        // The flag makes CreateActCtxW use lpResourceName. lpSource points into path, which lives
        // until SetUp returns.
        ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        ctx.lpSource = path.c_str();
        ctx.lpResourceName = MAKEINTRESOURCEW(1);  // the manifest of a program
        m_hCtx = CreateActCtxW(&ctx);
        // When this assertion fails, the test stops and m_hCtx keeps INVALID_HANDLE_VALUE, so
        // TearDown releases nothing.
        ASSERT_NE(m_hCtx, INVALID_HANDLE_VALUE) << "the manifest does not parse, error " << GetLastError();
    }
    void TearDown() override
    {
        if (m_hCtx != INVALID_HANDLE_VALUE) ReleaseActCtx(m_hCtx);
    }

    // Returns the setting's text, or "(none)" when the query fails, so a missing setting shows up
    // in the comparison's failure message.
    std::wstring Setting(const wchar_t* pszNamespace, const wchar_t* pszName) const
    {
        wchar_t buffer[128] = {};
        SIZE_T nWritten = 0;
        if (!QueryActCtxSettingsW(0, m_hCtx, pszNamespace, pszName, buffer, 128, &nWritten)) return L"(none)";
        return buffer;
    }

    HANDLE m_hCtx = INVALID_HANDLE_VALUE;
};

TEST_F(ManifestTest, AsksForPerMonitorScalingWithFallbacks)
{
    // Both values are checked exactly, including the order of the fallback list and the
    // separators.
    EXPECT_EQ(Setting(L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"),
              L"PerMonitorV2, PerMonitor");
    EXPECT_EQ(Setting(L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"), L"true/pm");
}

TEST_F(ManifestTest, RunsAsItsCallerWithoutElevation)
{
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION info{};
    SIZE_T nSize = 0;
    // RunLevel and UiAccess come from the requestedExecutionLevel element of the manifest.
    ASSERT_TRUE(QueryActCtxW(0, m_hCtx, nullptr, RunlevelInformationInActivationContext, &info, sizeof(info), &nSize));
    EXPECT_EQ(info.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(info.UiAccess, 0u);
}

TEST_F(ManifestTest, NamesVistaToWindows11AsSupported)
{
    // 1024 bytes holds dozens of records under either layout; nSize receives the number of bytes
    // actually written.
    std::vector<BYTE> data(1024);
    SIZE_T nSize = 0;
    ASSERT_TRUE(QueryActCtxW(0, m_hCtx, nullptr, CompatibilityInformationInActivationContext, data.data(),
                             data.size(), &nSize));
    DWORD nCount = 0;
    // The answer starts with a DWORD count of the records that follow.
    std::memcpy(&nCount, data.data(), sizeof(nCount));
    ASSERT_GT(nCount, 0u);
    // The element grew a 64-bit field in later systems' headers: take the
    // layout the answer's size tells.
    size_t nFirst = 4, nStride = 20;
    // The two layouts are told apart by size. With 5 records, the old layout gives 4 + 20 * 5 =
    // 104 bytes and the new one 8 + 32 * 5 = 168.
    if (nSize == 8 + 32 * static_cast<SIZE_T>(nCount)) nFirst = 8, nStride = 32;
    // Any other size means neither layout fits, and the test stops rather than read misplaced
    // fields.
    ASSERT_EQ(nSize, nFirst + nStride * nCount) << "unknown compatibility record layout";
    std::set<std::wstring> seen;
    for (DWORD i = 0; i < nCount; ++i) {
        GUID id;
        DWORD nType = 0;
        // In both layouts, each record holds the GUID first and its type DWORD right after it.
        std::memcpy(&id, data.data() + nFirst + nStride * i, sizeof(id));
        std::memcpy(&nType, data.data() + nFirst + nStride * i + sizeof(GUID), sizeof(nType));
        // Only entries naming a supported system count; entries of other types are skipped.
        if (nType != ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS) continue;
        wchar_t text[40];
        // StringFromGUID2 returns the characters written, terminator included, or 0 when the
        // buffer is too small; the braced form needs 39 of the 40.
        ASSERT_GT(StringFromGUID2(id, text, 40), 0);
        seen.insert(text);
    }
    const std::set<std::wstring> expected = {
        L"{E2011457-1546-43C5-A5FE-008DEEE3D3F0}",  // Vista
        L"{35138B9A-5D96-4FBD-8E2D-A2440225F93A}",  // 7
        L"{4A2F28E3-53B9-4441-BA9C-D69D4A4A6E38}",  // 8
        L"{1F676C76-80E1-4239-95BB-83D0F6D0DA78}",  // 8.1
        L"{8E0F7A12-BFB3-4FE8-B9A5-48FD50A15A9A}",  // 10 and 11
    };
    // Comparing sets ignores order and duplicates; a missing GUID or an extra one fails.
    EXPECT_EQ(seen, expected);
}

#pragma pack(push, 2)
// Packing at 2 gives the 14-byte entries stored in a group-icon resource. Natural alignment would
// add padding and make each entry 16 bytes.
struct GroupIconEntry {
    BYTE bWidth, bHeight, bColorCount, bReserved;
    WORD wPlanes, wBitCount;
    DWORD dwBytesInRes;
    WORD nID;
};
#pragma pack(pop)

// Every size Windows asks for from 100 to 200 percent is drawn, so none is
// scaled from another; the largest is PNG, the rest 32-bit bitmaps.
TEST(IconResourceTest, TheApplicationIconHasEverySizeWindowsAsksFor)
{
    // The file is loaded for its resources only, so no code of the executable runs.
    HMODULE hExe = LoadLibraryExW(ExecutablePath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(hExe, nullptr);
    // Returns a copy of the resource's bytes. A resource that is not found gives an empty vector,
    // which the size assertions catch.
    auto resource = [hExe](LPCWSTR pszType, int nID) {
        HRSRC hRes = FindResourceW(hExe, MAKEINTRESOURCEW(nID), pszType);
        const BYTE* p = hRes ? static_cast<const BYTE*>(LockResource(LoadResource(hExe, hRes))) : nullptr;
        return std::vector<BYTE>(p, p ? p + SizeofResource(hExe, hRes) : p);
    };
    const std::vector<BYTE> group = resource(MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */, 128);
    // The group starts with three WORDs: reserved, type and the entry count at offset 4.
    ASSERT_GE(group.size(), 6u);
    WORD nCount = 0;
    std::memcpy(&nCount, group.data() + 4, sizeof(nCount));
    // The size must match the count exactly; 6 entries give 6 + 14 * 6 = 90 bytes.
    ASSERT_EQ(group.size(), 6 + sizeof(GroupIconEntry) * nCount);
    std::set<int> sizes;
    for (WORD i = 0; i < nCount; ++i) {
        GroupIconEntry e;
        std::memcpy(&e, group.data() + 6 + sizeof(e) * i, sizeof(e));
        // A width byte of 0 stands for 256 pixels.
        const int nSize = e.bWidth ? e.bWidth : 256;
        sizes.insert(nSize);
        EXPECT_EQ(e.wBitCount, 32) << nSize;
        const std::vector<BYTE> image = resource(MAKEINTRESOURCEW(3) /* RT_ICON */, e.nID);
        ASSERT_GE(image.size(), 40u) << nSize;
        if (nSize == 256) {
            EXPECT_EQ(std::memcmp(image.data(), "\x89PNG\r\n\x1a\n", 8), 0) << "the 256-pixel image is not PNG";
        } else {
            BITMAPINFOHEADER bih;
            std::memcpy(&bih, image.data(), sizeof(bih));
            EXPECT_EQ(bih.biWidth, nSize);
            // An icon bitmap's header counts the colour image and the mask stacked, so its height
            // is twice the width, for example 64 for a 32-pixel image.
            EXPECT_EQ(bih.biHeight, 2 * nSize);  // colour and mask
            EXPECT_EQ(bih.biBitCount, 32);
        }
        // The loader gives that size without scaling another.
        HICON hIcon = static_cast<HICON>(LoadImageW(hExe, MAKEINTRESOURCEW(128), IMAGE_ICON, nSize, nSize, 0));
        ASSERT_NE(hIcon, nullptr) << nSize;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(hIcon, &info));
        BITMAP bm{};
        // Icons without colour take their size from the mask. GetIconInfo hands back bitmaps that
        // the caller must delete, which the lines below do.
        GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bm), &bm);
        EXPECT_EQ(bm.bmWidth, nSize);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        if (info.hbmMask) DeleteObject(info.hbmMask);
        DestroyIcon(hIcon);
    }
    // Each size must appear, and no other; two entries of one size would show here only as one.
    EXPECT_EQ(sizes, (std::set<int>{16, 20, 24, 32, 48, 256}));
    FreeLibrary(hExe);
}

}  // namespace
