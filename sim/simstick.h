// An ordinary USB stick: a plain INQUIRY and a refusal for every vendor command.
#pragma once

#include "simunit.h"

namespace sim {

class SimStick : public MassStorageUnit {
public:
    static Identity DefaultIdentity();  // "Generic" / "Flash Disk" / "8.07"
    explicit SimStick(Identity identity = DefaultIdentity());

protected:
    ScsiOutcome OnCommand(const ScsiCommand& command) override;
    std::vector<uint8_t> InquiryData() const override;
};

}  // namespace sim
