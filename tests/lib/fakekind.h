// A device kind made for the tests: devices, an enumerator, an authorizer and
// an agent whose behaviour a test sets through one World.
#pragma once

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/lmusbdeviceagent.h"
#include "core/lmusbdevicetemplate.h"

namespace fakekind {

// One device that an enumeration finds, matched by serial number, with the result that its
// device's Open will give.
struct Candidate {
    std::wstring serial;
    LMUSB_RESULT openResult = LMUSB_OK;
    bool cannotMake = false;  // the kind's CreateDevice answers null
};

// State a test sets before running the agent and reads afterwards; every fake holds a reference to
// it, so it must outlive them.
struct World {
    // What the next enumeration finds, in order.
    std::vector<Candidate> candidates;
    // Serial numbers the authorizer accepts.
    std::set<std::wstring> authorized;
    // These three flags make the agent answer null for the enumerator or the authorizer, or make
    // Begin fail.
    bool noEnumerator = false;
    bool noAuthorizer = false;
    bool beginFails = false;

    // Serial numbers of destroyed devices, in the order they were destroyed.
    std::vector<std::wstring> destroyed;
    // The product-mode flag that each authorization received.
    std::vector<BOOL> modesSeen;
    int enumeratorsDeleted = 0;
    int authorizersDeleted = 0;
    int devicesMade = 0;
    // Called from inside each authorization, under the agent lock.
    std::function<void()> duringAuthorize;
};

// Only the core's part matters; the HID operations answer failures.
class Device : public T_LMUsbDevice<I_LMHidDeviceEx> {
public:
    // Copies the record into the template and keeps the result that Open will return.
    Device(const C_LMUsbDeviceInfo& info, World& world, LMUSB_RESULT openResult)
        : T_LMUsbDevice<I_LMHidDeviceEx>(info), world_(world), openResult_(openResult)
    {
    }
    // Logs the serial from the device's own copy of the record, so tests can see which device the
    // last Release destroyed.
    ~Device() override { world_.destroyed.push_back(m_DeviceInfo.GetSerialNumber()); }

    LMUSB_RESULT Open() override
    {
        // A failing result leaves the device closed.
        if (openResult_ != LMUSB_OK) return openResult_;
        open_ = TRUE;
        return LMUSB_OK;
    }
    LMUSB_RESULT Close() override
    {
        open_ = FALSE;
        return LMUSB_OK;
    }
    BOOL IsOpen() override { return open_; }

    void SetFeatureReportMode(int32_t) override {}
    LMUSB_RESULT StartReading() override { return LMUSB_DEV_ERR_NOT_OPEN; }
    LMUSB_RESULT StopReading() override { return LMUSB_DEV_ERR_NOT_OPEN; }
    const BYTE* GetLatestInputReport() override { return nullptr; }
    int32_t GetLatestInputReportLength() override { return 0; }
    LMUSB_RESULT WriteReport(BYTE, const BYTE*, uint16_t) override { return LMUSB_DEV_ERR_NOT_OPEN; }
    LMUSB_RESULT ReadReport(BYTE, BYTE*, uint16_t) override { return LMUSB_DEV_ERR_NOT_OPEN; }

    // Exposes the template's counter, so tests can check that lookups leave it unchanged.
    int RefCount() const { return m_nRefCount; }
    void SetOpenResult(LMUSB_RESULT result) { openResult_ = result; }

private:
    World& world_;
    LMUSB_RESULT openResult_;
    BOOL open_ = FALSE;
};

// Converts through I_LMHidDeviceEx, the interface Device is built on, back to the Device; only
// valid for pointers that came from a Device.
inline Device* AsDevice(I_LMUsbDevice* piDevice)
{
    return static_cast<Device*>(static_cast<I_LMHidDeviceEx*>(piDevice));
}

class Enumerator : public C_LMUsbDeviceEnumerator {
public:
    Enumerator(tagLMUsbDeviceParam* psParam, World& world) : C_LMUsbDeviceEnumerator(psParam), world_(world) {}
    ~Enumerator() override { ++world_.enumeratorsDeleted; }

    BOOL Begin() override
    {
        // Each Begin restarts from the first candidate; beginFails makes it report failure.
        next_ = 0;
        return !world_.beginFails;
    }
    C_LMUsbDeviceInfo* Next() override
    {
        // Records carry only the serial, taken from the candidates in order; the caller owns each
        // one.
        if (next_ >= world_.candidates.size()) return nullptr;
        auto* pInfo = new C_LMUsbDeviceInfo();
        pInfo->SetSerialNumber(world_.candidates[next_++].serial.c_str());
        return pInfo;
    }
    BOOL End() override { return TRUE; }
    // Answers null and FALSE, since Next never calls these.
    C_LMUsbDeviceInfo* CreateDeviceInfo(PSP_DEVICE_INTERFACE_DETAIL_DATA_W, const wchar_t*) override
    {
        return nullptr;
    }
    BOOL GetClassGuid(int, GUID*) override { return FALSE; }

private:
    World& world_;
    size_t next_ = 0;
};

class Authorizer : public C_LMUsbDeviceAuthorize {
public:
    explicit Authorizer(World& world) : world_(world) {}
    ~Authorizer() override { ++world_.authorizersDeleted; }

    // Logs the mode, runs the test's hook, then accepts only serials listed in authorized.
    BOOL Authorize(I_LMUsbDevice* piDevice, BOOL bProductMode) override
    {
        world_.modesSeen.push_back(bProductMode);
        if (world_.duringAuthorize) world_.duringAuthorize();
        return world_.authorized.count(piDevice->GetDeviceInfo()->GetSerialNumber()) ? TRUE : FALSE;
    }

private:
    World& world_;
};

class Agent : public C_LMUsbDeviceAgent {
public:
    explicit Agent(World& world) : world_(world) {}

    LMUSB_RESULT AuthorizeDevice(int) override { return LMUSB_ERR_NOT_AUTHORIZED; }

    C_LMUsbDeviceEnumerator* CreateEnumerator(tagLMUsbDeviceParam* psParam) override
    {
        return world_.noEnumerator ? nullptr : new Enumerator(psParam, world_);
    }
    C_LMUsbDeviceAuthorize* CreateAuthorizer(tagLMUsbDeviceParam*) override
    {
        return world_.noAuthorizer ? nullptr : new Authorizer(world_);
    }
    I_LMUsbDeviceInternal* CreateDevice(C_LMUsbDeviceInfo* pInfo) override
    {
        // Finds the candidate with the record's serial: cannotMake answers null and counts no
        // device, and an unknown serial gets a device that opens. With duplicate serials, the last
        // match sets the result unless an earlier one is marked cannotMake.
        LMUSB_RESULT openResult = LMUSB_OK;
        for (const Candidate& c : world_.candidates) {
            if (c.serial != pInfo->GetSerialNumber()) continue;
            if (c.cannotMake) return nullptr;
            openResult = c.openResult;
        }
        ++world_.devicesMade;
        return new Device(*pInfo, world_, openResult);
    }

    // Exposes the agent's product-mode flag to tests.
    BOOL ProductMode() const { return m_bProductMode; }

private:
    World& world_;
};

}  // namespace fakekind
