/*
 * Tests the simulated camera and stick behind the Windows SCSI pass-through calls. Each test plugs
 * units into a sim::SimMachine made current by sim::ScopedMachine and opens them through
 * simtest::Open. It then drives IOCTL_SCSI_PASS_THROUGH or its direct form with simtest::Buffered
 * and simtest::Direct. Replies are checked down to the byte: INQUIRY fields, pinned vendor-command
 * answers, fixed-format sense data, returned byte counts, and that refused records leave memory
 * unchanged. The camera's own counters (CommandsRun, DateTimes) and the machine's call log show
 * what actually reached the unit.
 */
#include <gtest/gtest.h>

#include "simtestutil.h"

namespace {

using simtest::Buffered;
using simtest::VendorCdb;

// Members are initialized in declaration order, so the machine exists before scope installs it,
// and the camera is plugged before h opens it; reordering the fields would plug or open against a
// machine not yet installed. The destructor body closes h while the machine is still alive,
// because members are destroyed only after the body runs.
class CameraTest : public ::testing::Test {
protected:
    CameraTest() : scope(m), cam(m.PlugCamera()), h(simtest::Open(cam)) {}
    ~CameraTest() override { sys::CloseHandle(h); }

    sim::SimMachine m;
    sim::ScopedMachine scope;
    sim::SimCamera& cam;
    HANDLE h;
};

// Checks the reply to a refused command: CHECK CONDITION, 18 bytes of fixed-format current sense
// (0x70), sense key 5 (ILLEGAL REQUEST) in the low nibble of byte 2, and the given additional
// sense code at byte 12 with qualifier 0 at byte 13. No data may have moved. The ASSERTs here
// return only from this helper, not from the calling test.
void ExpectIllegalRequest(const simtest::Reply& r, uint8_t asc)
{
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.status, sim::kStatusCheckCondition);
    ASSERT_EQ(r.sense.size(), 18u);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[2] & 0x0F, 0x05);
    EXPECT_EQ(r.sense[12], asc);
    EXPECT_EQ(r.sense[13], 0x00);
    EXPECT_EQ(r.transferred, 0u);
}

TEST_F(CameraTest, InquiryCarriesIdentityAndProductMark)
{
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    const auto r = Buffered(h, simtest::kInquiry50, 50);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 0);
    ASSERT_EQ(r.transferred, 50u);
    // Bytes 8–15, 16–31 and 32–35 are the standard vendor, product and revision fields; bytes
    // 36–43 carry the camera's mark, which follows its mode.
    EXPECT_EQ(std::string(r.data.begin() + 8, r.data.begin() + 16), "DORV    ");
    EXPECT_EQ(std::string(r.data.begin() + 16, r.data.begin() + 32), "Video Camera    ");
    EXPECT_EQ(std::string(r.data.begin() + 32, r.data.begin() + 36), "1.00");
    EXPECT_EQ(std::string(r.data.begin() + 36, r.data.begin() + 44), "LM-PROD.");
    EXPECT_EQ(r.senseLength, 0);

    // Switching the mode changes only the mark, and the same open handle keeps working.
    cam.SetMode(sim::CameraMode::Internal);
    const auto internal = Buffered(h, simtest::kInquiry50, 50);
    EXPECT_EQ(std::string(internal.data.begin() + 36, internal.data.begin() + 44), "LM-TOOLS");
}

TEST_F(CameraTest, InquiryIsCutByAllocationAndTransferLength)
{
    struct Case {
        uint8_t allocation;
        ULONG transfer;
        ULONG expected;
    };
    const Case cases[] = {
        {0x32, 50, 50},  // the host's usual request
        {0x24, 50, 36},  // a shorter allocation length returns only that much
        {0xFF, 100, sim::SimCamera::kInquirySize},  // more than the data: the data's own length
        {0x32, 20, 20},  // the transfer length cuts too
    };
    for (const auto& c : cases) {
        // Byte 4 of the six-byte INQUIRY block is the allocation length; the count moved is the
        // least of it, the transfer length and kInquirySize, e.g. 0x24 against a transfer of 50
        // gives 36.
        const auto r = Buffered(h, {0x12, 0, 0, 0, c.allocation, 0}, c.transfer);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.transferred, c.expected) << int(c.allocation) << "/" << c.transfer;
        // What comes back is the header, then data up to the transferred end.
        EXPECT_EQ(r.returned, offsetof(simtest::BufferedRecord, data) + c.expected);
    }
}

TEST_F(CameraTest, ChecksumChallengeAnswersThePinnedVectors)
{
    struct Case {
        std::array<uint8_t, 7> challenge;
        std::array<uint8_t, 2> answer;
    };
    // Bytes 0 and 1 of the block select the checksum command and bytes 2–8 carry the seven
    // challenge bytes; the answers are fixed expected values.
    const Case cases[] = {
        {{0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C, 0xD6}, {0x59, 0x8D}},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x5C, 0xC5}},
    };
    for (const auto& c : cases) {
        auto cdb = VendorCdb({0xF0, 0xF0});
        std::copy(c.challenge.begin(), c.challenge.end(), cdb.begin() + 2);
        const auto r = Buffered(h, cdb, 2);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.transferred, 2u);
        EXPECT_EQ(r.data[0], c.answer[0]);
        EXPECT_EQ(r.data[1], c.answer[1]);
    }
}

TEST_F(CameraTest, KeyCommandAnswersThePinnedVectorsForBothKeySets)
{
    struct Case {
        uint8_t opcode;
        std::array<uint8_t, 10> id;
        std::array<uint8_t, 10> reply;
    };
    // The same id under opcode 0xFF and under 0xF0 gets different replies, so the first byte
    // selects the key set; the id fills bytes 3–12.
    const Case cases[] = {
        {0xFF,
         {0x78, 0x56, 0x34, 0x12, 0xEB, 0xDE, 0xBC, 0x9A, 0xA9, 0xA9},
         {0x28, 0x35, 0xB9, 0xA9, 0xA9, 0x87, 0x47, 0xB2, 0xDE, 0xC8}},
        {0xF0,
         {0x78, 0x56, 0x34, 0x12, 0xEB, 0xDE, 0xBC, 0x9A, 0xA9, 0xA9},
         {0xDA, 0x43, 0x80, 0xA9, 0xA9, 0xC8, 0x3A, 0x70, 0xB8, 0x2D}},
        {0xF0,
         {0xEF, 0xBE, 0xAD, 0xDE, 0x66, 0x03, 0x02, 0x01, 0x76, 0x67},
         {0x89, 0x21, 0x32, 0x76, 0x67, 0x12, 0x8F, 0xD2, 0x60, 0x6A}},
    };
    for (const auto& c : cases) {
        auto cdb = VendorCdb({c.opcode, 0xF0, 0x00});
        std::copy(c.id.begin(), c.id.end(), cdb.begin() + 3);
        const auto r = Buffered(h, cdb, 10);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.transferred, 10u);
        EXPECT_TRUE(std::equal(c.reply.begin(), c.reply.end(), r.data.begin())) << "opcode " << int(c.opcode);
    }
}

TEST_F(CameraTest, KeyBlockBreakingTheRelationIsRefused)
{
    // Differs from the first pinned id only at byte 7 (0xEC for 0xEB), and the camera rejects it
    // as an invalid field instead of answering.
    auto cdb = VendorCdb({0xFF, 0xF0, 0x00, 0x78, 0x56, 0x34, 0x12, 0xEC, 0xDE, 0xBC, 0x9A, 0xA9, 0xA9});
    ExpectIllegalRequest(Buffered(h, cdb, 10), sim::kAscInvalidFieldInCdb);
}

TEST_F(CameraTest, WrongAnswerFaultSpoilsBothMethods)
{
    // With the fault on, both commands still complete with good status; only the known answers
    // from the pinned vectors must no longer appear.
    cam.SetWrongChallengeAnswer(true);
    auto checksum = VendorCdb({0xF0, 0xF0, 0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C, 0xD6});
    const auto r1 = Buffered(h, checksum, 2);
    ASSERT_TRUE(r1.ok);
    EXPECT_EQ(r1.status, 0);
    EXPECT_FALSE(r1.data[0] == 0x59 && r1.data[1] == 0x8D);

    auto key = VendorCdb({0xFF, 0xF0, 0x00, 0x78, 0x56, 0x34, 0x12, 0xEB, 0xDE, 0xBC, 0x9A, 0xA9, 0xA9});
    const auto r2 = Buffered(h, key, 10);
    ASSERT_TRUE(r2.ok);
    EXPECT_NE(r2.data[0], 0x28);
}

TEST_F(CameraTest, DateTimeCommandIsKeptInOrder)
{
    // Passing an empty outgoing vector makes these blocks carry a data-out phase of zero bytes.
    const std::vector<uint8_t> none;
    auto first = VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 9, 5, 7});
    auto second = VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 9, 5, 8});
    const auto r = Buffered(h, first, 0, &none);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.transferred, 0u);
    // With nothing transferred, the reply holds only the header.
    EXPECT_EQ(r.returned, sizeof(SCSI_PASS_THROUGH));
    ASSERT_TRUE(Buffered(h, second, 0, &none).ok);
    // DateTimes keeps the seven bytes after the three-byte command prefix, in arrival order.
    ASSERT_EQ(cam.DateTimes().size(), 2u);
    EXPECT_EQ(cam.DateTimes()[0], (sim::SimCamera::DateTime{0x07, 0xDA, 8, 20, 9, 5, 7}));
    EXPECT_EQ(cam.DateTimes()[1], (sim::SimCamera::DateTime{0x07, 0xDA, 8, 20, 9, 5, 8}));
}

// A demo sends a date every tick for days: the camera keeps only the latest.
TEST_F(CameraTest, DateTimeHistoryStaysBounded)
{
    const std::vector<uint8_t> none;
    constexpr int kSent = 1000;
    for (int i = 0; i < kSent; ++i) {
        // Bytes 7–9 get i/3600, i/60 % 60 and i % 60, so the last block (i = 999) ends with 0, 16,
        // 39.
        const auto cdb = VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, static_cast<uint8_t>(i / 3600),
                                    static_cast<uint8_t>(i / 60 % 60), static_cast<uint8_t>(i % 60)});
        ASSERT_TRUE(Buffered(h, cdb, 0, &none).ok);
    }
    // DateTimeCount counts every accepted date, even those already dropped from the kept list.
    EXPECT_EQ(cam.DateTimeCount(), static_cast<uint64_t>(kSent));
    ASSERT_EQ(cam.DateTimes().size(), sim::SimCamera::kDateTimesKept);
    EXPECT_EQ(cam.DateTimes().back(), (sim::SimCamera::DateTime{0x07, 0xDA, 8, 20, 0, 16, 39}));  // the 1000th
    // The oldest kept entry lies kDateTimesKept − 1 before the last, so its final byte is 39 −
    // kDateTimesKept + 1; this holds only while kDateTimesKept ≤ 40, so that all kept entries
    // share one minute.
    EXPECT_EQ(cam.DateTimes().front()[6], 39 - sim::SimCamera::kDateTimesKept + 1);
    // ClearDateTimes resets both the count and the list.
    cam.ClearDateTimes();
    EXPECT_EQ(cam.DateTimeCount(), 0u);
    EXPECT_TRUE(cam.DateTimes().empty());
}

TEST_F(CameraTest, MalformedVendorBlocksAreRefused)
{
    const std::vector<uint8_t> none;
    struct Case {
        const char* what;
        std::vector<uint8_t> cdb;
        uint8_t asc;
    };
    // Each case starts from the date block the previous test accepted and breaks one thing: byte
    // 14 or 15 (which VendorCdb fills), the block length, the sub-operation in byte 1, the code in
    // byte 2, or a field value.
    auto unsigned_ = VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 9, 5, 7});
    unsigned_[14] = 0;
    auto halfSigned = VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 9, 5, 7});
    halfSigned[15] = 0x9C;
    auto shortBlock = VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 9, 5, 7});
    // Cutting the 16-byte block to 12 is refused even though its first ten bytes are intact.
    shortBlock.resize(12);
    const Case cases[] = {
        {"no signature", unsigned_, sim::kAscInvalidOpcode},
        {"half a signature", halfSigned, sim::kAscInvalidOpcode},
        {"12-byte block", shortBlock, sim::kAscInvalidOpcode},
        {"unknown sub-operation", VendorCdb({0xF0, 0x01}), sim::kAscInvalidOpcode},
        {"date command with another code", VendorCdb({0xF0, 0xFF, 0x02, 0x07, 0xDA, 8, 20, 9, 5, 7}),
         sim::kAscInvalidFieldInCdb},
        {"month 13", VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 13, 20, 9, 5, 7}), sim::kAscInvalidFieldInCdb},
        {"hour 24", VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 24, 5, 7}), sim::kAscInvalidFieldInCdb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectIllegalRequest(Buffered(h, c.cdb, 0, &none), c.asc);
    }
    // No refused block may leave a stored date behind.
    EXPECT_TRUE(cam.DateTimes().empty());
}

TEST_F(CameraTest, SenseIsCutToTheLengthTheHostGave)
{
    // Built by hand so the sense length can be 14, shorter than the 18 bytes the camera produces;
    // the 0xAA fill shows where writing stops.
    simtest::BufferedRecord rec{};
    rec.spt.Length = sizeof(SCSI_PASS_THROUGH);
    rec.spt.CdbLength = 6;
    rec.spt.Cdb[0] = 0xC1;  // not a command of the camera
    rec.spt.SenseInfoLength = 14;
    rec.spt.SenseInfoOffset = offsetof(simtest::BufferedRecord, sense);
    rec.spt.DataIn = SCSI_IOCTL_DATA_IN;
    std::memset(rec.sense, 0xAA, sizeof(rec.sense));
    DWORD returned = 0;
    // The input is only the header, while the output covers the whole record.
    ASSERT_TRUE(sys::DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, &rec, sizeof(rec.spt), &rec, sizeof(rec), &returned,
                                     nullptr));
    EXPECT_EQ(rec.spt.ScsiStatus, sim::kStatusCheckCondition);
    // SenseInfoLength stays at the 14 bytes the host allowed, not the full sense size.
    EXPECT_EQ(rec.spt.SenseInfoLength, 14);
    EXPECT_EQ(rec.sense[12], sim::kAscInvalidOpcode);
    EXPECT_EQ(rec.sense[13], 0x00);
    EXPECT_EQ(rec.sense[14], 0xAA);
    // The returned count ends at the last sense byte written, since no data came back.
    EXPECT_EQ(returned, offsetof(simtest::BufferedRecord, sense) + 14);
}

TEST_F(CameraTest, DirectFormReadsIntoTheCallersBuffer)
{
    std::vector<uint8_t> buffer(20000, 0xCC);
    // The direct form writes into the caller's buffer; 20000 bytes exceed the 50 the block asks
    // for, and only those 50 are written.
    const auto r = simtest::Direct(h, simtest::kInquiry50, buffer, SCSI_IOCTL_DATA_IN);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.transferred, 50u);
    // The returned count covers only the direct header, never the data in the caller's buffer.
    EXPECT_EQ(r.returned, sizeof(SCSI_PASS_THROUGH_DIRECT));
    EXPECT_EQ(std::string(buffer.begin() + 36, buffer.begin() + 44), "LM-PROD.");
    EXPECT_EQ(buffer[50], 0xCC);

    // Same opcode bytes and id as the second pinned key case, so the reply's first and last bytes
    // must match that case.
    auto key = VendorCdb({0xF0, 0xF0, 0x00, 0x78, 0x56, 0x34, 0x12, 0xEB, 0xDE, 0xBC, 0x9A, 0xA9, 0xA9});
    std::vector<uint8_t> answer(10, 0);
    const auto k = simtest::Direct(h, key, answer, SCSI_IOCTL_DATA_IN);
    ASSERT_TRUE(k.ok);
    EXPECT_EQ(answer[0], 0xDA);
    EXPECT_EQ(answer[9], 0x2D);
}

TEST(SimStick, PlainInquiryAndEveryVendorCommandRefused)
{
    sim::SimMachine m;
    sim::ScopedMachine scope(m);
    auto& stick = m.PlugStick();
    HANDLE h = simtest::Open(stick);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);

    const auto inq = Buffered(h, simtest::kInquiry50, 50);
    ASSERT_TRUE(inq.ok);
    EXPECT_EQ(inq.status, 0);
    // A stick has 36 bytes of INQUIRY data and no mark after them.
    EXPECT_EQ(inq.transferred, 36u);
    EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.begin() + 16), "Generic ");

    const std::vector<uint8_t> none;
    // Each vendor block is refused with invalid opcode both as a 10-byte data-in request and, for
    // the date block, with an empty data-out.
    const std::vector<std::vector<uint8_t>> vendor = {
        VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 9, 5, 7}),
        VendorCdb({0xF0, 0xF0, 0x29, 0x23, 0xBE, 0x84, 0xE1, 0x6C, 0xD6}),
        VendorCdb({0xFF, 0xF0, 0x00, 0x78, 0x56, 0x34, 0x12, 0xEB, 0xDE, 0xBC, 0x9A, 0xA9, 0xA9}),
    };
    for (const auto& cdb : vendor) ExpectIllegalRequest(Buffered(h, cdb, 10), sim::kAscInvalidOpcode);
    ExpectIllegalRequest(Buffered(h, vendor[0], 0, &none), sim::kAscInvalidOpcode);
    sys::CloseHandle(h);
}

// --- Record checks -------------------------------------------------------------

TEST_F(CameraTest, BadRecordsAreRefusedWithoutTouchingMemory)
{
    // Each case spoils one field of an otherwise valid INQUIRY record, or passes a size too small.
    // The call must then fail with ERROR_INVALID_PARAMETER before anything is written or any
    // command runs.
    struct Case {
        const char* what;
        void (*spoil)(simtest::BufferedRecord&);
        DWORD inSize;
        DWORD outSize;
    };
    constexpr DWORD kHeader = sizeof(SCSI_PASS_THROUGH);
    constexpr DWORD kData = offsetof(simtest::BufferedRecord, data);
    // The output kData + 50 fits exactly 50 data bytes, so a transfer of 51 cannot fit, nor can
    // sense at kData + 40 (24 bytes, ending at kData + 64), nor an offset far past it; an input of
    // kData + 10 is too short for 50 outgoing bytes.
    const Case cases[] = {
        {"Length of another layout", [](simtest::BufferedRecord& r) { r.spt.Length = 44 + 4; }, kHeader, kData + 50},
        {"Length zero", [](simtest::BufferedRecord& r) { r.spt.Length = 0; }, kHeader, kData + 50},
        {"sense beyond the output", [](simtest::BufferedRecord& r) { r.spt.SenseInfoOffset = kData + 40; }, kHeader,
         kData + 50},
        {"sense over the header", [](simtest::BufferedRecord& r) { r.spt.SenseInfoOffset = 4; }, kHeader, kData + 50},
        {"data beyond the output", [](simtest::BufferedRecord& r) { r.spt.DataTransferLength = 51; }, kHeader,
         kData + 50},
        {"data offset far out", [](simtest::BufferedRecord& r) { r.spt.DataBufferOffset = 0xFFFFFFF0u; }, kHeader,
         kData + 50},
        {"data offset that wraps the address range",
         [](simtest::BufferedRecord& r) { r.spt.DataBufferOffset = static_cast<ULONG_PTR>(-16); }, kHeader,
         kData + 50},
        {"data over the header", [](simtest::BufferedRecord& r) { r.spt.DataBufferOffset = 8; }, kHeader, kData + 50},
        {"outgoing data beyond the input",
         [](simtest::BufferedRecord& r) { r.spt.DataIn = SCSI_IOCTL_DATA_OUT; }, kData + 10, kData + 50},
        {"input shorter than the header", [](simtest::BufferedRecord&) {}, kHeader - 1, kData + 50},
        {"output shorter than the header", [](simtest::BufferedRecord&) {}, kHeader, kHeader - 1},
        {"command block of 17 bytes", [](simtest::BufferedRecord& r) { r.spt.CdbLength = 17; }, kHeader, kData + 50},
        {"no command block", [](simtest::BufferedRecord& r) { r.spt.CdbLength = 0; }, kHeader, kData + 50},
        {"unknown direction", [](simtest::BufferedRecord& r) { r.spt.DataIn = 3; }, kHeader, kData + 50},
        // The same codec as the Linux machine's, which no transport can carry this for.
        {"a transfer without a direction",
         [](simtest::BufferedRecord& r) { r.spt.DataIn = SCSI_IOCTL_DATA_UNSPECIFIED; }, kHeader, kData + 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The record sits in a larger block whose guard bytes must survive.
        std::vector<uint8_t> block(sizeof(simtest::BufferedRecord) + 64, 0x5A);
        simtest::BufferedRecord rec{};
        rec.spt.Length = sizeof(SCSI_PASS_THROUGH);
        rec.spt.CdbLength = 6;
        std::memcpy(rec.spt.Cdb, simtest::kInquiry50.data(), 6);
        rec.spt.SenseInfoLength = 24;
        rec.spt.SenseInfoOffset = offsetof(simtest::BufferedRecord, sense);
        rec.spt.DataBufferOffset = kData;
        rec.spt.DataIn = SCSI_IOCTL_DATA_IN;
        rec.spt.DataTransferLength = 50;
        // ScsiStatus 0x77 sits inside the compared block, so any status written on refusal would
        // show as a difference.
        rec.spt.ScsiStatus = 0x77;
        c.spoil(rec);
        // Input and output are the same block.
        std::memcpy(block.data(), &rec, sizeof(rec));
        const std::vector<uint8_t> before = block;
        DWORD returned = 12345;
        EXPECT_FALSE(sys::DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, block.data(), c.inSize, block.data(), c.outSize,
                                          &returned, nullptr));
        EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(block, before);
        // CommandsRun is never reset between cases, so one case that reaches the camera also fails
        // every later case.
        EXPECT_EQ(cam.CommandsRun(), 0u);
    }
}

TEST_F(CameraTest, ReplyNeverReachesPastTheOutputLength)
{
    // Separate input and output blocks: only the header and the data the
    // unit sent may land in the output, and nothing after its stated size.
    simtest::BufferedRecord in{};
    in.spt.Length = sizeof(SCSI_PASS_THROUGH);
    in.spt.CdbLength = 6;
    std::memcpy(in.spt.Cdb, simtest::kInquiry50.data(), 6);
    in.spt.DataIn = SCSI_IOCTL_DATA_IN;
    in.spt.DataBufferOffset = offsetof(simtest::BufferedRecord, data);
    // The block asks for 50 bytes but the transfer length caps it at 40, which exactly fills
    // outSize.
    in.spt.DataTransferLength = 40;
    std::vector<uint8_t> out(sizeof(simtest::BufferedRecord), 0x5A);
    const DWORD outSize = offsetof(simtest::BufferedRecord, data) + 40;
    DWORD returned = 0;
    ASSERT_TRUE(sys::DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH, &in, sizeof(in.spt), out.data(), outSize, &returned,
                                     nullptr));
    EXPECT_EQ(returned, outSize);
    for (size_t i = outSize; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << i;
    SCSI_PASS_THROUGH header{};
    std::memcpy(&header, out.data(), sizeof(header));
    // The header written back reports the 40 bytes moved.
    EXPECT_EQ(header.DataTransferLength, 40u);
}

TEST_F(CameraTest, DirectRecordChecks)
{
    std::vector<uint8_t> buffer(50);
    simtest::DirectRecord rec{};
    rec.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    rec.sptd.CdbLength = 6;
    std::memcpy(rec.sptd.Cdb, simtest::kInquiry50.data(), 6);
    rec.sptd.DataIn = SCSI_IOCTL_DATA_IN;
    rec.sptd.DataTransferLength = 50;
    rec.sptd.DataBuffer = nullptr;  // a length without a buffer
    DWORD returned = 0;
    EXPECT_FALSE(
        sys::DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &rec, sizeof(rec), &rec, sizeof(rec), &returned, nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The buffered header's Length on a direct request.
    rec.sptd.DataBuffer = buffer.data();
    rec.sptd.Length = sizeof(SCSI_PASS_THROUGH) + 8;
    EXPECT_FALSE(
        sys::DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &rec, sizeof(rec), &rec, sizeof(rec), &returned, nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    rec.sptd.Length = sizeof(SCSI_PASS_THROUGH_DIRECT);
    // A null returned-bytes pointer is refused as well.
    EXPECT_FALSE(sys::DeviceIoControl(h, IOCTL_SCSI_PASS_THROUGH_DIRECT, &rec, sizeof(rec), &rec, sizeof(rec), nullptr,
                                      nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // None of the three refusals reached the camera.
    EXPECT_EQ(cam.CommandsRun(), 0u);
}

TEST_F(CameraTest, OtherControlCodesAndHandles)
{
    DWORD returned = 0;
    uint8_t buffer[64] = {};
    // A control code the unit does not handle fails with ERROR_INVALID_FUNCTION; a handle value
    // the machine never issued fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(sys::DeviceIoControl(h, FSCTL_DISMOUNT_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_FUNCTION));
    EXPECT_FALSE(sys::DeviceIoControl(reinterpret_cast<HANDLE>(0x7777), IOCTL_SCSI_PASS_THROUGH, buffer, 64, buffer,
                                      64, &returned, nullptr));
    EXPECT_EQ(sys::GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(CameraTest, CallLogKeepsCodeLengthsAndInputRecord)
{
    // ClearCalls drops what fixture setup logged, so exactly one DeviceIoControl remains.
    m.ClearCalls();
    auto cdb = VendorCdb({0xF0, 0xFF, 0x01, 0x07, 0xDA, 8, 20, 9, 5, 7});
    const std::vector<uint8_t> none;
    ASSERT_TRUE(Buffered(h, cdb, 0, &none).ok);
    const auto calls = m.CallsTo("DeviceIoControl");
    ASSERT_EQ(calls.size(), 1u);
    const auto& c = calls[0];
    // numbers holds the call's arguments by position: 1 is the control code, and 2 and 3 are the
    // input and output sizes, which for a no-data command end at the data field. text is the path
    // the handle was opened on.
    EXPECT_EQ(c.numbers.at(1), static_cast<uint64_t>(IOCTL_SCSI_PASS_THROUGH));
    EXPECT_EQ(c.numbers.at(2), offsetof(simtest::BufferedRecord, data));
    EXPECT_EQ(c.numbers.at(3), offsetof(simtest::BufferedRecord, data));
    EXPECT_EQ(c.text, cam.InterfacePath(false));
    ASSERT_EQ(c.input.size(), offsetof(simtest::BufferedRecord, data));
    SCSI_PASS_THROUGH sent{};
    std::memcpy(&sent, c.input.data(), sizeof(sent));
    // The logged input shows a zero-length data-out and a 16-byte block whose VendorCdb arguments
    // start at byte 0, so byte 3 is the fourth argument.
    EXPECT_EQ(sent.DataIn, SCSI_IOCTL_DATA_OUT);
    EXPECT_EQ(sent.DataTransferLength, 0u);
    EXPECT_EQ(sent.CdbLength, 16);
    EXPECT_EQ(sent.Cdb[3], 0x07);
    EXPECT_EQ(sent.Cdb[15], 0x9D);
    EXPECT_EQ(c.result, 1u);
}

}  // namespace
