/*
 * Tests the SCSI pass-through layer, which turns SCSI_PASS_THROUGH and SCSI_PASS_THROUGH_DIRECT
 * records into Linux SG_IO requests. passthrough::CheckRecord validates a record into a
 * scsi::Request, and scsi::ToSgIo builds the sg_io_hdr_t from it. scsi::FromSgIo maps the kernel's
 * status fields back into a Windows error and counts, and scsi::DescribeAnswer puts them into
 * words. scsi::PassThrough runs a caller's record through an injected call, which lets FakeUnit
 * play the device. Further cases parse mountinfo text, and RealDevice runs DeviceIoControl on a
 * temporary image and, where losetup and root allow it, on a loop device over that image.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linuxbackend.h"
#include "linuxmounts.h"
#include "linuxscsi.h"
#include "passthrough_records.h"

namespace {

using namespace linuxsys;

using namespace passthrough_records;

// Direction and length together choose the SG_IO direction, and a zero length gives SG_DXFER_NONE
// whatever the direction flag says.
TEST(PassThroughRecord, MapsOntoSgIo)
{
    const struct {
        UCHAR dataIn;
        ULONG length;
        int direction;
    } cases[] = {
        {SCSI_IOCTL_DATA_IN, 50, SG_DXFER_FROM_DEV},
        {SCSI_IOCTL_DATA_OUT, 50, SG_DXFER_TO_DEV},
        {SCSI_IOCTL_DATA_OUT, 0, SG_DXFER_NONE},
        {SCSI_IOCTL_DATA_IN, 0, SG_DXFER_NONE},
        {SCSI_IOCTL_DATA_UNSPECIFIED, 0, SG_DXFER_NONE},
    };
    for (const auto& c : cases) {
        Buffered r = MakeBuffered(c.dataIn, c.length);
        scsi::Request request;
        // false selects the buffered form, and the whole record serves as both input and output.
        ASSERT_EQ(passthrough::CheckRecord(false, &r, sizeof r, sizeof r, request), ERROR_SUCCESS);
        unsigned char data[512], sense[32];
        const sg_io_hdr_t h = scsi::ToSgIo(request, data, sense);
        EXPECT_EQ(h.interface_id, 'S');
        EXPECT_EQ(h.dxfer_direction, c.direction) << int(c.dataIn) << " " << c.length;
        EXPECT_EQ(h.dxfer_len, c.length);
        // A data pointer is set only when some data is moved.
        EXPECT_EQ(h.dxferp, c.length ? data : nullptr);
        EXPECT_EQ(h.cmd_len, 6);
        EXPECT_EQ(h.cmdp[0], 0x12);
        EXPECT_EQ(h.cmdp[4], 0x32);
        EXPECT_EQ(h.mx_sb_len, 24);
        EXPECT_EQ(h.sbp, sense);
        // The 24-byte sense limit and the 10000 ms timeout both come from the record that
        // MakeBuffered builds. The timeout is the record's seconds times 1000.
        EXPECT_EQ(h.timeout, 10000u);
    }
    // Seconds become milliseconds without wrapping round.
    Buffered r = MakeBuffered(SCSI_IOCTL_DATA_IN, 0);
    // 0xFFFFFFFF seconds times 1000 would overflow, so the result is held at 0xFFFFFFFF ms. Null
    // buffers are allowed because the length is 0.
    r.spt.TimeOutValue = 0xFFFFFFFF;
    scsi::Request request;
    ASSERT_EQ(passthrough::CheckRecord(false, &r, sizeof r, sizeof r, request), ERROR_SUCCESS);
    EXPECT_EQ(scsi::ToSgIo(request, nullptr, nullptr).timeout, 0xFFFFFFFFu);
}

TEST(PassThroughRecord, KernelAnswersKeepTheirCategories)
{
    scsi::Request request;
    // The request asks for 100 data bytes and up to 24 sense bytes, and every case is judged
    // against those limits.
    request.transferLength = 100;
    request.senseLength = 24;
    const struct {
        const char* what;
        unsigned char status;
        unsigned short host;
        unsigned short driver;
        int resid;
        unsigned char senseWritten;
        DWORD error;
        UCHAR scsiStatus;
        ULONG transferred;
        UCHAR senseLength;
    } cases[] = {
        {"good, all moved", 0, 0, 0, 0, 0, ERROR_SUCCESS, 0, 100, 0},
        {"good, short transfer", 0, 0, 0, 60, 0, ERROR_SUCCESS, 0, 40, 0},
        {"check condition with sense", 2, 0, 0x08, 100, 18, ERROR_SUCCESS, 2, 0, 18},
        {"more sense than asked for is cut", 2, 0, 0x08, 0, 32, ERROR_SUCCESS, 2, 100, 24},
        {"sense with a good status stays a success", 0, 0, 0x08, 0, 18, ERROR_SUCCESS, 0, 100, 18},
        {"unit gone", 0, 0x01, 0, 0, 0, ERROR_DEVICE_NOT_CONNECTED, 0, 0, 0},
        {"command timed out", 0, 0x03, 0, 0, 0, ERROR_SEM_TIMEOUT, 0, 0, 0},
        {"aborted", 0, 0x05, 0, 0, 0, ERROR_OPERATION_ABORTED, 0, 0, 0},
        {"transport error", 0, 0x07, 0, 0, 0, ERROR_IO_DEVICE, 0, 0, 0},
        {"driver timeout", 0, 0, 0x06, 0, 0, ERROR_SEM_TIMEOUT, 0, 0, 0},
        {"driver error", 0, 0, 0x04, 0, 0, ERROR_IO_DEVICE, 0, 0, 0},
        {"a status wins over a host error", 0x18, 0x07, 0, 100, 0, ERROR_SUCCESS, 0x18, 0, 0},
        {"a residue beyond the length", 0, 0, 0, 500, 0, ERROR_SUCCESS, 0, 0, 0},
        {"a negative residue", 0, 0, 0, -5, 0, ERROR_SUCCESS, 0, 100, 0},
    };
    for (const auto& c : cases) {
        sg_io_hdr_t a{};
        a.status = c.status;
        a.host_status = c.host;
        a.driver_status = c.driver;
        a.resid = c.resid;
        a.sb_len_wr = c.senseWritten;
        const scsi::Outcome o = scsi::FromSgIo(a, request);
        EXPECT_EQ(o.error, c.error) << c.what;
        // For failing cases only the error is compared.
        if (c.error != ERROR_SUCCESS) continue;
        EXPECT_EQ(o.scsiStatus, c.scsiStatus) << c.what;
        EXPECT_EQ(o.transferred, c.transferred) << c.what;
        EXPECT_EQ(o.senseLength, c.senseLength) << c.what;
    }
}

TEST(PassThroughRecord, AnswersAreDescribedInWords)
{
    // The two buffers use the two sense layouts. Fixed sense keeps ASC and ASCQ at bytes 12 and
    // 13, and descriptor sense keeps them at bytes 2 and 3, which is why the expected words are
    // 20/00 and 3A/01.
    unsigned char fixed[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x20, 0x00};
    unsigned char descriptor[8] = {0x72, 0x02, 0x3A, 0x01};
    const struct {
        const char* what;
        unsigned char status;
        unsigned short host, driver;
        unsigned char* sense;
        unsigned char senseLength;
        std::vector<std::string> words;
    } cases[] = {
        {"good", 0, 0, 0, nullptr, 0, {"status GOOD (0x00)", "host OK (0x00)", "driver OK (0x00)"}},
        {"refused opcode, fixed sense", 2, 0, 0x08, fixed, 18,
         {"CHECK CONDITION", "driver SENSE", "ILLEGAL REQUEST", "ASC/ASCQ 20/00", "INVALID COMMAND OPERATION CODE",
          "sense bytes 70 00 05"}},
        {"no medium, descriptor sense", 2, 0, 0x08, descriptor, 8, {"NOT READY", "3A/01", "MEDIUM NOT PRESENT"}},
        {"unit gone", 0, 0x01, 0, nullptr, 0, {"host NO_CONNECT (0x01)"}},
        {"unknown values stay numbers", 0x7E, 0x40, 0x0E, nullptr, 0, {"status 0x7E", "host 0x40", "driver 0x0E"}},
    };
    for (const auto& c : cases) {
        sg_io_hdr_t h{};
        h.status = c.status;
        h.host_status = c.host;
        h.driver_status = c.driver;
        h.sbp = c.sense;
        h.mx_sb_len = c.senseLength;
        h.sb_len_wr = c.senseLength;
        const std::string text = scsi::DescribeAnswer(h);
        // Each expected word must appear somewhere in the text, in any order and among any other
        // words.
        for (const auto& word : c.words) EXPECT_NE(text.find(word), std::string::npos) << c.what << ": " << text;
    }
    // More sense claimed than the buffer holds is read no further than the buffer.
    sg_io_hdr_t h{};
    h.status = 2;
    h.sbp = fixed;
    h.mx_sb_len = 4;
    h.sb_len_wr = 200;
    EXPECT_EQ(scsi::DescribeAnswer(h).find("ILLEGAL"), std::string::npos);
}

// A device that answers INQUIRY with 36 bytes, or ends every command with a
// check condition and fixed-format sense data.
struct FakeUnit {
    bool checkCondition = false;
    DWORD refuseWith = ERROR_SUCCESS;  // the error of a refused ioctl
    // A copy of the last header handed to the call. Its pointers are no longer valid once the call
    // has returned.
    sg_io_hdr_t seen{};
    // The command block itself: seen.cmdp points into the caller's frame,
    // gone once the call has returned.
    unsigned char seenCdb[16] = {};

    scsi::SgIoCall Call()
    {
        return [this](sg_io_hdr_t& h) -> DWORD {
            seen = h;
            if (h.cmdp) std::memcpy(seenCdb, h.cmdp, std::min<size_t>(h.cmd_len, sizeof seenCdb));
            // A nonzero refuseWith makes the call fail as the ioctl itself would, before any
            // status is set.
            if (refuseWith) return refuseWith;
            if (checkCondition) {
                h.status = 0x02;
                h.driver_status = 0x08;
                const unsigned char sense[18] = {0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24, 0x01};
                // Sense is cut to the caller's mx_sb_len, and a residue equal to the full length
                // says that no data moved.
                const unsigned n = std::min<unsigned>(h.mx_sb_len, sizeof sense);
                std::memcpy(h.sbp, sense, n);
                h.sb_len_wr = static_cast<unsigned char>(n);
                h.resid = static_cast<int>(h.dxfer_len);
                return 0;
            }
            // A read gets up to 36 bytes counting up from 0x40, and the residue reports the rest
            // of a longer buffer: asking for 50 gives a resid of 14.
            if (h.dxfer_direction == SG_DXFER_FROM_DEV)
                for (unsigned i = 0; i < std::min(h.dxfer_len, 36u); ++i)
                    static_cast<unsigned char*>(h.dxferp)[i] = static_cast<unsigned char>(0x40 + i);
            h.resid = h.dxfer_len > 36 ? static_cast<int>(h.dxfer_len - 36) : 0;
            return 0;
        };
    }
};

TEST(PassThroughCall, BufferedReadReturnsDataLengthAndCount)
{
    FakeUnit unit;
    Buffered r = MakeBuffered(SCSI_IOCTL_DATA_IN, 50);
    std::memset(r.data, 0xEE, sizeof r.data);
    DWORD returned = 0;
    // Only sizeof(SCSI_PASS_THROUGH) is offered as input, so just the header is read in, while the
    // output is the whole record.
    ASSERT_EQ(scsi::PassThrough(unit.Call(), false, &r, sizeof(SCSI_PASS_THROUGH), &r, sizeof r, &returned),
              ERROR_SUCCESS);
    EXPECT_EQ(r.spt.ScsiStatus, 0);
    // DataTransferLength drops from 50 to the 36 bytes moved, and returned reaches the data offset
    // plus those 36 bytes.
    EXPECT_EQ(r.spt.DataTransferLength, 36u);
    EXPECT_EQ(r.spt.SenseInfoLength, 0);
    EXPECT_EQ(returned, offsetof(Buffered, data) + 36);
    EXPECT_EQ(r.data[0], 0x40);
    EXPECT_EQ(r.data[35], 0x40 + 35);
    EXPECT_EQ(r.data[36], 0xEE) << "nothing beyond what the unit sent";
}

TEST(PassThroughCall, CheckConditionBringsSenseNoFurtherThanAsked)
{
    FakeUnit unit;
    unit.checkCondition = true;
    Buffered r = MakeBuffered(SCSI_IOCTL_DATA_IN, 50);
    // Asking for 14 sense bytes, fewer than the unit's 18, means exactly 14 arrive and byte 14
    // keeps its 0xEE fill.
    r.spt.SenseInfoLength = 14;
    std::memset(r.sense, 0xEE, sizeof r.sense);
    DWORD returned = 0;
    ASSERT_EQ(scsi::PassThrough(unit.Call(), false, &r, sizeof(SCSI_PASS_THROUGH), &r, sizeof r, &returned),
              ERROR_SUCCESS);
    EXPECT_EQ(r.spt.ScsiStatus, 0x02);
    EXPECT_EQ(r.spt.SenseInfoLength, 14);
    EXPECT_EQ(r.spt.DataTransferLength, 0u);
    EXPECT_EQ(r.sense[2] & 0x0F, 0x05);
    EXPECT_EQ(r.sense[12], 0x24);
    EXPECT_EQ(r.sense[13], 0x01);
    EXPECT_EQ(r.sense[14], 0xEE);
    // Since no data moved, returned ends at the last sense byte.
    EXPECT_EQ(returned, offsetof(Buffered, sense) + 14);
}

TEST(PassThroughCall, SeparateBuffersAndWrites)
{
    FakeUnit unit;
    // A data-out record of length 0 with a 16-byte CDB, whose bytes must reach the unit unchanged.
    Buffered in = MakeBuffered(SCSI_IOCTL_DATA_OUT, 0);
    in.spt.Cdb[0] = 0xF0;
    in.spt.Cdb[1] = 0xFF;
    in.spt.CdbLength = 16;
    // The output is only as large as the header and sense need.
    std::vector<unsigned char> out(offsetof(Buffered, data) + 8, 0xEE);
    DWORD returned = 0;
    ASSERT_EQ(scsi::PassThrough(unit.Call(), false, &in, offsetof(Buffered, data), out.data(),
                                offsetof(Buffered, data), &returned),
              ERROR_SUCCESS);
    EXPECT_EQ(unit.seen.dxfer_direction, SG_DXFER_NONE);
    EXPECT_EQ(unit.seen.cmd_len, 16);
    EXPECT_EQ(unit.seenCdb[1], 0xFF);
    // Only the header is written back: returned is sizeof(SCSI_PASS_THROUGH), and every byte after
    // it keeps its 0xEE fill.
    EXPECT_EQ(returned, sizeof(SCSI_PASS_THROUGH));
    for (size_t i = returned; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << "byte " << i;

    // A write carries the caller's bytes from the input record.
    Buffered write = MakeBuffered(SCSI_IOCTL_DATA_OUT, 4);
    std::memcpy(write.data, "\x01\x02\x03\x04", 4);
    unsigned char sent[4] = {};
    // A bare lambda copies the 4 bytes the header points at and returns 0 for success.
    auto capture = [&](sg_io_hdr_t& h) {
        std::memcpy(sent, h.dxferp, 4);
        return 0;
    };
    // The input size covers the header and the 4 data bytes, so the write's data comes from the
    // input record.
    ASSERT_EQ(scsi::PassThrough(capture, false, &write, offsetof(Buffered, data) + 4, &write, sizeof write, &returned),
              ERROR_SUCCESS);
    EXPECT_EQ(std::memcmp(sent, "\x01\x02\x03\x04", 4), 0);
    EXPECT_EQ(write.spt.DataTransferLength, 4u);
}

TEST(PassThroughCall, DirectReadGoesToTheCallersBuffer)
{
    FakeUnit unit;
    std::vector<unsigned char> data(20000, 0);
    // The direct record points at the caller's 20000-byte buffer instead of carrying the data
    // inline.
    Direct r = MakeDirect(SCSI_IOCTL_DATA_IN, data.data(), static_cast<ULONG>(data.size()));
    DWORD returned = 0;
    ASSERT_EQ(scsi::PassThrough(unit.Call(), true, &r, sizeof r, &r, sizeof r, &returned), ERROR_SUCCESS);
    // The header's data pointer is the caller's buffer itself. The record keeps that pointer and
    // gets the shortened length of 36.
    EXPECT_EQ(unit.seen.dxferp, data.data());
    EXPECT_EQ(r.sptd.DataTransferLength, 36u);
    EXPECT_EQ(r.sptd.DataBuffer, data.data());
    EXPECT_EQ(data[0], 0x40);
    // returned covers only the direct record.
    EXPECT_EQ(returned, sizeof(SCSI_PASS_THROUGH_DIRECT));
}

TEST(PassThroughCall, RefusedRequestsReachNoDeviceAndKeepTheCallerRecord)
{
    FakeUnit unit;
    Buffered r = MakeBuffered(SCSI_IOCTL_DATA_IN, 50);
    // A CDB length of zero is refused before the call is made. seen stays zeroed, the record is
    // unchanged, and returned goes from 7 to 0.
    r.spt.CdbLength = 0;
    const Buffered before = r;
    DWORD returned = 7;
    EXPECT_EQ(scsi::PassThrough(unit.Call(), false, &r, sizeof r, &r, sizeof r, &returned),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(unit.seen.interface_id, 0) << "the kernel was asked";
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    EXPECT_EQ(returned, 0u);

    // Errors from the call itself come back to the caller unchanged.
    unit.refuseWith = ERROR_NOT_SUPPORTED;
    r.spt.CdbLength = 6;
    EXPECT_EQ(scsi::PassThrough(unit.Call(), false, &r, sizeof r, &r, sizeof r, &returned),
              static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    unit.refuseWith = ERROR_ACCESS_DENIED;
    EXPECT_EQ(scsi::PassThrough(unit.Call(), false, &r, sizeof r, &r, sizeof r, &returned),
              static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

TEST(MountInfo, DeviceNumbersOfMountedFileSystems)
{
    const char* text =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "28 1 253:1 / / rw,relatime - ext4 /dev/vda1 rw\n"
        "\n"
        "garbage\n"
        "40 28 8:17 / /media/stick rw - vfat /dev/sdb1 rw\n"
        "41 28 x:17 / /bad rw - vfat /dev/sdb1 rw\n"
        "42 28 8: / /bad rw - vfat /dev/sdb1 rw\n";
    // The third field of each line is major:minor. Blank lines, garbage and lines with an
    // unparseable number are skipped, and the results keep the file's order.
    const std::vector<dev_t> expected = {makedev(0, 21), makedev(253, 1), makedev(8, 17)};
    EXPECT_EQ(mounts::MountedDevices(text), expected);
}

// ---- The real machine -------------------------------------------------------

namespace fs = std::filesystem;

class RealDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_file = fs::temp_directory_path() / ("dorv-scsi-" + std::to_string(::getpid()) + ".img");
        std::ofstream{m_file};
        // The image is 16 MiB.
        fs::resize_file(m_file, 16 << 20);  // the least mkfs.fat makes a FAT16 in
    }
    void TearDown() override
    {
        // Detaches the loop device if one was attached, discarding any errors.
        if (!m_loop.empty()) std::system(("losetup -d " + m_loop + " 2>/dev/null").c_str());
        fs::remove(m_file);
    }
    // A loop device over the image, or empty where this machine allows none.
    std::string AttachLoop()
    {
        // losetup -f --show picks a free loop device and prints its path, which is read back as
        // the first line of output.
        const std::string command = "losetup -f --show " + m_file.string() + " 2>/dev/null";
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return {};
        char line[128] = {};
        const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
        ::pclose(pipe);
        if (!got) return {};
        m_loop = line;
        while (!m_loop.empty() && (m_loop.back() == '\n')) m_loop.pop_back();
        return m_loop;
    }
    HANDLE Open(const std::string& path)
    {
        // The narrow path is widened one byte per character.
        const std::wstring wide(path.begin(), path.end());
        return m.CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    }

    LinuxBackend m;
    fs::path m_file;
    std::string m_loop;
};

TEST_F(RealDevice, PassThroughOnAPlainFileFailsCleanly)
{
    HANDLE h = Open(m_file.string());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Buffered r = MakeBuffered(SCSI_IOCTL_DATA_IN, 50);
    DWORD returned = 99;
    // On a regular file the SG_IO ioctl fails with ENOTTY, seen as ERROR_NOT_SUPPORTED, and
    // returned goes from 99 to 0.
    EXPECT_FALSE(m.DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, &r, sizeof(SCSI_PASS_THROUGH), &r, sizeof r, &returned,
                                   nullptr));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));  // ENOTTY
    EXPECT_EQ(returned, 0u);
    EXPECT_TRUE(m.CloseHandle(h));
}

TEST_F(RealDevice, PassThroughOnALoopDeviceFailsCleanly)
{
    const std::string loop = AttachLoop();
    if (loop.empty()) GTEST_SKIP() << "no loop device can be attached here (needs losetup and root)";
    HANDLE h = Open(loop);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Both record forms are tried. Each must fail with some error other than an invalid handle and
    // must clear returned.
    for (const bool direct : {false, true}) {
        unsigned char data[64];
        Buffered b = MakeBuffered(SCSI_IOCTL_DATA_IN, 50);
        Direct d = MakeDirect(SCSI_IOCTL_DATA_IN, data, sizeof data);
        void* record = direct ? static_cast<void*>(&d) : static_cast<void*>(&b);
        const DWORD size = direct ? sizeof d : sizeof b;
        DWORD returned = 99;
        // The loop driver knows no SCSI: the kernel refuses SG_IO.
        EXPECT_FALSE(m.DeviceIoControl(h, direct ? IOCTL_SCSI_PASS_THROUGH_DIRECT : IOCTL_SCSI_PASS_THROUGH, record,
                                       size, record, size, &returned, nullptr));
        const DWORD error = m.GetLastError();
        EXPECT_NE(error, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_NE(error, static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(returned, 0u);
    }
    EXPECT_TRUE(m.CloseHandle(h));
}

TEST_F(RealDevice, DismountIsGrantedOnlyWhenNothingIsMounted)
{
    HANDLE file = Open(m_file.string());
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // Nothing is mounted from a plain file, so the dismount is granted.
    EXPECT_TRUE(m.DeviceIoControl(file, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_TRUE(m.CloseHandle(file));

    // The image is given a FAT16 file system before the loop device is attached over it.
    if (std::system(("mkfs.fat -F 16 " + m_file.string() + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "mkfs.fat is not available here";
    const std::string loop = AttachLoop();
    if (loop.empty()) GTEST_SKIP() << "no loop device can be attached here (needs losetup and root)";
    HANDLE h = Open(loop);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(m.DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));

    const fs::path mountPoint = m_file.string() + ".mnt";
    fs::create_directories(mountPoint);
    if (std::system(("mount -t vfat " + loop + " " + mountPoint.string() + " 2>/dev/null").c_str()) != 0) {
        fs::remove(mountPoint);
        EXPECT_TRUE(m.CloseHandle(h));
        GTEST_SKIP() << "this machine does not allow mounting the loop device";
    }
    // With the loop device mounted, the dismount is refused with ERROR_ACCESS_DENIED.
    EXPECT_FALSE(m.DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Refused, and nothing was unmounted behind the caller's back.
    std::ifstream mounts("/proc/self/mounts");
    const std::string table((std::istreambuf_iterator<char>(mounts)), std::istreambuf_iterator<char>());
    EXPECT_NE(table.find(mountPoint.string()), std::string::npos);

    // Unmounts first, then removes the mount point and closes the handle.
    std::system(("umount " + mountPoint.string()).c_str());
    fs::remove(mountPoint);
    EXPECT_TRUE(m.CloseHandle(h));
}

// The disk that holds this machine's root file system is never granted a
// dismount, whether the file system lies on the disk itself or on one of
// its partitions.
TEST_F(RealDevice, DismountOfTheRootDiskIsRefused)
{
    struct stat root {};
    ASSERT_EQ(::stat("/", &root), 0);
    // Major 0 marks a device with no block device behind it, so there is no disk to test.
    if (major(root.st_dev) == 0) GTEST_SKIP() << "the root file system is not on a block device here";
    char resolved[PATH_MAX];
    const std::string link = "/sys/dev/block/" + std::to_string(major(root.st_dev)) + ":" +
                             std::to_string(minor(root.st_dev));
    if (!::realpath(link.c_str(), resolved)) GTEST_SKIP() << "no sysfs entry for the root device";
    fs::path folder = resolved;
    // sysfs links major:minor to the device's folder. A partition's folder has a partition file
    // and sits under its disk's folder, so the parent is taken in that case.
    if (fs::exists(folder / "partition")) folder = folder.parent_path();
    std::ifstream uevent(folder / "uevent");
    std::string line, node;
    // The DEVNAME line of uevent names the node under /dev.
    while (std::getline(uevent, line))
        if (line.rfind("DEVNAME=", 0) == 0) node = "/dev/" + line.substr(8);
    if (node.empty()) GTEST_SKIP() << "no device node is named for the root disk";
    const std::wstring wide(node.begin(), node.end());
    // The disk is opened for reading only.
    HANDLE h = m.CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                             0, nullptr);
    if (h == INVALID_HANDLE_VALUE) GTEST_SKIP() << "the root disk cannot be opened here, error " << m.GetLastError();
    DWORD returned = 0;
    EXPECT_FALSE(m.DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(m.CloseHandle(h));
}

TEST_F(RealDevice, RawSectorsOfALoopDeviceAsAPhysicalDrive)
{
    if (std::system(("mkfs.fat -F 16 " + m_file.string() + " >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "mkfs.fat is not available here";
    const std::string loop = AttachLoop();
    if (loop.empty()) GTEST_SKIP() << "no loop device can be attached here (needs losetup and root)";
    ::setenv("DORV_PHYSICALDRIVE_7", loop.c_str(), 1);
    HANDLE h = m.CreateFileW(L"\\\\.\\PhysicalDrive7", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    ::unsetenv("DORV_PHYSICALDRIVE_7");
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << m.GetLastError();
    DWORD returned = 0;
    // Nothing is mounted from the loop device, so the dismount is granted.
    EXPECT_TRUE(m.DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    unsigned char sector[512] = {};
    DWORD done = 0;
    ASSERT_TRUE(m.ReadFile(h, sector, sizeof sector, &done, nullptr));
    EXPECT_EQ(done, 512u);
    // The first sector is the FAT16 boot sector, with 0x55 and 0xAA at bytes 510 and 511 and the
    // type label at offset 54.
    EXPECT_EQ(sector[510], 0x55);
    EXPECT_EQ(sector[511], 0xAA);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(sector) + 54, 8), "FAT16   ");
    EXPECT_TRUE(m.CloseHandle(h));
}

TEST_F(RealDevice, OtherControlCodesAndHandles)
{
    HANDLE h = Open(m_file.string());
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // An unknown control code gives ERROR_INVALID_FUNCTION.
    EXPECT_FALSE(m.DeviceIoControl(h, 0x00070000, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_TRUE(m.CloseHandle(h));
    // The same call on the closed handle gives ERROR_INVALID_HANDLE.
    EXPECT_FALSE(m.DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(m.GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

}  // namespace
