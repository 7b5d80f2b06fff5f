// The pass-through record codec the Linux and the simulated machines share:
// the checks, and the write-back around a carrier that stands in for the
// device.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "passthrough.h"
#include "passthrough_records.h"

namespace {

using namespace passthrough_records;

// Each case starts from a 50-byte read record, applies one change and passes its input and output
// sizes to CheckRecord. The first case shows a read needs only the header in its input. Rejected
// records include a Length of whichever of 44 and 56 the header is not, a CDB of 0 or 17 bytes,
// direction 3 or unspecified with 50 bytes to move, areas over the header, past the output or
// wrapping the address range.
TEST(PassThroughRecord, BufferedChecks)
{
    const DWORD size = sizeof(Buffered);
    const DWORD headerOnly = sizeof(SCSI_PASS_THROUGH);
    const struct {
        const char* what;
        void (*change)(Buffered&);
        DWORD inSize;
        DWORD outSize;
        DWORD expected;
    } cases[] = {
        {"a read as the library sends it", [](Buffered&) {}, headerOnly, size, ERROR_SUCCESS},
        {"Length of another layout", [](Buffered& r) { r.spt.Length = sizeof(SCSI_PASS_THROUGH) == 44 ? 56 : 44; }, size,
         size, ERROR_INVALID_PARAMETER},
        {"no command block", [](Buffered& r) { r.spt.CdbLength = 0; }, size, size, ERROR_INVALID_PARAMETER},
        {"a command block of 17 bytes", [](Buffered& r) { r.spt.CdbLength = 17; }, size, size,
         ERROR_INVALID_PARAMETER},
        {"an unknown direction", [](Buffered& r) { r.spt.DataIn = 3; }, size, size, ERROR_INVALID_PARAMETER},
        {"a transfer without a direction", [](Buffered& r) { r.spt.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED; }, size,
         size, ERROR_INVALID_PARAMETER},
        {"sense area past the output", [](Buffered& r) { r.spt.SenseInfoLength = 255; }, size,
         offsetof(Buffered, sense) + 24, ERROR_INVALID_PARAMETER},
        {"sense over the header", [](Buffered& r) { r.spt.SenseInfoOffset = 4; }, size, size,
         ERROR_INVALID_PARAMETER},
        {"read data past the output",
         [](Buffered& r) { r.spt.DataTransferLength = sizeof(Buffered) - offsetof(Buffered, data) + 1; }, size, size,
         ERROR_INVALID_PARAMETER},
        {"data offset far away", [](Buffered& r) { r.spt.DataBufferOffset = static_cast<ULONG_PTR>(~ULONG_PTR{0} << 16); }, size, size,
         ERROR_INVALID_PARAMETER},
        {"data offset that wraps round", [](Buffered& r) { r.spt.DataBufferOffset = ~ULONG_PTR{0} - 10; }, size, size,
         ERROR_INVALID_PARAMETER},
        {"sense offset that wraps round", [](Buffered& r) { r.spt.SenseInfoOffset = 0xFFFFFFF0u; }, size, size,
         ERROR_INVALID_PARAMETER},
        {"write data past the input",
         [](Buffered& r) {
             // A write takes its data from the input, so a header-only input cannot hold it.
             r.spt.DataIn = SCSI_IOCTL_DATA_OUT;
         },
         headerOnly, size, ERROR_INVALID_PARAMETER},
        {"input shorter than the header", [](Buffered&) {}, headerOnly - 1, size, ERROR_INVALID_PARAMETER},
        {"output shorter than the header", [](Buffered&) {}, size, headerOnly - 1, ERROR_INVALID_PARAMETER},
        {"no data and no sense need no areas",
         [](Buffered& r) {
             // With nothing to move and no sense, the header alone suffices on both sides.
             r.spt.DataTransferLength = 0;
             r.spt.SenseInfoLength = 0;
         },
         headerOnly, headerOnly, ERROR_SUCCESS},
    };
    // A fresh record per case keeps one case's change out of the next.
    for (const auto& c : cases) {
        Buffered r = MakeBuffered(SCSI_IOCTL_DATA_IN, 50);
        c.change(r);
        passthrough::Request request;
        EXPECT_EQ(passthrough::CheckRecord(false, &r, c.inSize, c.outSize, request), c.expected) << c.what;
    }
}

TEST(PassThroughRecord, DirectChecks)
{
    unsigned char data[64];
    passthrough::Request request;
    Direct r = MakeDirect(SCSI_IOCTL_DATA_IN, data, sizeof data);
    // In the direct form the data pointer in the record is passed on unchanged, while sense stays
    // at an offset.
    EXPECT_EQ(passthrough::CheckRecord(true, &r, sizeof r, sizeof r, request), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(request.dataBuffer, data);
    EXPECT_EQ(request.senseOffset, offsetof(Direct, sense));

    // With 64 bytes to move, a null data pointer is rejected, as is a null record.
    r.sptd.DataBuffer = nullptr;
    EXPECT_EQ(passthrough::CheckRecord(true, &r, sizeof r, sizeof r, request), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(passthrough::CheckRecord(true, nullptr, sizeof r, sizeof r, request),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// A device that claims more than it was asked for: the codec keeps the
// answer inside the request.
TEST(PassThroughCodec, AnswersAreWrittenBackWithinTheRequest)
{
    Buffered r = MakeBuffered(SCSI_IOCTL_DATA_IN, 50);
    // The 0xEE fill marks bytes the answer must leave alone.
    std::memset(r.data, 0xEE, sizeof r.data);
    std::memset(r.sense, 0xEE, sizeof r.sense);
    // Fills only the lengths asked for, but reports 150 bytes moved and 255 sense bytes.
    const auto greedy = [](const passthrough::Request& request, void* data, unsigned char* sense,
                           passthrough::Outcome& outcome) -> DWORD {
        std::memset(data, 0x40, request.transferLength);
        std::memset(sense, 0x70, request.senseLength);
        outcome.scsiStatus = 2;
        outcome.transferred = request.transferLength + 100;
        outcome.senseLength = 255;
        return ERROR_SUCCESS;
    };
    DWORD returned = 0;
    // The whole record goes in, so what the answer does not cover comes back as it was.
    ASSERT_EQ(passthrough::PassThrough(greedy, false, &r, sizeof r, &r, sizeof r, &returned),
              static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(r.spt.ScsiStatus, 2);
    // Reported lengths are cut back to the request's own 50 data bytes and 24 sense bytes, so
    // data[50] and sense[24] keep 0xEE.
    EXPECT_EQ(r.spt.DataTransferLength, 50u);
    EXPECT_EQ(r.spt.SenseInfoLength, 24);
    EXPECT_EQ(r.data[49], 0x40);
    EXPECT_EQ(r.data[50], 0xEE);
    EXPECT_EQ(r.sense[23], 0x70);
    EXPECT_EQ(r.sense[24], 0xEE);
    // The returned count runs to the end of the 50 data bytes: the data area's offset plus 50.
    EXPECT_EQ(returned, offsetof(Buffered, data) + 50);
}

// The record must come back byte for byte and any given count must be zeroed; the carrier runs
// only if both the record and the count pointer pass, so a null count never reaches the device.
TEST(PassThroughCodec, FailuresLeaveTheCallersRecord)
{
    bool carried = false;
    const auto failing = [&](const passthrough::Request&, void*, unsigned char*, passthrough::Outcome&) -> DWORD {
        carried = true;
        return ERROR_SEM_TIMEOUT;
    };
    const struct {
        const char* what;
        bool badRecord;
        bool noReturned;
        DWORD expected;
    } cases[] = {
        {"the device fails", false, false, ERROR_SEM_TIMEOUT},
        {"a bad record never reaches the device", true, false, ERROR_INVALID_PARAMETER},
        {"no count to return", false, true, ERROR_INVALID_PARAMETER},
    };
    for (const auto& c : cases) {
        carried = false;
        Buffered r = MakeBuffered(SCSI_IOCTL_DATA_IN, 50);
        if (c.badRecord) r.spt.CdbLength = 0;
        const Buffered before = r;
        // Starting at 7 shows the count is actively set to zero.
        DWORD returned = 7;
        EXPECT_EQ(passthrough::PassThrough(failing, false, &r, sizeof r, &r, sizeof r, c.noReturned ? nullptr : &returned),
                  c.expected)
            << c.what;
        EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0) << c.what;
        if (!c.noReturned) {
            EXPECT_EQ(returned, 0u) << c.what;
        }
        EXPECT_EQ(carried, c.expected == static_cast<DWORD>(ERROR_SEM_TIMEOUT)) << c.what;
    }
}

}  // namespace
