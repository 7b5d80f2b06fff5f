// What the program asks of a machine beyond the Windows calls of
// sys::Backend: the device broadcasts and notices for the message loop, one
// unit only (--device), the names people know units by, the clock's
// synchronization and the machine's name. Each machine (linux, windows,
// simulated) is a Backend and a MachineHooks.
#pragma once

#include <string>

#include "windefs.h"

namespace sys {

// A device-change broadcast waiting to be delivered as WM_DEVICECHANGE.
// `data` holds the DEV_BROADCAST_* record (empty for events without data).
struct DeviceChange {
    UINT nEventType = 0;
    alignas(8) unsigned char data[512] = {};
    DWORD dataSize = 0;  // 0: the message carries no data pointer
};

// A problem with a device that its user can mend (no access to its node, a
// driver missing), in words that name the node, the error and the fix. The
// machine says each once per plug-in of the unit; `hardwareId` is the unit's
// first hardware id, so that the layer that knows which unit it looks for
// can choose what to show.
struct DeviceNotice {
    std::wstring hardwareId;
    std::wstring text;
};

// Whether the system says its clock is kept in step with a time source.
// Unknown where the system does not tell at all; Unanswered where it could
// tell but refused the question this time.
enum class ClockSync { Unknown, Synchronized, Unsynchronized, Unanswered };
struct ClockReport {
    ClockSync state = ClockSync::Unknown;
    // The estimated and the maximum error the system gives its clock, in
    // microseconds; -1 where it does not say.
    long long estErrorUs = -1, maxErrorUs = -1;
    std::wstring why;  // Unanswered: the call and its error
};

// The base answers as a machine with nothing to tell, so that a machine
// overrides only what it offers.
class MachineHooks {
public:
    virtual ~MachineHooks();

    // The next pending volume or interface broadcast for the program's
    // window, if any. Never blocks.
    virtual bool PollDeviceChange(DeviceChange& out);
    // A descriptor that becomes readable when a broadcast may be waiting, so
    // the message loop can sleep on it; -1 when the machine has none and the
    // loop must look now and then.
    virtual int DeviceChangeDescriptor();
    // The loop's wait on that descriptor ended, and it was readable or not
    // (true when unknown). Until a wait finds it readable, nothing can have
    // arrived, and the machine need not look.
    virtual void DeviceChangeWaited(bool readable);
    // False says the program looks at the devices once and ends, so no
    // monitor of their changes is worth opening; true (the default) keeps
    // them watched. Said before the first look.
    virtual void WatchDevices(bool watch);
    // The next device notice, if any. Never blocks.
    virtual bool TakeDeviceNotice(DeviceNotice& out);

    // From now on the machine shows only the storage unit whose node is
    // `node` (on Linux /dev/sgN or its whole-disk block node): no other unit
    // is listed, opened or announced. False, with `why` and nothing changed,
    // when `node` names no such unit or the machine cannot restrict itself.
    virtual bool RestrictToUnit(const std::wstring& node, std::wstring& why);
    // How people know the storage unit at this interface path (on Linux its
    // nodes, "/dev/sg2 (/dev/sdb)"); the path itself where the system has no
    // better name, or the unit is gone.
    virtual std::wstring UnitName(const std::wstring& interfacePath);

    virtual ClockReport QueryClock();

    // A short name for messages and --help ("linux", "windows", "simulated").
    virtual const char* Name() const;
};

// The hooks of the machine installed as the sys backend (sys::Current());
// the base's answers when that backend offers none (a test's fake).
MachineHooks& Hooks();

}  // namespace sys
