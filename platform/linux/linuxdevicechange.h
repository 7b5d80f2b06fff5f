// Volume arrival and removal broadcasts on the Linux machine.
//
// A volume here is a USB storage unit (disk or CD-ROM interface) that holds
// a medium, one per unit whatever its partitions: a unit arrives when it
// appears with a medium or a medium is put in (then with DBTF_MEDIA), and is
// removed when it goes or its medium goes. Partitions only trigger a fresh
// look; they never make broadcasts of their own, so unplugging a unit gives
// exactly one removal.
//
// Drive letters: D to Z. A unit that comes back gets the letter it had
// before (for the life of the process) when that letter is free; a new unit
// gets the lowest free letter that no absent unit is remembered with, else
// the lowest free one; with all taken the unit mask is 0.
//
// Where the changes come from: a udev monitor on the "block" subsystem,
// read without blocking in PollDeviceChange; the udev daemon's events when
// it runs, else the kernel's own; every 10 seconds the list is read again in
// case the socket dropped events. When no monitor can be opened (or
// DORV_DEVICE_POLL=1 asks for it), the unit list is read again once a second
// and compared with the last one.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "sys.h"

struct udev;
struct udev_monitor;

namespace linuxsys {

// One storage unit as a look at the machine finds it.
struct BlockUnit {
    std::string sysName;   // the kernel's name of the whole disk
    std::string identity;  // stable across plug-ins: the interface path
    bool hasMedia = false;
    bool isCdRom = false;
};

// Turns successive views of the units into broadcasts. Pure bookkeeping.
class VolumeTracker {
public:
    // The first view only sets the scene: units present at start-up are not
    // announced, but they do take their letters.
    std::vector<sys::DeviceChange> Update(const std::vector<BlockUnit>& now);
    // Letter index (0 = A) a unit holds now, -1 for none.
    int LetterOf(const std::string& sysName) const;
    // Bits of the letters held now (bit 0 = A).
    DWORD LetterMask() const;
    // DRIVE_REMOVABLE or DRIVE_CDROM for a held letter, DRIVE_NO_ROOT_DIR otherwise.
    UINT DriveTypeOf(int letter) const;

private:
    struct Held {
        std::string identity;
        bool hasMedia = false;
        int letter = -1;
        bool isCdRom = false;
    };
    int ChooseLetter(const std::string& identity) const;

    bool m_started = false;
    std::map<std::string, Held> m_units;          // by sysName
    std::map<std::string, int> m_rememberedLetters;  // by identity
};

// A ready-made broadcast record.
sys::DeviceChange VolumeBroadcast(UINT eventType, DWORD unitMask, WORD flags);

class VolumeWatcher {
public:
    enum class Source { UdevMonitor, KernelMonitor, Polling };
    using Scanner = std::function<std::vector<BlockUnit>()>;

    // `allowMonitor` false goes straight to polling, at `pollPeriod`.
    VolumeWatcher(Scanner scan, bool allowMonitor,
                  std::chrono::milliseconds pollPeriod = std::chrono::milliseconds(1000));
    ~VolumeWatcher();
    VolumeWatcher(const VolumeWatcher&) = delete;
    VolumeWatcher& operator=(const VolumeWatcher&) = delete;

    bool Poll(sys::DeviceChange& out);
    Source Where() const { return m_source; }
    // The tracker after a look at the machine when one is due; the changes
    // that look finds stay queued for Poll.
    const VolumeTracker& Current();

    // The USB storage units attached now.
    static std::vector<BlockUnit> ScanUsbUnits();

private:
    void Refresh(const std::vector<std::string>& gone);

    Scanner m_scan;
    Source m_source = Source::Polling;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    VolumeTracker m_tracker;
    std::deque<sys::DeviceChange> m_pending;
    std::chrono::milliseconds m_pollPeriod;
    std::chrono::steady_clock::time_point m_lastScan;
};

}  // namespace linuxsys
