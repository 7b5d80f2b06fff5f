/*
 * Drives C_LMUsbDeviceEnumerator against fake::System, with TestEnumerator supplying the class
 * list and building the records. Begin opens a list for class 0. Each Next walks interface
 * positions across the classes in order and returns a new record that the caller deletes. End, a
 * new Begin or the destructor closes the list that is open. The tests check the order of results,
 * which interfaces are skipped, how the hardware-id list is passed on, the sizes and flags handed
 * to the system, and the count of open lists.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/lmusbdeviceenumerator.h"
#include "fakesystem.h"

namespace {

// The two classes differ only in their final byte; SameGuid compares every byte, so the fake keeps
// them apart.
const GUID kClassA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const GUID kClassB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

// Accepts every interface except those whose path says "reject"; the record
// carries the path as serial number and the hardware id it was given.
class TestEnumerator : public C_LMUsbDeviceEnumerator {
public:
    // No parameter block; GetClassGuid answers the classes in the order they are given here.
    explicit TestEnumerator(std::vector<GUID> classes) : C_LMUsbDeviceEnumerator(nullptr), classes_(classes) {}

    C_LMUsbDeviceInfo* CreateDeviceInfo(PSP_DEVICE_INTERFACE_DETAIL_DATA_W pDetail,
                                        const wchar_t* pszHardwareId) override
    {
        // Logs whether a hardware-id list was passed, before any rejection, so rejected paths
        // still add an entry.
        hardwareIdGiven.push_back(pszHardwareId != nullptr);
        if (std::wstring(pDetail->DevicePath).find(L"reject") != std::wstring::npos) return nullptr;
        auto* pInfo = new C_LMUsbDeviceInfo();
        pInfo->SetSerialNumber(pDetail->DevicePath);
        pInfo->SetDevicePath(pDetail->DevicePath);
        pInfo->SetHardwareId(pszHardwareId);
        return pInfo;
    }

    BOOL GetClassGuid(int nClassIndex, GUID* pGuid) override
    {
        // FALSE past the last class; with an empty list, Begin fails because there is no class 0.
        if (nClassIndex < 0 || nClassIndex >= static_cast<int>(classes_.size())) return FALSE;
        *pGuid = classes_[static_cast<size_t>(nClassIndex)];
        return TRUE;
    }

    std::vector<bool> hardwareIdGiven;

private:
    std::vector<GUID> classes_;
};

fake::Interface Itf(const wchar_t* path)
{
    fake::Interface itf;
    itf.path = path;
    // The hardware id is a one-entry terminated list; for example, "a1" gives "HWID\a1".
    itf.hardwareId = fake::MultiSz({std::wstring(L"HWID\\") + path});
    return itf;
}

class EnumeratorTest : public testing::Test {
protected:
    // Every record Next gives until null, deleted after reading.
    std::vector<std::wstring> Walk(C_LMUsbDeviceEnumerator& e)
    {
        std::vector<std::wstring> paths;
        // The unique_ptr deletes each record once its path is copied; the loop stops at the first
        // null.
        while (std::unique_ptr<C_LMUsbDeviceInfo> info{e.Next()}) {
            paths.push_back(info->GetDevicePath());
            // Capped at 101 results, so a walk that never ends fails the comparison instead of
            // hanging the test.
            if (paths.size() > 100) break;
        }
        return paths;
    }

    fake::System system;
    // Routes the library's system calls to this fixture's System; it is declared after system, so
    // it is destroyed first.
    fake::Installed installed{system};
};

using Paths = std::vector<std::wstring>;

TEST_F(EnumeratorTest, ClassesAreWalkedInOrderThenNothingMore)
{
    system.classes = {{kClassA, {Itf(L"a1"), Itf(L"a2")}}, {kClassB, {Itf(L"b1")}}};
    TestEnumerator e({kClassA, kClassB});
    ASSERT_TRUE(e.Begin());
    EXPECT_EQ(Walk(e), (Paths{L"a1", L"a2", L"b1"}));
    // Once the walk is exhausted, Next keeps answering null, and the last list is already closed.
    EXPECT_EQ(e.Next(), nullptr);
    EXPECT_EQ(system.openLists, 0);
}

TEST_F(EnumeratorTest, EmptyClassesGiveNothing)
{
    struct Case {
        const char* name;
        std::vector<fake::Interface> a, b;
        Paths expected;
    };
    // An empty class must be passed over without ending the walk, whether it comes first or
    // second.
    const Case cases[] = {
        {"both empty", {}, {}, {}},
        {"first empty", {}, {Itf(L"b1")}, {L"b1"}},
        {"second empty", {Itf(L"a1")}, {}, {L"a1"}},
    };
    for (const Case& c : cases) {
        // Each case has its own system, so list counts and class setups don't carry over between
        // cases.
        fake::System s;
        fake::Installed inner(s);
        s.classes = {{kClassA, c.a}, {kClassB, c.b}};
        TestEnumerator e({kClassA, kClassB});
        ASSERT_TRUE(e.Begin()) << c.name;
        EXPECT_EQ(Walk(e), c.expected) << c.name;
    }
}

TEST_F(EnumeratorTest, RecordsAndFlagsHaveTheBuildsSizes)
{
    system.classes = {{kClassA, {Itf(L"a1")}}};
    TestEnumerator e({kClassA});
    ASSERT_TRUE(e.Begin());
    Walk(e);
    ASSERT_FALSE(system.classDevsFlags.empty());
    EXPECT_EQ(system.classDevsFlags[0], 0x12u);
    // Each structure handed to the system must carry its own size in cbSize, as the setup calls
    // require.
    for (DWORD size : system.interfaceDataSizes) EXPECT_EQ(size, sizeof(SP_DEVICE_INTERFACE_DATA));
    // There is only one interface, so there is exactly one detail call with a buffer, and it fills
    // one device record.
    ASSERT_EQ(system.detailSizes.size(), 1u);
    EXPECT_EQ(system.detailSizes[0], sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W));
    ASSERT_EQ(system.devInfoSizes.size(), 1u);
    EXPECT_EQ(system.devInfoSizes[0], sizeof(SP_DEVINFO_DATA));
}

TEST_F(EnumeratorTest, UnusableInterfacesAreSkippedAndTheWalkGoesOn)
{
    // Each failure affects only its own position: a failed position, a failed detail call, a zero
    // or too-small size, or a null record from CreateDeviceInfo. The a2 after them is still
    // returned.
    fake::Interface failingEnum = Itf(L"failing-enum");
    failingEnum.failEnum = true;
    fake::Interface failingDetail = Itf(L"failing-detail");
    failingDetail.failDetail = true;
    fake::Interface noSize = Itf(L"no-size");
    noSize.detailSize = 0;
    fake::Interface tooSmall = Itf(L"too-small");
    tooSmall.detailSize = 2;  // less than the record's fixed part
    system.classes = {{kClassA,
                       {Itf(L"a1"), Itf(L"reject-me"), failingEnum, failingDetail, noSize, tooSmall, Itf(L"a2")}}};
    TestEnumerator e({kClassA});
    ASSERT_TRUE(e.Begin());
    EXPECT_EQ(Walk(e), (Paths{L"a1", L"a2"}));
}

TEST_F(EnumeratorTest, HardwareIdListIsPassedOrNull)
{
    fake::Interface none = Itf(L"none");
    none.hardwareId.reset();
    fake::Interface empty = Itf(L"empty");
    empty.hardwareId = std::vector<BYTE>{};
    fake::Interface unterminated = Itf(L"unterminated");
    unterminated.hardwareId = fake::MultiSz({L"USB\\ONE", L"USB\\TWO"}, false);
    system.classes = {{kClassA, {Itf(L"a1"), none, empty, unterminated}}};
    TestEnumerator e({kClassA});
    ASSERT_TRUE(e.Begin());

    std::vector<std::wstring> ids;
    while (std::unique_ptr<C_LMUsbDeviceInfo> info{e.Next()}) ids.push_back(info->GetHardwareId());
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_EQ(ids[0], L"HWID\\a1");
    EXPECT_EQ(ids[1], L"");
    EXPECT_EQ(ids[2], L"");
    EXPECT_EQ(ids[3], L"USB\\ONE");
    // Missing and empty properties reach CreateDeviceInfo as null; the unterminated list is still
    // passed on, and its first text comes back whole.
    EXPECT_EQ(e.hardwareIdGiven, (std::vector<bool>{true, false, false, true}));
}

TEST_F(EnumeratorTest, UnterminatedLastTextEndsWithinTheList)
{
    fake::Interface single = Itf(L"single");
    // A single text with no zero at all: reading must stop at the end of the list, giving the
    // whole text and nothing beyond it.
    single.hardwareId = fake::MultiSz({L"USB\\ONLY"}, false);
    system.classes = {{kClassA, {single}}};
    TestEnumerator e({kClassA});
    ASSERT_TRUE(e.Begin());
    std::unique_ptr<C_LMUsbDeviceInfo> info{e.Next()};
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->GetHardwareId(), L"USB\\ONLY");
}

TEST_F(EnumeratorTest, BeginFailsWhenClassZeroIsMissingOrCannotBeListed)
{
    // With no class 0, Begin fails, and Next afterwards gives nothing.
    TestEnumerator noClass({});
    EXPECT_FALSE(noClass.Begin());
    EXPECT_EQ(noClass.Next(), nullptr);

    // The third field, false, makes the class unlistable, so the system call that opens its list
    // fails.
    system.classes = {{kClassA, {Itf(L"a1")}, false}};
    TestEnumerator unlistable({kClassA});
    EXPECT_FALSE(unlistable.Begin());
    EXPECT_EQ(unlistable.Next(), nullptr);
}

TEST_F(EnumeratorTest, UnlistableLaterClassEndsTheWalk)
{
    system.classes = {{kClassA, {Itf(L"a1")}}, {kClassB, {Itf(L"b1")}, false}};
    // The list for B cannot be opened, so the walk ends there, and the third entry, A again, is
    // never reached.
    TestEnumerator e({kClassA, kClassB, kClassA});
    ASSERT_TRUE(e.Begin());
    EXPECT_EQ(Walk(e), (Paths{L"a1"}));
}

TEST_F(EnumeratorTest, ClassThatFailsEveryPositionDoesNotHoldTheWalk)
{
    // alwaysFail makes every position of A fail with an error other than the end of the list; the
    // walk must still move on to B.
    system.classes = {{kClassA, {}, true, true}, {kClassB, {Itf(L"b1")}}};
    TestEnumerator e({kClassA, kClassB});
    ASSERT_TRUE(e.Begin());
    EXPECT_EQ(Walk(e), (Paths{L"b1"}));
}

TEST_F(EnumeratorTest, BeginAgainRestartsAfterClosingTheOldList)
{
    system.classes = {{kClassA, {Itf(L"a1"), Itf(L"a2")}}, {kClassB, {Itf(L"b1")}}};
    TestEnumerator e({kClassA, kClassB});
    ASSERT_TRUE(e.Begin());
    std::unique_ptr<C_LMUsbDeviceInfo> first{e.Next()};
    std::unique_ptr<C_LMUsbDeviceInfo> second{e.Next()};
    std::unique_ptr<C_LMUsbDeviceInfo> third{e.Next()};
    EXPECT_STREQ(third->GetDevicePath(), L"b1");
    // The B list is still open here; after Begin only one list is open, so the old one was closed
    // before the new one was opened.
    ASSERT_TRUE(e.Begin());
    EXPECT_EQ(system.openLists, 1);
    EXPECT_EQ(Walk(e), (Paths{L"a1", L"a2", L"b1"}));
}

TEST_F(EnumeratorTest, DestroyingMidWalkClosesTheList)
{
    system.classes = {{kClassA, {Itf(L"a1"), Itf(L"a2")}}};
    {
        TestEnumerator e({kClassA});
        ASSERT_TRUE(e.Begin());
        std::unique_ptr<C_LMUsbDeviceInfo> first{e.Next()};
        EXPECT_EQ(system.openLists, 1);
    }
    // Leaving the scope with a list open must close it in the destructor.
    EXPECT_EQ(system.openLists, 0);
}

TEST_F(EnumeratorTest, EndClosesAndAlwaysSucceeds)
{
    system.classes = {{kClassA, {Itf(L"a1")}}};
    TestEnumerator e({kClassA});
    // End before any Begin still answers TRUE, and a second End destroys nothing more, since only
    // one list was ever destroyed.
    EXPECT_TRUE(e.End());
    ASSERT_TRUE(e.Begin());
    EXPECT_TRUE(e.End());
    EXPECT_TRUE(e.End());
    EXPECT_EQ(system.openLists, 0);
    EXPECT_EQ(system.destroyedLists, 1);
}

}  // namespace
