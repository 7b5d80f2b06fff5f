// A USB mass-storage unit (bulk-only transport) written over FunctionFS and
// bound through configfs to an emulated device controller: the camera, a
// camera that answers its challenge wrongly, or an ordinary stick. The disk
// commands are answered from an in-memory image; everything else from the
// simulated machine's units, so the gadget and the simulator cannot drift.
// Every command block is logged with its arrival time.
//
//   rig_gadget --kind camera|wrong-camera|internal-camera|stick --name NAME
//              [--udc dummy_udc.0] [--log FILE] [--serial TEXT | --no-serial] [--faults FILE]
//
// Two gadgets given the same --serial are units that share a serial number;
// with --no-serial the device has no serial number string at all.
//
// It runs until killed; unbinding (an empty line into the gadget's UDC file)
// is the unplug. rig/guest/lib.sh removes the configfs folders afterwards.
//
// The faults file, read again whenever it changes, makes the unit misbehave
// as worn cables and cheap firmware do. One rule a line:
//   <command block prefix, hex> <fault> [<times>]
// with the fault one of
//   stall          take the command block and never answer it
//   check=KKAAQQ   end it with CHECK CONDITION, sense key KK, ASC AA, ASCQ QQ
//   short=N        a data-in phase of N bytes only, the residue telling the rest
//   long=N         N bytes more than the host asked for (the host sees babble)
//   vanish         leave the bus (unbind) before the data phase
// The first matching rule with times left applies; without times it always does.
#include <errno.h>
#include <fcntl.h>
#include <sys/types.h>
#include <linux/usb/functionfs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "massstorage/lmcameraprotocol.h"
#include "simcameradisk.h"
#include "simstick.h"

namespace {

[[noreturn]] void Die(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::fputs("rig_gadget: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::exit(1);
}

bool WriteFile(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

void MustWrite(const std::string& path, const std::string& text)
{
    if (!WriteFile(path, text)) Die("cannot write %s: %s", path.c_str(), std::strerror(errno));
}

void MustMkdir(const std::string& path)
{
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Die("cannot make %s: %s", path.c_str(), std::strerror(errno));
}

std::string Hex(const uint8_t* p, size_t n)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += kDigits[p[i] >> 4];
        s += kDigits[p[i] & 0xF];
    }
    return s;
}

void Le16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void Le32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void PutBe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// One interface of class mass storage, SCSI transparent, bulk-only; a bulk
// IN and a bulk OUT endpoint, at full and high speed. The endpoint files
// ep1 and ep2 follow this order.
std::vector<uint8_t> Descriptors()
{
    std::vector<uint8_t> body;
    for (uint16_t packet : {uint16_t{64}, uint16_t{512}}) {
        body.insert(body.end(), {9, 4, 0, 0, 2, 0x08, 0x06, 0x50, 1});
        body.insert(body.end(), {7, 5, 0x81, 0x02});
        Le16(body, packet);
        body.push_back(0);
        body.insert(body.end(), {7, 5, 0x02, 0x02});
        Le16(body, packet);
        body.push_back(0);
    }
    std::vector<uint8_t> out;
    Le32(out, FUNCTIONFS_DESCRIPTORS_MAGIC_V2);
    Le32(out, static_cast<uint32_t>(5 * 4 + body.size()));
    Le32(out, FUNCTIONFS_HAS_FS_DESC | FUNCTIONFS_HAS_HS_DESC);
    Le32(out, 3);
    Le32(out, 3);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> Strings()
{
    const char kInterface[] = "Mass Storage";
    std::vector<uint8_t> out;
    Le32(out, FUNCTIONFS_STRINGS_MAGIC);
    Le32(out, static_cast<uint32_t>(4 * 4 + 2 + sizeof(kInterface)));
    Le32(out, 1);
    Le32(out, 1);
    Le16(out, 0x0409);
    out.insert(out.end(), kInterface, kInterface + sizeof(kInterface));
    return out;
}

struct Options {
    std::string kind = "camera";
    std::string name;
    std::string udc = "dummy_udc.0";
    std::string log;
    std::string serial;
    bool noSerial = false;
    std::string faults;
};

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) Die("%s needs a value", arg.c_str());
            return argv[++i];
        };
        if (arg == "--kind") o.kind = value();
        else if (arg == "--name") o.name = value();
        else if (arg == "--udc") o.udc = value();
        else if (arg == "--log") o.log = value();
        else if (arg == "--serial") o.serial = value();
        else if (arg == "--no-serial") o.noSerial = true;
        else if (arg == "--faults") o.faults = value();
        else if (arg == "--help") {
            std::puts("rig_gadget --kind camera|wrong-camera|internal-camera|stick --name NAME "
                      "[--udc dummy_udc.0] [--log FILE] [--serial TEXT | --no-serial] [--faults FILE]");
            std::exit(0);
        } else Die("unknown option %s", arg.c_str());
    }
    if (o.name.empty()) Die("--name is required");
    if (o.noSerial && !o.serial.empty()) Die("--serial and --no-serial exclude each other");
    if (o.kind != "camera" && o.kind != "wrong-camera" && o.kind != "internal-camera" && o.kind != "stick")
        Die("unknown kind %s", o.kind.c_str());
    return o;
}

enum class Fault { None, Stall, Check, Short, Long, Vanish };

struct FaultRule {
    std::vector<uint8_t> prefix;
    Fault fault = Fault::None;
    uint8_t key = 0, asc = 0, ascq = 0;
    uint32_t bytes = 0;
    long times = -1;  // -1: every time
    std::string name;
};

bool ParseHex(const std::string& text, std::vector<uint8_t>& out)
{
    if (text.empty() || text.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const unsigned long v = std::strtoul(pair.c_str(), &end, 16);
        if (*end != '\0') return false;
        out.push_back(static_cast<uint8_t>(v));
    }
    return true;
}

// The rules of the faults file; a line it cannot read is reported in the
// log and ignored, so a typo in a check shows instead of passing silently.
class Faults {
public:
    Faults(std::string path, FILE* log) : m_path(std::move(path)), m_log(log) {}

    // The rule for this command block (its times counted), or none.
    const FaultRule* Match(const uint8_t* cdb, uint8_t cdbLength)
    {
        Reload();
        for (FaultRule& r : m_rules) {
            if (r.times == 0 || r.prefix.size() > cdbLength) continue;
            if (!std::equal(r.prefix.begin(), r.prefix.end(), cdb)) continue;
            if (r.times > 0) --r.times;
            return &r;
        }
        return nullptr;
    }

private:
    void Reload()
    {
        struct stat st{};
        if (m_path.empty() || ::stat(m_path.c_str(), &st) != 0) {
            m_rules.clear();
            m_seen = {};
            return;
        }
        if (st.st_ino == m_seen.st_ino && st.st_mtim.tv_sec == m_seen.st_mtim.tv_sec &&
            st.st_mtim.tv_nsec == m_seen.st_mtim.tv_nsec && st.st_size == m_seen.st_size)
            return;
        m_seen = st;
        m_rules.clear();
        std::ifstream in(m_path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string prefix, fault;
            long times = -1;
            if (!(words >> prefix) || prefix[0] == '#') continue;
            FaultRule r;
            bool ok = ParseHex(prefix, r.prefix) && static_cast<bool>(words >> fault);
            r.name = fault;
            if (ok && (words >> times)) r.times = times;
            std::vector<uint8_t> sense;
            if (!ok) {
            } else if (fault == "stall") r.fault = Fault::Stall;
            else if (fault == "vanish") r.fault = Fault::Vanish;
            else if (fault.rfind("check=", 0) == 0 && ParseHex(fault.substr(6), sense) && sense.size() == 3) {
                r.fault = Fault::Check;
                r.key = sense[0] & 0x0F;
                r.asc = sense[1];
                r.ascq = sense[2];
            } else if (fault.rfind("short=", 0) == 0 || fault.rfind("long=", 0) == 0) {
                r.fault = fault[0] == 's' ? Fault::Short : Fault::Long;
                r.bytes = static_cast<uint32_t>(std::strtoul(fault.c_str() + fault.find('=') + 1, nullptr, 10));
            }
            if (r.fault == Fault::None) {
                if (m_log) std::fprintf(m_log, "faults: unreadable rule '%s'\n", line.c_str());
                continue;
            }
            m_rules.push_back(r);
        }
        if (m_log) {
            std::fprintf(m_log, "faults: %zu rule(s)\n", m_rules.size());
            std::fflush(m_log);
        }
    }

    std::string m_path;
    FILE* m_log;
    struct stat m_seen {};
    std::vector<FaultRule> m_rules;
};

// A unit with its disk: SCSI disk commands reach the sectors, the rest the unit.
class Storage {
public:
    explicit Storage(const Options& o)
    {
        if (o.kind == "stick") {
            auto id = sim::SimStick::DefaultIdentity();
            if (!o.serial.empty()) id.serial = o.serial;
            m_identity = id;
            m_stick = std::make_unique<sim::SimStick>(id);
            m_plainDisk = std::make_unique<sim::SimDiskImage>(16384);
            m_unit = m_stick.get();
            m_disk = m_plainDisk.get();
            m_usbVendor = 0x5354;
            m_usbProduct = 0x4B31;
        } else {
            auto id = sim::SimCamera::DefaultIdentity();
            if (!o.serial.empty()) id.serial = o.serial;
            m_identity = id;
            const auto mode = o.kind == "internal-camera" ? sim::CameraMode::Internal : sim::CameraMode::Product;
            const sim::SimCameraDisk::Descriptor descriptor;
            m_cameraDisk = std::make_unique<sim::SimCameraDisk>(sim::SimCameraDisk::Layout{}, descriptor, id, mode);
            m_cameraDisk->Camera().SetWrongChallengeAnswer(o.kind == "wrong-camera");
            m_unit = &m_cameraDisk->Camera();
            m_disk = m_cameraDisk.get();
            m_usbVendor = descriptor.vendorId;
            m_usbProduct = descriptor.productId;
        }
    }

    const sim::MassStorageUnit::Identity& Identity() const { return m_identity; }
    uint16_t UsbVendor() const { return m_usbVendor; }
    uint16_t UsbProduct() const { return m_usbProduct; }

    sim::ScsiOutcome Execute(const sim::ScsiCommand& c)
    {
        const uint8_t* cdb = c.cdb;
        switch (cdb[0]) {
        case 0x03: {  // REQUEST SENSE: the sense of the last failed command, once
            const auto sense = sim::FixedSense(m_lastFailure);
            m_lastFailure = sim::ScsiOutcome::Good();
            return Data(c, sense.data(), sense.size());
        }
        case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
        case 0x1B:  // START STOP UNIT
        case 0x35:  // SYNCHRONIZE CACHE(10)
            return sim::ScsiOutcome::Good();
        case 0x1A: {  // MODE SENSE(6): a header only, not write-protected
            const uint8_t header[4] = {3, 0, 0, 0};
            return Data(c, header, sizeof(header));
        }
        case 0x5A: {  // MODE SENSE(10)
            const uint8_t header[8] = {0, 6, 0, 0, 0, 0, 0, 0};
            return Data(c, header, sizeof(header));
        }
        case 0x25: {  // READ CAPACITY(10)
            uint8_t data[8];
            PutBe32(data, static_cast<uint32_t>(m_disk->SectorCount() - 1));
            PutBe32(data + 4, sim::SimDiskImage::kSectorSize);
            return Data(c, data, sizeof(data));
        }
        case 0x28:  // READ(10)
        case 0x2A:  // WRITE(10)
            return ReadWrite(c);
        default:
            return m_unit->Execute(c);
        }
    }

    void Remember(const sim::ScsiOutcome& outcome)
    {
        if (outcome.status != sim::kStatusGood) m_lastFailure = outcome;
    }

private:
    static sim::ScsiOutcome Data(const sim::ScsiCommand& c, const uint8_t* data, size_t size)
    {
        if (c.direction != sim::Direction::In) return sim::ScsiOutcome::Good();
        const size_t n = std::min<size_t>(size, c.length);
        std::memcpy(c.dataIn, data, n);
        return sim::ScsiOutcome::Good(static_cast<uint32_t>(n));
    }

    sim::ScsiOutcome ReadWrite(const sim::ScsiCommand& c)
    {
        const bool read = c.cdb[0] == 0x28;
        const uint64_t lba = Be32(c.cdb + 2);
        const uint32_t count = uint32_t(c.cdb[7]) << 8 | c.cdb[8];
        const size_t bytes = size_t{count} * sim::SimDiskImage::kSectorSize;
        const auto wanted = read ? sim::Direction::In : sim::Direction::Out;
        if (lba + count > m_disk->SectorCount())
            return sim::ScsiOutcome::CheckCondition(sim::kSenseIllegalRequest, 0x21);  // LBA out of range
        if ((count && c.direction != wanted) || c.length < bytes)
            return sim::ScsiOutcome::CheckCondition(sim::kSenseIllegalRequest, sim::kAscInvalidFieldInCdb);
        for (uint32_t i = 0; i < count; ++i) {
            const size_t at = size_t{i} * sim::SimDiskImage::kSectorSize;
            const bool ok = read ? m_disk->ReadSector(lba + i, c.dataIn + at) : m_disk->WriteSector(lba + i, c.dataOut + at);
            if (!ok) return sim::ScsiOutcome::CheckCondition(0x03, 0x11);  // medium error
        }
        return sim::ScsiOutcome::Good(read ? static_cast<uint32_t>(bytes) : 0);
    }

    sim::MassStorageUnit::Identity m_identity;
    std::unique_ptr<sim::SimCameraDisk> m_cameraDisk;
    std::unique_ptr<sim::SimStick> m_stick;
    std::unique_ptr<sim::SimDiskImage> m_plainDisk;
    sim::MassStorageUnit* m_unit = nullptr;
    sim::SimDiskImage* m_disk = nullptr;
    uint16_t m_usbVendor = 0;
    uint16_t m_usbProduct = 0;
    sim::ScsiOutcome m_lastFailure = sim::ScsiOutcome::Good();
};

// Answers ep0 events one at a time: the class requests of bulk-only
// transport (Get Max LUN, reset) and a stall for anything else.
void ServeEp0(int ep0)
{
    for (;;) {
        usb_functionfs_event event;
        const ssize_t n = ::read(ep0, &event, sizeof(event));
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof(event))) return;
        if (event.type != FUNCTIONFS_SETUP) continue;
        const usb_ctrlrequest& setup = event.u.setup;
        const bool in = setup.bRequestType & USB_DIR_IN;
        if (in && setup.bRequest == 0xFE) {  // Get Max LUN: one unit
            const uint8_t lun = 0;
            if (::write(ep0, &lun, 1) < 0) continue;
        } else if (!in && setup.bRequest == 0xFF) {  // Bulk-Only Mass Storage Reset
            if (::read(ep0, nullptr, 0) < 0) continue;
        } else if (in) {
            if (::read(ep0, nullptr, 0) < 0) continue;  // a read answers an IN request with a stall
        } else if (::write(ep0, nullptr, 0) < 0) {
            continue;  // and a write an OUT request
        }
    }
}

bool ReadFull(int fd, uint8_t* p, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

bool WriteFull(int fd, const uint8_t* p, size_t n)
{
    size_t put = 0;
    while (put < n) {
        const ssize_t r = ::write(fd, p + put, n - put);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        put += static_cast<size_t>(r);
    }
    return true;
}

void LogCommand(FILE* log, const timespec& at, const uint8_t* cdb, uint8_t cdbLength, const char* direction,
                uint32_t length, const sim::ScsiOutcome& outcome, const FaultRule* fault)
{
    if (!log) return;
    std::string line = std::to_string(at.tv_sec) + ".";
    char usec[24];
    std::snprintf(usec, sizeof(usec), "%06ld", at.tv_nsec / 1000);
    line += usec;
    line += " cdb=" + Hex(cdb, cdbLength) + " dir=" + direction + " len=" + std::to_string(length) +
            " status=" + std::to_string(outcome.status) + " done=" + std::to_string(outcome.transferred);
    if (cdbLength == 16 && cdb[0] == lmcam::kOpVendor && cdb[1] == lmcam::kSubDateTime) {
        char dt[40];
        std::snprintf(dt, sizeof(dt), " datetime=%04u-%02u-%02uT%02u:%02u:%02u", cdb[3] << 8 | cdb[4], cdb[5], cdb[6],
                      cdb[7], cdb[8], cdb[9]);
        line += dt;
    }
    if (fault) line += " fault=" + fault->name;
    std::fprintf(log, "%s\n", line.c_str());
    std::fflush(log);
}

// Bulk-only transport: command block wrapper, data phase, status wrapper.
// `unplug` leaves the bus, for the fault that vanishes mid-command.
void ServeBulk(int in, int out, Storage& storage, Faults& faults, FILE* log, const std::function<void()>& unplug)
{
    constexpr uint32_t kMaxTransfer = 1u << 20;
    constexpr uint32_t kMaxExtra = 4096;
    std::vector<uint8_t> data(kMaxTransfer + kMaxExtra);
    for (;;) {
        uint8_t cbw[31];
        const ssize_t n = ::read(out, cbw, sizeof(cbw));
        timespec at;
        ::clock_gettime(CLOCK_REALTIME, &at);
        if (n < 0) {
            // Disabled by the host or unbound: the next read waits for the next enable.
            if (errno == EINTR || errno == ESHUTDOWN || errno == ECONNRESET || errno == EAGAIN) continue;
            Die("bulk OUT read: %s", std::strerror(errno));
        }
        if (n != 31 || std::memcmp(cbw, "USBC", 4) != 0 || cbw[14] == 0 || cbw[14] > 16) {
            if (log) std::fprintf(log, "%ld.%06ld invalid command block wrapper of %zd bytes\n", at.tv_sec,
                                  at.tv_nsec / 1000, n);
            continue;
        }
        const uint32_t length = uint32_t(cbw[8]) | uint32_t(cbw[9]) << 8 | uint32_t(cbw[10]) << 16 | uint32_t(cbw[11]) << 24;
        const bool toHost = cbw[12] & 0x80;
        const uint8_t cdbLength = cbw[14];
        const uint8_t* cdb = cbw + 15;

        sim::ScsiCommand command;
        command.cdb = cdb;
        command.cdbLength = cdbLength;
        command.length = length;
        command.direction = length == 0 ? sim::Direction::None : toHost ? sim::Direction::In : sim::Direction::Out;
        const char* direction = command.direction == sim::Direction::In    ? "in"
                                : command.direction == sim::Direction::Out ? "out"
                                                                           : "none";
        const FaultRule* fault = faults.Match(cdb, cdbLength);
        sim::ScsiOutcome outcome;
        if (fault && (fault->fault == Fault::Stall || fault->fault == Fault::Vanish)) {
            // Neither data nor status: the host times out and resets, or
            // sees the unit leave.
            LogCommand(log, at, cdb, cdbLength, direction, length, outcome, fault);
            if (fault->fault == Fault::Vanish) unplug();
            continue;
        }
        uint8_t status = 0;
        uint32_t residue = 0;
        if (length > kMaxTransfer) {
            status = 2;  // phase error: the host resets
        } else {
            std::fill(data.begin(), data.begin() + length, 0);
            if (command.direction == sim::Direction::Out) {
                if (!ReadFull(out, data.data(), length)) continue;
                command.dataOut = data.data();
            } else if (command.direction == sim::Direction::In) {
                command.dataIn = data.data();
            }
            if (fault && fault->fault == Fault::Check)
                outcome = sim::ScsiOutcome::CheckCondition(fault->key, fault->asc, fault->ascq);
            else
                outcome = storage.Execute(command);
            storage.Remember(outcome);
            status = outcome.status == sim::kStatusGood ? 0 : 1;
            const uint32_t done = status == 0 ? std::min(outcome.transferred, length) : 0;
            residue = command.direction == sim::Direction::Out && status == 0 ? 0 : length - done;
            if (command.direction == sim::Direction::In) {
                if (fault && fault->fault == Fault::Short && status == 0) {
                    // A short packet ends the phase early.
                    const uint32_t sent = std::min(fault->bytes, length);
                    residue = length - sent;
                    if (!WriteFull(in, data.data(), sent)) continue;
                } else if (fault && fault->fault == Fault::Long) {
                    const uint32_t extra = std::min(fault->bytes, kMaxExtra);
                    std::fill(data.begin() + length, data.begin() + length + extra, 0xA5);
                    // One write: the host takes what it asked for and the
                    // rest is lost as babble, as on a real bus.
                    if (::write(in, data.data(), length + extra) < 0 && errno != EOVERFLOW) continue;
                    residue = 0;
                } else if (!WriteFull(in, data.data(), length)) {
                    // A short data-in phase is padded to what the host
                    // expects; the residue tells it how much of that counts.
                    continue;
                }
            }
        }
        LogCommand(log, at, cdb, cdbLength, direction, length, outcome, fault);
        uint8_t csw[13] = {'U', 'S', 'B', 'S'};
        std::memcpy(csw + 4, cbw + 4, 4);  // tag
        for (int i = 0; i < 4; ++i) csw[8 + i] = static_cast<uint8_t>(residue >> (8 * i));
        csw[12] = status;
        WriteFull(in, csw, sizeof(csw));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const Options o = Parse(argc, argv);
    Storage storage(o);
    FILE* log = nullptr;
    if (!o.log.empty() && !(log = std::fopen(o.log.c_str(), "a"))) Die("cannot open %s", o.log.c_str());

    const std::string g = "/sys/kernel/config/usb_gadget/rig-" + o.name;
    MustMkdir(g);
    char id[16];
    std::snprintf(id, sizeof(id), "0x%04x", storage.UsbVendor());
    MustWrite(g + "/idVendor", id);
    std::snprintf(id, sizeof(id), "0x%04x", storage.UsbProduct());
    MustWrite(g + "/idProduct", id);
    MustWrite(g + "/bcdDevice", "0x0100");
    MustWrite(g + "/bcdUSB", "0x0200");
    MustMkdir(g + "/strings/0x409");
    // Without the string the host reads no serial number from the device.
    if (!o.noSerial) MustWrite(g + "/strings/0x409/serialnumber", storage.Identity().serial);
    MustWrite(g + "/strings/0x409/manufacturer", storage.Identity().vendor);
    MustWrite(g + "/strings/0x409/product", storage.Identity().product);
    MustMkdir(g + "/configs/c.1");
    MustWrite(g + "/configs/c.1/MaxPower", "100");
    // The function folder must exist before functionfs can be mounted for it.
    MustMkdir(g + "/functions/ffs." + o.name);
    const std::string link = g + "/configs/c.1/ffs." + o.name;
    if (::symlink((g + "/functions/ffs." + o.name).c_str(), link.c_str()) != 0 && errno != EEXIST)
        Die("cannot link the function: %s", std::strerror(errno));
    const std::string mountPoint = "/run/rig-ffs/" + o.name;
    MustMkdir("/run/rig-ffs");
    MustMkdir(mountPoint);
    if (::mount(o.name.c_str(), mountPoint.c_str(), "functionfs", 0, nullptr) != 0 && errno != EBUSY)
        Die("cannot mount functionfs %s: %s", o.name.c_str(), std::strerror(errno));

    const int ep0 = ::open((mountPoint + "/ep0").c_str(), O_RDWR | O_CLOEXEC);
    if (ep0 < 0) Die("cannot open ep0: %s", std::strerror(errno));
    const auto descriptors = Descriptors();
    const auto strings = Strings();
    if (!WriteFull(ep0, descriptors.data(), descriptors.size())) Die("descriptors refused: %s", std::strerror(errno));
    if (!WriteFull(ep0, strings.data(), strings.size())) Die("strings refused: %s", std::strerror(errno));
    const int in = ::open((mountPoint + "/ep1").c_str(), O_RDWR | O_CLOEXEC);
    const int out = ::open((mountPoint + "/ep2").c_str(), O_RDWR | O_CLOEXEC);
    if (in < 0 || out < 0) Die("cannot open the bulk endpoints: %s", std::strerror(errno));
    std::thread(ServeEp0, ep0).detach();

    // The controller takes the gadget only once the function is ready.
    bool bound = false;
    for (int i = 0; i < 100 && !bound; ++i) {
        bound = WriteFile(g + "/UDC", o.udc);
        if (!bound) ::usleep(20000);
    }
    if (!bound) Die("cannot bind to %s: %s", o.udc.c_str(), std::strerror(errno));
    Faults faults(o.faults, log);
    ServeBulk(in, out, storage, faults, log, [&] {
        if (!WriteFile(g + "/UDC", "\n") && log) std::fprintf(log, "faults: cannot unbind: %s\n", std::strerror(errno));
    });
}
