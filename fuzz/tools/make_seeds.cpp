// Writes the seed corpus of every fuzz target: small, typical inputs in
// each target's input layout (a camera's setting file, interface paths and
// hardware ids, a 50-byte INQUIRY answer, the first sectors of a FAT16
// camera volume, HID descriptors and reports, pass-through records).
//   make_seeds <corpus folder>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "windefs.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Seed {
public:
    Seed& U8(unsigned v)
    {
        m_bytes.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    Seed& U16(unsigned v) { return U8(v & 0xFF).U8(v >> 8); }
    Seed& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
    Seed& Raw(const Bytes& b)
    {
        m_bytes.insert(m_bytes.end(), b.begin(), b.end());
        return *this;
    }
    Seed& Raw(const std::string& s) { return Raw(Bytes(s.begin(), s.end())); }
    // A length byte, then the bytes.
    Seed& Sized(const Bytes& b) { return U8(static_cast<unsigned>(b.size())).Raw(b); }
    Seed& Sized(const std::string& s) { return Sized(Bytes(s.begin(), s.end())); }
    // A 16-bit unit count, then UTF-16 units.
    Seed& Wide(const std::wstring& s)
    {
        U16(static_cast<unsigned>(s.size()));
        for (wchar_t c : s) U16(static_cast<unsigned>(c));
        return *this;
    }
    const Bytes& bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

std::filesystem::path g_root;

void Write(const std::string& target, const std::string& name, const Bytes& bytes)
{
    const auto folder = g_root / target;
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                         static_cast<std::streamsize>(bytes.size()));
}

// ---- Setting files ----------------------------------------------------------

// The dictionary entry k of the setting-file target.
unsigned Name(unsigned k) { return 0x20 + (k + 9 - 0x20 % 9) % 9; }
enum { kAppConfig = 0, kShow = 3, kCycle = 4, kPid = 5, kVid = 6, kNull = 0x00 };

const std::string kIni =
    "[AppConfig]\r\nShow=1\r\nSendDateTimeCycle=1000\r\nPID=Video Camera\r\nVID=DORV\r\n\r\n[UsbLib]\r\n"
    "AccessCode=Lattice_Walnut_Mode7\r\n";

void SettingFiles()
{
    Write("profile", "typical_pid", Seed().U16(4095).U8(0).U8(Name(kAppConfig)).U8(Name(kPid)).U8(kNull).U32(0)
                                         .Raw(kIni).bytes());
    Write("profile", "section_list_short_buffer",
          Seed().U16(4).U8(0).U8(kNull).U8(kNull).U8(kNull).U32(0).Raw(kIni).bytes());
    Write("profile", "key_list", Seed().U16(11).U8(0).U8(Name(kAppConfig)).U8(kNull).U8(kNull).U32(0).Raw(kIni).bytes());
    std::string utf16 = "\xFF\xFE";
    for (char c : std::string("[appconfig]\rSendDateTimeCycle = 500abc\r'Show'=\"0\"\r")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    Write("profile", "utf16_cr_lines", Seed().U16(2).U8(0).U8(Name(kAppConfig)).U8(Name(kCycle)).U8(kNull).U32(1000)
                                           .Raw(utf16).bytes());
    Write("profile", "missing_file_default",
          Seed().U16(5).U8(0x0F).U8(Name(kAppConfig)).U8(Name(kVid)).U8(0x81).U8(4).Raw("DORV").U32(7).bytes());
    Write("profile", "odd_headers",
          Seed().U16(599).U8(0).U8(0x80).U8(12).Raw("App]Config]").U8(Name(kShow)).U8(kNull).U32(1)
              .Raw("[App]Config]]\nShow=2\n[unclosed\nShow=3\n;Show=4\n=5\nShow\n").bytes());
}

// ---- Interface lists ----------------------------------------------------------

const std::wstring kCameraPath =
    L"\\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#dv20100302000001&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
const std::wstring kCdRomPath =
    L"\\\\?\\usbstor#cdrom&ven_dorv&prod_video_camera&rev_1.00#dv20100302000001&1#{53f56308-b6bf-11d0-94f2-00a0c91efb8b}";
const std::wstring kHidPath = L"\\\\?\\hid#vid_1234&pid_5678#7&2f1e0a&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";

std::wstring IdList(const std::vector<std::wstring>& ids)
{
    std::wstring list;
    for (const auto& id : ids) {
        list += id;
        list.push_back(L'\0');
    }
    list.push_back(L'\0');
    return list;
}

void InterfaceLists()
{
    const std::wstring cameraIds = IdList({L"USBSTOR\\DiskDORV____Video_Camera____1.00", L"USBSTOR\\DiskDORV____",
                                           L"USBSTOR\\GenDisk", L"GenDisk"});
    Seed s;
    s.U8(0x02);  // two disk interfaces, no CD-ROM
    s.U8(0x00).Wide(kCameraPath).U8(0x00).Wide(cameraIds).U16(0x1A2B).U16(0x3C4D);
    s.U8(0x00).Wide(kHidPath).U8(0x40).Wide(IdList({L"HID\\VID_1234&PID_5678"})).U16(0x1234).U16(0x5678);
    Write("enumerator", "camera_and_hid", s.bytes());

    // Sizes that lie, lists without terminators, a failing position.
    Seed t;
    t.U8(0x09);  // one disk interface, two CD-ROM interfaces
    t.U8(0xC0).U16(12).Wide(kCameraPath).U8(0x0C).U16(10).Wide(L"USBSTOR\\DiskDORV").U16(0).U16(0);
    t.U8(0x03).Wide(L"").U8(0x00).Wide(L"").U16(0).U16(0);
    t.U8(0x00).Wide(kCdRomPath).U8(0x03).Wide(IdList({L"USBSTOR\\CdRomDORV____Video_Camera____1.00"})).U16(0).U16(0);
    Write("enumerator", "lying_sizes", t.bytes());

    Seed u;
    u.U8(0x01);
    u.U8(0x00).Wide(L"\\\\?\\usbstor#disk&ven_x&prod_y&rev_1#0123456789abcdefghij&0#").U8(0x00).Wide(L"").U16(0).U16(0);
    Write("enumerator", "long_serial_no_ids", u.bytes());
}

// ---- INQUIRY and pass-through answers -------------------------------------------

Bytes Inquiry(const std::string& vendor, const std::string& product, const std::string& id, size_t size = 50)
{
    Bytes b(size, 0);
    b[0] = 0x00;  // direct access
    b[1] = 0x80;  // removable
    b[2] = 0x02;
    b[3] = 0x02;
    b[4] = static_cast<uint8_t>(size - 5);
    auto field = [&](size_t at, const std::string& text, size_t width) {
        for (size_t i = 0; i < width && at + i < b.size(); ++i) b[at + i] = i < text.size() ? text[i] : ' ';
    };
    field(8, vendor, 8);
    field(16, product, 16);
    field(32, "1.00", 4);
    field(36, id, 8);
    return b;
}

void IdentityChecks()
{
    const std::wstring ids = L"DORV____Video_Camera____1.00";
    // mode: bit 0 internal mode, bits 1-2 method, bit 7 the device answers challenges as the camera does
    Write("massstorage", "camera_checksum",
          Seed().U8(0x80 | 1 << 1).U8(0).U8(1).U8(0).U8(0).Wide(ids)
              .U8(0x00).Sized(Inquiry("DORV", "Video Camera", "LM-PROD.")).U8(0x00).U8(0).bytes());
    Write("massstorage", "camera_key_table_set1",
          Seed().U8(0x80 | 0 << 1).U8(0).U8(1).U8(1).U8(0).Wide(ids)
              .U8(0x00).Sized(Inquiry("DORV", "Video Camera", "LM-PROD.")).U8(0x00).U8(0).bytes());
    Write("massstorage", "cdrom_internal_mode",
          Seed().U8(0x80 | 1 << 1 | 1).U8(0).U8(1).U8(0).U8(1).Wide(ids)
              .U8(0x00).Sized(Inquiry("DORV", "Video Camera", "LM-TOOLS")).U8(0x00).U8(0).bytes());
    // Sense data on INQUIRY, then a short answer that claims a full one.
    Bytes sense(18, 0);
    sense[0] = 0x70;
    sense[2] = 0x05;
    sense[7] = 10;
    sense[12] = 0x24;
    Write("massstorage", "check_condition_then_short",
          Seed().U8(1 << 1).U8(0).U8(1).U8(0).U8(0).Wide(ids).U8(0x0C).U8(0).U8(18).Sized(sense).bytes());
    Write("massstorage", "claims_more_than_sent",
          Seed().U8(1 << 1).U8(0).U8(1).U8(0).U8(0).Wide(ids)
              .U8(0x30).Sized(Inquiry("DORV", "Video Camera", "LM-PROD.", 40)).U32(0xFFFFFFFF)
              .U8(0x30).Sized(Bytes{0x12}).U32(2).bytes());
}

// ---- Disk images ----------------------------------------------------------------------

using Sector = Bytes;

void Le16(Sector& s, size_t at, unsigned v)
{
    s[at] = static_cast<uint8_t>(v);
    s[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Le32(Sector& s, size_t at, uint32_t v)
{
    Le16(s, at, v & 0xFFFF);
    Le16(s, at + 2, v >> 16);
}

struct Layout {
    uint32_t sectorCount = 65536;
    uint32_t partitionStart = 63;
    unsigned reserved = 4, fats = 2, sectorsPerFat = 64;
    std::string oem = "MSWIN4.1", type = "FAT16   ";
    bool freeCluster = false;
    std::string id = "LM-PROD.";
    unsigned drive = 1;
    uint32_t badSector = 0;
};

// The first sectors of a camera volume, in the sparse image layout of the
// standard-disk target: sector count, mode, ids, drive number, a failing
// sector when mode bit 1 says so, then (sector, 512 bytes) pairs; sector
// 0xFFFFFFFF is what every sector not given reads as.
Bytes DiskImage(const Layout& l)
{
    Seed s;
    s.U32(l.sectorCount).U8(l.badSector ? 0x02 : 0).U16(0x1A2B).U16(0x3C4D).U16(0x0100).U8(l.drive);
    if (l.badSector) s.U32(l.badSector);
    auto add = [&](uint32_t index, const Sector& sector) { s.U32(index).Raw(sector); };

    Sector mbr(512, 0);
    mbr[0x1BE] = 0x80;
    mbr[0x1C2] = 0x06;
    Le32(mbr, 0x1C6, l.partitionStart);
    Le32(mbr, 0x1CA, l.sectorCount - l.partitionStart);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    add(0, mbr);

    Sector boot(512, 0);
    boot[0] = 0xEB;
    boot[1] = 0x3C;
    boot[2] = 0x90;
    std::memcpy(&boot[3], l.oem.data(), 8);
    Le16(boot, 11, 512);
    boot[13] = 4;
    Le16(boot, 14, l.reserved);
    boot[16] = static_cast<uint8_t>(l.fats);
    Le16(boot, 17, 512);
    boot[21] = 0xF8;
    Le16(boot, 22, l.sectorsPerFat);
    Le32(boot, 0x1C, l.partitionStart);
    Le32(boot, 0x20, l.sectorCount - l.partitionStart);
    boot[0x26] = 0x29;
    Le32(boot, 0x27, 0x12345678);
    std::memcpy(&boot[0x2B], "DORV CAMERA", 11);
    std::memcpy(&boot[54], l.type.data(), 8);
    boot[510] = 0x55;
    boot[511] = 0xAA;
    add(l.partitionStart, boot);

    // Every cluster the first 64 FAT sectors cover is bad or ends a chain.
    const uint32_t fatStart = l.partitionStart + l.reserved;
    Sector fat0(512, 0xFF);
    fat0[0] = 0xF8;
    Le16(fat0, 2, 0xFFF7);
    add(fatStart, fat0);
    if (l.freeCluster) {
        Sector fat(512, 0xFF);
        Le16(fat, 200, 0x0000);
        add(fatStart + 17, fat);
    }
    add(0xFFFFFFFF, Sector(512, 0xFF));

    const uint32_t dataStart = fatStart + l.fats * l.sectorsPerFat + 32;
    Sector inquiry = Inquiry("DORV", "Video Camera", l.id, 56);
    inquiry.resize(512, 0);
    add(dataStart + 0x12, inquiry);
    const uint8_t descriptor[18] = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x2B,
                                    0x1A, 0x4D, 0x3C, 0x00, 0x01, 0x01, 0x02, 0x03, 0x01};
    Sector cells(512, 0);
    for (int i = 0; i < 18; ++i) cells[2 * i] = descriptor[i];
    add(dataStart + 0x30D4, cells);
    return s.bytes();
}

void DiskImages()
{
    Write("stddisk", "camera_volume", DiskImage(Layout{}));
    Layout fat12;
    fat12.type = "FAT12   ";
    Write("stddisk", "fat12_type", DiskImage(fat12));
    Layout freeCluster;
    freeCluster.freeCluster = true;
    Write("stddisk", "free_cluster", DiskImage(freeCluster));
    Layout shortDisk;
    shortDisk.sectorCount = 100;  // the FAT runs past the end of the disk
    Write("stddisk", "volume_past_disk_end", DiskImage(shortDisk));
    Layout nearReach;
    nearReach.partitionStart = 4194000;  // close to the reach of 32-bit positions
    nearReach.sectorCount = 4194360;
    Write("stddisk", "partition_near_reach", DiskImage(nearReach));
    Layout badFat;
    badFat.drive = 32;
    badFat.badSector = 63 + 4 + 40;  // inside the FAT scan
    Write("stddisk", "drive32_bad_fat_sector", DiskImage(badFat));
}

// ---- HID --------------------------------------------------------------------

void HidReports()
{
    // mode: bits 0-1 open fails, bit 2 answers as the maker's device, bits 3-4 no
    // capabilities, bit 5 feature reports
    Seed h;
    h.U8(0x04).U16(0x1234).U16(0x5678).U8(33).U8(3);
    for (int r = 0; r < 3; ++r) {
        Bytes report(40);
        for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(r * 40 + i);
        h.U8(r == 1 ? 0x04 : 0x00).Sized(report);
    }
    h.U8(0xF0).U8(2).U8(0).Sized(Bytes{0xF0, 0x12, 0x34});
    for (int i = 0; i < 16; ++i) h.U8(1);
    Write("hid", "answering_device_long_reports", h.bytes());

    Seed f;
    f.U8(0x20).U16(0xFFFF).U16(0).U8(8).U8(3);
    f.U8(0x03).Sized(Bytes{});
    f.U8(0x04).Sized(Bytes{1, 2, 3, 4, 5, 6, 7, 8});
    f.U8(0x00).Sized(Bytes{});
    f.U8(0x01).U8(0).U8(0).Sized(Bytes{0xF0, 0x00, 0x00});
    Write("hid", "feature_mode_short_reports", f.bytes());

    // A vendor collection with the challenge and notice reports.
    const Bytes vendor = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0xF0, 0x75, 0x08, 0x95, 0x04, 0x09, 0x01,
                          0x91, 0x02, 0x95, 0x02, 0x09, 0x01, 0x81, 0x02, 0x85, 0xF1, 0x95, 0x05, 0x09, 0x01, 0x91,
                          0x02, 0x85, 0xF0, 0x95, 0x04, 0x09, 0x01, 0xB1, 0x02, 0xC0};
    Write("linux_hid_descriptor", "vendor_challenge", vendor);
    // A three-button mouse with relative X and Y.
    const Bytes mouse = {0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09, 0x19, 0x01,
                         0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02, 0x95, 0x01,
                         0x75, 0x05, 0x81, 0x01, 0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81, 0x25, 0x7F,
                         0x75, 0x08, 0x95, 0x02, 0x81, 0x06, 0xC0, 0xC0};
    Write("linux_hid_descriptor", "mouse", mouse);
    // Push and pop, a long item, and a collection left open.
    Write("linux_hid_descriptor", "push_pop_long_item",
          {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xA4, 0x75, 0x10, 0x95, 0xFF, 0x81, 0x02, 0xB4, 0xFE, 0x02, 0x01,
           0xAA, 0xBB, 0xA1, 0x02, 0x81, 0x02});
}

// ---- Pass-through records -------------------------------------------------------

template <class Header>
Bytes Record(const Bytes& cdb, UCHAR dataIn, ULONG length, ULONG dataOffset, ULONG senseOffset, UCHAR senseLength)
{
    Header h{};
    h.Length = sizeof(Header);
    h.CdbLength = static_cast<UCHAR>(cdb.size());
    h.SenseInfoLength = senseLength;
    h.DataIn = dataIn;
    h.DataTransferLength = length;
    h.TimeOutValue = 10;
    h.SenseInfoOffset = senseOffset;
    if constexpr (std::is_same_v<Header, SCSI_PASS_THROUGH>) h.DataBufferOffset = dataOffset;
    std::memcpy(h.Cdb, cdb.data(), cdb.size());
    Bytes b(sizeof h);
    std::memcpy(b.data(), &h, sizeof h);
    return b;
}

void PassThroughRecords()
{
    const ULONG header = sizeof(SCSI_PASS_THROUGH);
    const ULONG sense = header + 4, data = sense + 32;
    const Bytes inquiry = {0x12, 0, 0, 0, 0x32, 0};
    const Bytes dateTime = {0xF0, 0xFF, 0x01, 0x07, 0xDA, 3, 2, 12, 30, 45, 0, 0, 0, 0, 0x4C, 0x9D};
    const Bytes checksum = {0xF0, 0xF0, 1, 2, 3, 4, 5, 6, 7, 0, 0, 0, 0, 0, 0x4C, 0x9D};
    const Bytes buffered = Record<SCSI_PASS_THROUGH>(inquiry, SCSI_IOCTL_DATA_IN, 50, data, sense, 24);
    const Bytes direct =
        Record<SCSI_PASS_THROUGH_DIRECT>(inquiry, SCSI_IOCTL_DATA_IN, 50, 0, sizeof(SCSI_PASS_THROUGH_DIRECT) + 4, 24);

    // mode: bit 0 direct, bit 1 one buffer for both sides, bit 2 the stick, bit 3 internal mode
    Write("sim_passthrough", "inquiry_buffered", Seed().U8(0).U16(header).U16(data + 50).Raw(buffered).bytes());
    Write("sim_passthrough", "inquiry_direct_one_buffer",
          Seed().U8(0x03).U16(static_cast<unsigned>(direct.size()) + 4 + 24).Raw(direct).bytes());
    Write("sim_passthrough", "date_time",
          Seed().U8(0).U16(header).U16(header).Raw(Record<SCSI_PASS_THROUGH>(dateTime, SCSI_IOCTL_DATA_OUT, 0, 0, 0, 0))
              .bytes());
    Write("sim_passthrough", "checksum_internal_camera",
          Seed().U8(0x08).U16(header).U16(data + 2)
              .Raw(Record<SCSI_PASS_THROUGH>(checksum, SCSI_IOCTL_DATA_IN, 2, data, sense, 24)).bytes());
    Write("sim_passthrough", "stick_unknown_command",
          Seed().U8(0x04).U16(header).U16(data + 8)
              .Raw(Record<SCSI_PASS_THROUGH>(Bytes{0x5A, 0, 0x3F, 0, 0, 0, 0, 0, 8, 0}, SCSI_IOCTL_DATA_IN, 8, data,
                                             sense, 24))
              .bytes());

    // mode, sizes, then the stand-in kernel's status, host and driver status,
    // sense bytes written and residue
    Write("linux_passthrough", "inquiry_short_answer",
          Seed().U8(0).U16(header).U16(data + 50).U8(0).U8(0).U8(0).U8(0).U32(14).Raw(buffered).bytes());
    Write("linux_passthrough", "check_condition_sense",
          Seed().U8(0).U16(header).U16(data + 50).U8(0x02).U8(0).U8(0x08).U8(18).U32(50).Raw(buffered).bytes());
    Write("linux_passthrough", "direct_one_buffer",
          Seed().U8(0x03).U16(static_cast<unsigned>(direct.size()) + 4 + 24).U8(0).U8(0).U8(0).U8(0).U32(0)
              .Raw(direct).bytes());
    Write("linux_passthrough", "host_timeout",
          Seed().U8(0).U16(header).U16(data + 50).U8(0).U8(0x03).U8(0).U8(0).U32(0).Raw(buffered).bytes());
    Write("linux_passthrough", "data_out_date_time",
          Seed().U8(0).U16(header + 7).U16(header).U8(0).U8(0).U8(0).U8(0).U32(0)
              .Raw(Record<SCSI_PASS_THROUGH>(dateTime, SCSI_IOCTL_DATA_OUT, 7, header, 0, 0))
              .Raw(Bytes{7, 0xDA, 3, 2, 12, 30, 45})
              .bytes());
}

// ---- Linux interface paths and ids ---------------------------------------------------

void DeviceEventSeeds();

void LinuxIds()
{
    // bit 0 of the first byte: 0 storage, 1 HID
    Write("linux_ids", "camera_disk",
          Seed().U8(0).U8(0).Sized("DORV    ").Sized("Video Camera    ").Sized("1.00").Sized("DV20100302000001")
              .Sized("/devices/pci0000:00/0000:00:14.0/usb1/1-2").U8(0).bytes());
    // Then a flag for the SetupDi records and the buffer sizes to ask them with.
    Write("linux_ids", "camera_disk_records_roomy",
          Seed().U8(0).U8(0).Sized("DORV    ").Sized("Video Camera    ").Sized("1.00").Sized("DV20100302000001")
              .Sized("/devices/pci0000:00/0000:00:14.0/usb1/1-2").U8(0).U8(1).U16(1000).U16(1000).bytes());
    Write("linux_ids", "camera_disk_records_short",
          Seed().U8(0).U8(0).Sized("DORV    ").Sized("Video Camera    ").Sized("1.00").Sized("DV20100302000001")
              .Sized("/devices/pci0000:00/0000:00:14.0/usb1/1-2").U8(0).U8(1).U16(7).U16(64).bytes());
    Write("linux_ids", "cdrom_no_serial",
          Seed().U8(0).U8(1).Sized("Ab#C&d\\e").Sized("Prod/uct,Name\x01\xff").Sized("0.1 ").Sized("bad serial#")
              .Sized("/devices/pci0000:00/0000:00:14.0/usb2/2-1").U8(3).bytes());
    Write("linux_ids", "hid_instance_of_path",
          Seed().U8(1).U16(0x1234).U16(0x5678).U16(16 + 2).U8(1)
              .Sized("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/1-3:1.2/0003:1234:5678.0004").bytes());
    Write("linux_ids", "hid_raw_instance", Seed().U8(1).U16(0xABCD).U16(0x00EF).U16(0).U8(0).Sized("Odd#Inst\\ance").bytes());
    DeviceEventSeeds();
}

// ---- Device events into the Linux machine's table ---------------------------------------

// An interface: class (0 disk, 1 CD-ROM, 2 HID), kernel name, interface
// path, SCSI device, medium.
Seed& Interface(Seed& s, unsigned cls, const std::string& name, const std::wstring& path, unsigned scsi = 0)
{
    return s.U8(cls).Sized(name).Wide(path).U8(scsi).U8(1);
}

// Ops: kind (0 add, 1 remove, 2 SCSI generic node, 3 lost, 4 failed, 5 a
// full read changes; +0x80 pumps), sysfs path number, event number step
// (0 none, 1-199 newer, 200+ a late copy), then what the kind needs.
void DeviceEventSeeds()
{
    const std::wstring cam = L"\\\\?\\usbstor#disk&ven_dorv&prod_video_camera&rev_1.00#dv1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    const std::wstring stick = L"\\\\?\\usbstor#disk&ven_generic&prod_flash_disk&rev_8.07#s1&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
    Seed plug;
    plug.U8(0);
    Interface(plug.U8(0x80).U8(1).U8(1), 0, "sdb", cam);
    plug.U8(0x81).U8(1).U8(1);
    Interface(plug.U8(0x80).U8(1).U8(1), 0, "sdb", cam);
    Write("linux_device_events", "plug_unplug_plug", plug.bytes());

    Seed late;
    late.U8(0);
    Interface(late.U8(0).U8(2).U8(5), 0, "sdc", stick);
    late.U8(1).U8(2).U8(1);  // the kernel's removal
    Interface(late.U8(0).U8(2).U8(1), 0, "sdc", stick);
    late.U8(0x81).U8(2).U8(201);  // the daemon's copy of the removal, late
    Write("linux_device_events", "late_copy", late.bytes());

    Seed generic;
    generic.U8(0);
    Interface(generic.U8(0x80).U8(3).U8(1), 0, "sdd", cam, 2);
    generic.U8(0x82).U8(0).U8(1).U8(2).Sized("sg4");
    generic.U8(0x82).U8(0).U8(1).U8(2).Sized("");
    Write("linux_device_events", "generic_nodes", generic.bytes());

    Seed twins;
    twins.U8(2);
    Interface(twins.U8(4), 1, "sr0", cam);
    Interface(twins.U8(5), 0, "sde", cam);
    Interface(twins.U8(0x80).U8(6).U8(1), 2, "hidraw0", L"\\\\?\\HID#VID_1234&PID_5678#1&0#x");
    twins.U8(5).U8(7).U8(0);
    Interface(twins, 0, "sdf", stick);
    twins.U8(0x83).U8(0).U8(0).U8(0x84).U8(0).U8(0);
    Write("linux_device_events", "twins_lost_failed", twins.bytes());
}

// ---- Path helpers --------------------------------------------------------------------

void PathHelpers()
{
    // drive, folder, name and extension buffer sizes, the made path's size,
    // a null-path flag, then the path
    Write("crtpath", "module_path",
          Seed().U8(3).U16(256).U16(256).U8(16).U16(260).U8(0).Wide(L"C:\\Program Files\\DORV\\DORV.exe").bytes());
    Write("crtpath", "linux_module_path",
          Seed().U8(3).U16(256).U16(256).U8(16).U16(260).U8(0).Wide(L"/opt/dorv/bin/DORV").bytes());
    Write("crtpath", "dotted_folder_no_name_part",
          Seed().U8(0).U16(32).U16(0).U8(8).U16(40).U8(0).Wide(L"D:dir.d/sub.x\\.profile").bytes());
    Write("crtpath", "parts_too_small",
          Seed().U8(2).U16(4).U16(4).U8(2).U16(5).U8(0).Wide(L"C:\\long\\folder\\name.ext").bytes());
}

// ---- The program's own inputs --------------------------------------------------------

void ProgramInputs()
{
    // options: a count, then per argument a pick (below 0xC0: a known word,
    // with the bytes after it when 0x40 is set; else the bytes alone) and bytes
    enum Word { kSimulate = 0, kConsole, kHelp, kH, kVersion, kHidden, kOnce, kList, kWait, kWaitEq, kConfig, kConfigEq };
    Write("options", "once_wait_simulate",
          Seed().U8(4).U8(kOnce).U8(0).U8(kWait).U8(0).U8(0xC0).Sized("30").U8(kSimulate).U8(0).bytes());
    Write("options", "config_joined_with_blank",
          Seed().U8(2).U8(0x40 | kConfigEq).Sized("a b.ini").U8(kHelp).U8(0).bytes());
    Write("options", "once_and_list", Seed().U8(2).U8(kOnce).U8(0).U8(kList).U8(0).bytes());
    Write("options", "config_not_utf8", Seed().U8(2).U8(kConfig).U8(0).U8(0xC0).Sized("/tmp/\xFF\xC3.ini").bytes());
    Write("options", "wait_without_once", Seed().U8(1).U8(0x40 | kWaitEq).Sized("5").bytes());

    // wait: a joined flag (--wait=N), then the value
    Write("wait", "leading_zeros", Seed().U8(0).Raw("086400").bytes());
    Write("wait", "one_past_a_day", Seed().U8(1).Raw("86401").bytes());
    Write("wait", "empty", Seed().U8(1).bytes());
    Write("wait", "hex", Seed().U8(0).Raw("0x10").bytes());
    Write("wait", "many_zeros", Seed().U8(0).Raw("00000000000000000000000000000000007").bytes());

    // timezone: the value as UTF-16 units
    for (const auto& [name, value] : {std::pair{"half_hour_east", L"+05:30"}, std::pair{"utc_blanks_case", L" utc "},
                                      std::pair{"far_west", L"-14:00"}, std::pair{"past_fourteen", L"+14:01"},
                                      std::pair{"local", L"local"}, std::pair{"minutes_60", L"+01:60"}})
        Write("timezone", name, Seed().Wide(value).bytes());

    // settings_search: --config, the executable, the installed folder,
    // $XDG_CONFIG_HOME, $HOME and the system file, then which of the places
    // asked (in order) have a file and which of those are refused
    auto places = [](const std::string& config, const std::string& exe, const std::string& xdg,
                     const std::string& home) {
        return Seed().Sized(config).Sized(exe).Sized("/usr/bin").Sized(xdg).Sized(home).Sized("/etc/dorv/DORV.ini");
    };
    Write("settings_search", "installed_system_file", places("", "/usr/bin/dorv", "", "/home/u").U8(0x04).U8(0).bytes());
    Write("settings_search", "portable_copy", places("", "/opt/cam/Cam", "", "/home/u").U8(0x01).U8(0).bytes());
    Write("settings_search", "user_file_is_a_pipe",
          places("", "/usr/bin/dorv", "/x/conf", "/home/u").U8(0x06).U8(0x02).bytes());
    Write("settings_search", "missing_config", places("/tmp/mine.ini", "/opt/DORV", "", "").U8(0x02).U8(0).bytes());
    Write("settings_search", "names_not_utf8",
          places("", "/opt/\xFF\xC3/DORV", "rel/conf", "/home/\xE9").U8(0x03).U8(0x01).bytes());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    SettingFiles();
    InterfaceLists();
    IdentityChecks();
    DiskImages();
    HidReports();
    PassThroughRecords();
    LinuxIds();
    PathHelpers();
    ProgramInputs();
    return 0;
}
