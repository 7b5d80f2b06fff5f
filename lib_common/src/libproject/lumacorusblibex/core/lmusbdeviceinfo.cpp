/*
 * Implements the device information record, a copyable value holding vendor and product ids,
 * fixed-size wide-text fields for the serial number, device path, hardware id and names, and four
 * integer parameters. Every text setter and the copy routine go through CopyField, which takes
 * each field's capacity from its own array length, so a field's limit always follows its
 * declaration. Copy construction and assignment share CopyFrom, and the record holds no pointers,
 * so copying goes member by member. The HID enumerator fills a new record through the setters, and
 * each device object keeps its own copy.
 */
#include "core/lmusbdeviceinfo.h"

#include "fixedstring.h"

namespace {

// N is deduced from the destination array, e.g. 512 for the hardware id and 32 for the names, so a
// caller cannot pass a wrong capacity.
template <size_t N>
void CopyField(wchar_t (&tszField)[N], const wchar_t* pszText)
{
    CopyFixedString(tszField, pszText, N);
}

}  // namespace

// A vendor or product id of 0xFFFF means unknown; the HID enumerator writes the same value when it
// cannot read a device's attributes. The parameter kind starts at 1 and the other parameters at 0.
C_LMUsbDeviceInfo::C_LMUsbDeviceInfo()
    : m_wVendorId(0xFFFF),
      m_wProductId(0xFFFF),
      m_tszSerialNumber{},
      m_tszDevicePath{},
      m_tszHardwareId{},
      m_tszVendorName{},
      m_tszProductName{},
      m_i32ParamKind(1),
      m_i32KeySet(0),
      m_i32AuthMethod(0),
      m_i32ParamValue(0)
{
}

// Delegating to the default constructor first gives every field a defined value before CopyFrom
// overwrites it.
C_LMUsbDeviceInfo::C_LMUsbDeviceInfo(const C_LMUsbDeviceInfo& other) : C_LMUsbDeviceInfo()
{
    CopyFrom(other);
}

C_LMUsbDeviceInfo& C_LMUsbDeviceInfo::operator=(const C_LMUsbDeviceInfo& other)
{
    // Assigning a record to itself skips the copy.
    if (this != &other) CopyFrom(other);
    return *this;
}

C_LMUsbDeviceInfo::~C_LMUsbDeviceInfo() {}

// Copies every field; a field added to the class must also be added here, or copies will keep the
// default value.
void C_LMUsbDeviceInfo::CopyFrom(const C_LMUsbDeviceInfo& other)
{
    CopyField(m_tszDevicePath, other.m_tszDevicePath);
    CopyField(m_tszSerialNumber, other.m_tszSerialNumber);
    m_wVendorId = other.m_wVendorId;
    m_wProductId = other.m_wProductId;
    CopyField(m_tszHardwareId, other.m_tszHardwareId);
    CopyField(m_tszVendorName, other.m_tszVendorName);
    CopyField(m_tszProductName, other.m_tszProductName);
    m_i32ParamKind = other.m_i32ParamKind;
    m_i32KeySet = other.m_i32KeySet;
    m_i32AuthMethod = other.m_i32AuthMethod;
    m_i32ParamValue = other.m_i32ParamValue;
}

const wchar_t* C_LMUsbDeviceInfo::GetSerialNumber() { return m_tszSerialNumber; }
uint16_t C_LMUsbDeviceInfo::GetVendorId() { return m_wVendorId; }
uint16_t C_LMUsbDeviceInfo::GetProductId() { return m_wProductId; }
const wchar_t* C_LMUsbDeviceInfo::GetVendorName() { return m_tszVendorName; }
const wchar_t* C_LMUsbDeviceInfo::GetProductName() { return m_tszProductName; }
void C_LMUsbDeviceInfo::SetParamKind(int32_t i32Value) { m_i32ParamKind = i32Value; }
int32_t C_LMUsbDeviceInfo::GetParamKind() { return m_i32ParamKind; }
void C_LMUsbDeviceInfo::SetKeySet(int32_t i32Value) { m_i32KeySet = i32Value; }
int32_t C_LMUsbDeviceInfo::GetKeySet() { return m_i32KeySet; }
void C_LMUsbDeviceInfo::SetAuthMethod(int32_t i32Value) { m_i32AuthMethod = i32Value; }
int32_t C_LMUsbDeviceInfo::GetAuthMethod() { return m_i32AuthMethod; }
void C_LMUsbDeviceInfo::SetParamValue(int32_t i32Value) { m_i32ParamValue = i32Value; }
int32_t C_LMUsbDeviceInfo::GetParamValue() { return m_i32ParamValue; }

void C_LMUsbDeviceInfo::SetVendorId(uint16_t wValue) { m_wVendorId = wValue; }
void C_LMUsbDeviceInfo::SetProductId(uint16_t wValue) { m_wProductId = wValue; }
void C_LMUsbDeviceInfo::SetSerialNumber(const wchar_t* pszText) { CopyField(m_tszSerialNumber, pszText); }
void C_LMUsbDeviceInfo::SetDevicePath(const wchar_t* pszText) { CopyField(m_tszDevicePath, pszText); }
const wchar_t* C_LMUsbDeviceInfo::GetDevicePath() { return m_tszDevicePath; }

// A list's texts are separated by terminators, so copying up to the first
// terminator keeps just the first one.
void C_LMUsbDeviceInfo::SetHardwareId(const wchar_t* pszText) { CopyField(m_tszHardwareId, pszText); }

const wchar_t* C_LMUsbDeviceInfo::GetHardwareId() { return m_tszHardwareId; }
void C_LMUsbDeviceInfo::SetVendorName(const wchar_t* pszText) { CopyField(m_tszVendorName, pszText); }
void C_LMUsbDeviceInfo::SetProductName(const wchar_t* pszText) { CopyField(m_tszProductName, pszText); }
