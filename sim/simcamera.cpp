/*
 * Plays the pen camera as a mass-storage unit. Its INQUIRY data carries an eight-byte id chosen by
 * mode, and OnCommand accepts only 16-byte vendor command blocks ending in the signature, routing
 * them to the date-and-time taker, the checksum answer or a key-set answer. The wrong-answer flag
 * spoils both kinds of answer, and accepted dates go into a bounded deque beside a running count.
 */
#include "simcamera.h"

#include <cstring>

#include "dorv_camera.h"
#include "massstorage/lmcameraprotocol.h"

namespace sim {

SimCamera::Identity SimCamera::DefaultIdentity()
{
    return {DORV_CAMERA_VENDOR, DORV_CAMERA_PRODUCT, "1.00", "DV20100302000001"};
}

SimCamera::SimCamera(Identity identity, CameraMode mode) : MassStorageUnit(std::move(identity)), m_mode(mode) {}

std::vector<uint8_t> SimCamera::InquiryData() const
{
    auto data = StandardInquiry(kInquirySize);
    const char* id = m_mode == CameraMode::Product ? lmcam::kIdProduct : lmcam::kIdInternal;
    std::memcpy(&data[lmcam::kIdOffset], id, 8);
    return data;
}

ScsiOutcome SimCamera::OnCommand(const ScsiCommand& command)
{
    const uint8_t* cdb = command.cdb;
    if (cdb[0] != lmcam::kOpVendor && cdb[0] != lmcam::kOpKeySet0) return Refuse(kAscInvalidOpcode);
    // Without the signature the block is not one of the camera's own.
    if (command.cdbLength != 16 || cdb[14] != lmcam::kVendorSignature[0] || cdb[15] != lmcam::kVendorSignature[1])
        return Refuse(kAscInvalidOpcode);

    if (cdb[0] == lmcam::kOpVendor && cdb[1] == lmcam::kSubDateTime) return TakeDateTime(command);
    if (cdb[1] == lmcam::kSubChallenge) {
        // A challenge must have a data-in phase to carry its answer back; any other direction is
        // refused as an invalid field.
        if (command.direction != Direction::In) return Refuse(kAscInvalidFieldInCdb);
        if (cdb[0] == lmcam::kOpKeySet0) return AnswerKey(command, 0);
        // The checksum challenge and the key command of key set 1 share their
        // first two bytes; the camera tells them apart by the length asked.
        return command.length >= 10 ? AnswerKey(command, 1) : AnswerChecksum(command);
    }
    return Refuse(kAscInvalidOpcode);
}

ScsiOutcome SimCamera::TakeDateTime(const ScsiCommand& command)
{
    const uint8_t* cdb = command.cdb;
    if (cdb[2] != lmcam::kCodeDateTime || command.length != 0) return Refuse(kAscInvalidFieldInCdb);
    DateTime dt;
    // The seven date bytes sit at CDB offsets 3 to 9; only month, day, hour, minute and second are
    // range-checked, so the two year bytes take any value.
    std::memcpy(dt.data(), cdb + 3, dt.size());
    const bool valid = dt[2] >= 1 && dt[2] <= 12 && dt[3] >= 1 && dt[3] <= 31 && dt[4] < 24 && dt[5] < 60 && dt[6] < 60;
    if (!valid) return Refuse(kAscInvalidFieldInCdb);
    // With 16 already kept the oldest goes first, while m_dateTimeCount keeps counting every
    // accepted one.
    if (m_dateTimes.size() == kDateTimesKept) m_dateTimes.pop_front();
    m_dateTimes.push_back(dt);
    ++m_dateTimeCount;
    return ScsiOutcome::Good();
}

ScsiOutcome SimCamera::AnswerChecksum(const ScsiCommand& command)
{
    const uint16_t answer = lmcam::ChecksumAnswer(command.cdb + 2);
    uint8_t reply[2] = {static_cast<uint8_t>(answer >> 8), static_cast<uint8_t>(answer & 0xFF)};
    // A wrong answer bumps the low byte by one, wrapping FF to 00, so it always differs from the
    // right one.
    if (m_wrongAnswer) reply[1] = static_cast<uint8_t>(reply[1] + 1);
    return SendData(command, reply, sizeof(reply), sizeof(reply));
}

ScsiOutcome SimCamera::AnswerKey(const ScsiCommand& command, int32_t keySet)
{
    uint8_t reply[10];
    if (!lmcam::AnswerKeyChallenge(keySet, command.cdb + 3, reply)) return Refuse(kAscInvalidFieldInCdb);
    // Flipping bit 0 of the byte at the first answer position makes the key answer differ in
    // exactly one bit.
    if (m_wrongAnswer) reply[lmcam::kAnswerPositions[0]] ^= 0x01;
    return SendData(command, reply, sizeof(reply), sizeof(reply));
}

}  // namespace sim
