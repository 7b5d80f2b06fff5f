/*
 * Checks C_LMUsbDeviceInfo as a plain value record: its defaults, how each text setter cuts
 * over-long input to its field size less one, that the hardware id keeps only the first text of a
 * zero-separated list, and that copy construction and assignment carry every field into separate
 * storage. Filled sets all eleven fields to values that differ from the defaults. ExpectSame
 * compares the same eleven fields, so a field missed by either helper would go unchecked in the
 * copy test.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/lmusbdeviceinfo.h"
#include "fakesystem.h"

namespace {

TEST(DeviceInfo, DefaultsAreNoIdsEmptyTextsAndKindOne)
{
    C_LMUsbDeviceInfo info;
    // Both ids start at 0xFFFF rather than zero, while the numeric parameters below start at 0,
    // except the kind, which starts at 1.
    EXPECT_EQ(info.GetVendorId(), 0xFFFF);
    EXPECT_EQ(info.GetProductId(), 0xFFFF);
    // Every text getter must give a non-null empty string on a fresh record, so the string
    // comparison below is meaningful.
    for (const wchar_t* text : {info.GetSerialNumber(), info.GetVendorName(), info.GetProductName(),
                                info.GetDevicePath(), info.GetHardwareId()}) {
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, L"");
    }
    EXPECT_EQ(info.GetParamKind(), 1);
    EXPECT_EQ(info.GetKeySet(), 0);
    EXPECT_EQ(info.GetAuthMethod(), 0);
    EXPECT_EQ(info.GetParamValue(), 0);
}

// One text field under test: its setter and getter as member pointers, and its buffer size in wide
// characters with the terminator counted.
struct FieldCase {
    const char* name;
    void (C_LMUsbDeviceInfo::*set)(const wchar_t*);
    const wchar_t* (C_LMUsbDeviceInfo::*get)();
    size_t capacity;
};

TEST(DeviceInfo, LongTextsAreCutToTheirFieldLessOne)
{
    const FieldCase fields[] = {
        {"serial", &C_LMUsbDeviceInfo::SetSerialNumber, &C_LMUsbDeviceInfo::GetSerialNumber, 256},
        {"path", &C_LMUsbDeviceInfo::SetDevicePath, &C_LMUsbDeviceInfo::GetDevicePath, 256},
        {"hardware id", &C_LMUsbDeviceInfo::SetHardwareId, &C_LMUsbDeviceInfo::GetHardwareId, 512},
        {"vendor", &C_LMUsbDeviceInfo::SetVendorName, &C_LMUsbDeviceInfo::GetVendorName, 32},
        {"product", &C_LMUsbDeviceInfo::SetProductName, &C_LMUsbDeviceInfo::GetProductName, 32},
    };
    for (const FieldCase& f : fields) {
        C_LMUsbDeviceInfo info;
        // For example, for the 32-character vendor field, 31 characters fill it exactly and must
        // come back whole.
        std::wstring fits(f.capacity - 1, L'f');
        (info.*f.set)(fits.c_str());
        EXPECT_EQ((info.*f.get)(), fits) << f.name;

        // capacity + 44 characters (76 for vendor) must come back as the first capacity - 1 (31),
        // so the setter truncates rather than rejecting the input or writing past the field.
        std::wstring tooLong(f.capacity + 44, L'x');
        (info.*f.set)(tooLong.c_str());
        EXPECT_EQ((info.*f.get)(), tooLong.substr(0, f.capacity - 1)) << f.name;
        // Neighbouring fields are untouched by the cut.
        EXPECT_EQ(info.GetParamKind(), 1) << f.name;
    }
}

TEST(DeviceInfo, HardwareIdKeepsOnlyTheFirstTextOfAList)
{
    // Each text ends in a zero and the list ends in one more; read as a C string, the buffer stops
    // at the first zero, so only the first id is stored.
    std::vector<BYTE> bytes = fake::MultiSz({L"USBSTOR\\DiskLUMACOR_PEN", L"USBSTOR\\Disk"});
    C_LMUsbDeviceInfo info;
    info.SetHardwareId(reinterpret_cast<const wchar_t*>(bytes.data()));
    EXPECT_STREQ(info.GetHardwareId(), L"USBSTOR\\DiskLUMACOR_PEN");
}

// Every field gets a value unlike its default, so a field that copying leaves out shows up in
// ExpectSame.
C_LMUsbDeviceInfo Filled()
{
    C_LMUsbDeviceInfo info;
    info.SetDevicePath(L"\\\\?\\usbstor#disk&ven_x&prod_y&rev_1.00#0123456789abcdef#{guid}");
    info.SetSerialNumber(L"0123456789abcdef");
    info.SetVendorId(0x1D6B);
    info.SetProductId(0x0104);
    info.SetHardwareId(L"USBSTOR\\DiskX_______Y");
    info.SetVendorName(L"VID_X");
    info.SetProductName(L"PID_Y");
    info.SetParamKind(2);
    info.SetKeySet(3);
    info.SetAuthMethod(4);
    info.SetParamValue(5);
    return info;
}

void ExpectSame(C_LMUsbDeviceInfo& a, C_LMUsbDeviceInfo& b)
{
    EXPECT_STREQ(a.GetDevicePath(), b.GetDevicePath());
    EXPECT_STREQ(a.GetSerialNumber(), b.GetSerialNumber());
    EXPECT_EQ(a.GetVendorId(), b.GetVendorId());
    EXPECT_EQ(a.GetProductId(), b.GetProductId());
    EXPECT_STREQ(a.GetHardwareId(), b.GetHardwareId());
    EXPECT_STREQ(a.GetVendorName(), b.GetVendorName());
    EXPECT_STREQ(a.GetProductName(), b.GetProductName());
    EXPECT_EQ(a.GetParamKind(), b.GetParamKind());
    EXPECT_EQ(a.GetKeySet(), b.GetKeySet());
    EXPECT_EQ(a.GetAuthMethod(), b.GetAuthMethod());
    EXPECT_EQ(a.GetParamValue(), b.GetParamValue());
}

TEST(DeviceInfo, CopiesCarryEveryFieldAndAreIndependent)
{
    C_LMUsbDeviceInfo source = Filled();
    C_LMUsbDeviceInfo copied(source);
    C_LMUsbDeviceInfo assigned;
    assigned = source;
    ExpectSame(copied, source);
    ExpectSame(assigned, source);
    // Different pointers show that the copy has its own text storage rather than sharing the
    // source's buffers.
    EXPECT_NE(copied.GetSerialNumber(), source.GetSerialNumber());

    // Changing the copy must leave the source exactly as Filled set it.
    copied.SetSerialNumber(L"changed");
    copied.SetParamValue(99);
    EXPECT_STREQ(source.GetSerialNumber(), L"0123456789abcdef");
    EXPECT_EQ(source.GetParamValue(), 5);

    // Self-assignment through a reference must keep every field, for example by not clearing a
    // text before copying it onto itself.
    C_LMUsbDeviceInfo& self = assigned;
    assigned = self;
    ExpectSame(assigned, source);
}

}  // namespace
