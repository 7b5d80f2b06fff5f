// T_LMUsbDevice: the part every device kind shares, instantiated once per
// kind interface.
#pragma once

#include <type_traits>

#include "core/lmusbdevice.h"
#include "hid/lmhiddevice_i.h"
#include "massstorage/lmmassstoragedevice_i.h"
#include "stddisk/lmstddiskrwdevice_i.h"

// Shares the reference counting, interface lookup and stored record across every kind interface I.
// The count starts at 1, so the creator holds the first reference, and the record is copied in.
template <class I>
class T_LMUsbDevice : public I, public I_LMUsbDeviceInternal {
public:
    explicit T_LMUsbDevice(const C_LMUsbDeviceInfo& info) : m_nRefCount(1), m_DeviceInfo(info) {}

    int AddRef() override { return ++m_nRefCount; }

    // Deletes the object when the count reaches zero, so a device must be allocated with new, and
    // no pointer to it may be used after the last Release.
    int Release() override
    {
        int nCount = --m_nRefCount;
        if (nCount == 0) delete this;
        return nCount;
    }

    // Returns 0 on success and E_FAIL for a null out-pointer, an unknown id, or a kind this object
    // does not implement. No reference is added for the pointer handed out.
    int32_t QueryInterface(int nIid, void** ppiInterface) override
    {
        if (ppiInterface == nullptr) return E_FAIL;
        switch (nIid) {
        // The cast goes through I, so the pointer names the I_LMUsbDevice base that the kind
        // interface derives from.
        case LMIID_USB_DEVICE:
            *ppiInterface = static_cast<I_LMUsbDevice*>(static_cast<I*>(this));
            return 0;
        case LMIID_USB_DEVICE_INTERNAL:
            *ppiInterface = static_cast<I_LMUsbDeviceInternal*>(this);
            return 0;
        case LMIID_MASS_STORAGE_DEVICE:
            return Convert<I_LMMassStorageDevice>(ppiInterface);
        case LMIID_HID_DEVICE:
            return Convert<I_LMHidDeviceEx>(ppiInterface);
        case LMIID_STD_DISK_RW_DEVICE:
            return Convert<I_LMStdDiskRWDevice>(ppiInterface);
        default:
            return E_FAIL;
        }
    }

    I_LMUsbDeviceInfo* GetDeviceInfo() override { return &m_DeviceInfo; }

    virtual ~T_LMUsbDevice() {}

    I_LMUsbDevice* GetUsbDevice() override { return static_cast<I*>(this); }
    // Forwards to the kind's own Open.
    LMUSB_RESULT OpenShared() override { return static_cast<I*>(this)->Open(); }

protected:
    int m_nRefCount;
    C_LMUsbDeviceInfo m_DeviceInfo;

private:
    // When K is I, a static cast is enough. Otherwise dynamic_cast decides at run time whether the
    // object also implements K; asking a HID device for the mass-storage interface gives null, and
    // the answer is E_FAIL.
    template <class K>
    int32_t Convert(void** ppiInterface)
    {
        K* piKind = nullptr;
        if constexpr (std::is_same_v<K, I>)
            piKind = static_cast<I*>(this);
        else
            piKind = dynamic_cast<K*>(static_cast<I*>(this));
        if (piKind == nullptr) return E_FAIL;
        *ppiInterface = piKind;
        return 0;
    }
};
