/*
 * Answers INQUIRY with the 36-byte standard data and refuses every other command that Execute
 * passes to OnCommand.
 */
#include "simstick.h"

namespace sim {

SimStick::Identity SimStick::DefaultIdentity() { return {"Generic", "Flash Disk", "8.07", "CC5EA0D4"}; }

SimStick::SimStick(Identity identity) : MassStorageUnit(std::move(identity)) {}

std::vector<uint8_t> SimStick::InquiryData() const { return StandardInquiry(36); }

ScsiOutcome SimStick::OnCommand(const ScsiCommand&) { return Refuse(kAscInvalidOpcode); }

}  // namespace sim
