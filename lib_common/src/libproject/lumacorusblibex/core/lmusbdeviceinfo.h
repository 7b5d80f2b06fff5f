// Device information record: the fixed-size description of one found device.
#pragma once

#include <cstdint>

// The view of a record that device objects hand out through GetDeviceInfo: ids, serial number and
// names can only be read, while the four integer parameters can be read and set.
class I_LMUsbDeviceInfo {
public:
    virtual const wchar_t* GetSerialNumber() = 0;
    virtual uint16_t GetVendorId() = 0;
    virtual uint16_t GetProductId() = 0;
    virtual const wchar_t* GetVendorName() = 0;
    virtual const wchar_t* GetProductName() = 0;
    virtual void SetParamKind(int32_t i32Value) = 0;
    virtual int32_t GetParamKind() = 0;
    virtual void SetKeySet(int32_t i32Value) = 0;
    virtual int32_t GetKeySet() = 0;
    virtual void SetAuthMethod(int32_t i32Value) = 0;
    virtual int32_t GetAuthMethod() = 0;
    virtual void SetParamValue(int32_t i32Value) = 0;
    virtual int32_t GetParamValue() = 0;
};

// The concrete record. Setting ids, path and hardware id is only possible through this class, not
// the interface.
class C_LMUsbDeviceInfo : public I_LMUsbDeviceInfo {
public:
    C_LMUsbDeviceInfo();
    C_LMUsbDeviceInfo(const C_LMUsbDeviceInfo& other);
    C_LMUsbDeviceInfo& operator=(const C_LMUsbDeviceInfo& other);

    const wchar_t* GetSerialNumber() override;
    uint16_t GetVendorId() override;
    uint16_t GetProductId() override;
    const wchar_t* GetVendorName() override;
    const wchar_t* GetProductName() override;
    void SetParamKind(int32_t i32Value) override;
    int32_t GetParamKind() override;
    void SetKeySet(int32_t i32Value) override;
    int32_t GetKeySet() override;
    void SetAuthMethod(int32_t i32Value) override;
    int32_t GetAuthMethod() override;
    void SetParamValue(int32_t i32Value) override;
    int32_t GetParamValue() override;
    virtual ~C_LMUsbDeviceInfo();

    void SetVendorId(uint16_t wValue);
    void SetProductId(uint16_t wValue);
    void SetSerialNumber(const wchar_t* pszText);
    void SetDevicePath(const wchar_t* pszText);
    const wchar_t* GetDevicePath();
    // A terminated text, or a list of terminated texts; only the first is kept.
    void SetHardwareId(const wchar_t* pszText);
    const wchar_t* GetHardwareId();
    void SetVendorName(const wchar_t* pszText);
    void SetProductName(const wchar_t* pszText);

private:
    // Shared by the copy constructor and assignment.
    void CopyFrom(const C_LMUsbDeviceInfo& other);

    // 0xFFFF when unknown.
    uint16_t m_wVendorId;
    uint16_t m_wProductId;
    // Capacities in wide characters; CopyField takes each one from these array lengths, so
    // resizing a field here changes how much of a text it keeps.
    wchar_t m_tszSerialNumber[256];
    wchar_t m_tszDevicePath[256];
    wchar_t m_tszHardwareId[512];
    wchar_t m_tszVendorName[32];
    wchar_t m_tszProductName[32];
    // The default constructor sets this to 1 and the other three parameters to 0.
    int32_t m_i32ParamKind;
    int32_t m_i32KeySet;
    int32_t m_i32AuthMethod;
    int32_t m_i32ParamValue;
};
