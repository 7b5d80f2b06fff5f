// The buffers of a pass-through fuzz case: the record of any bytes, a real
// data buffer for a direct record, and an output buffer with a guard byte
// behind it (or the input buffer itself). Shared by the targets that hand
// such records to a machine, and the check that the answer stays inside the
// output buffer and never claims more than the record asked for.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzzinput.h"
#include "windefs.h"

namespace fuzz {

template <class Header>
Header HeaderOf(const std::vector<uint8_t>& record)
{
    Header h{};
    std::memcpy(&h, record.data(), std::min(sizeof h, record.size()));
    return h;
}

class PassThroughCase {
public:
    static constexpr DWORD kMaxBuffer = 20000;
    static constexpr uint8_t kGuard = 0xEE;

    PassThroughCase(std::vector<uint8_t> record, bool direct, bool sameBuffer, DWORD inSize, DWORD outSize)
        : direct(direct), sameBuffer(sameBuffer), inSize(inSize), outSize(outSize), input(std::move(record))
    {
        input.resize(std::max<size_t>(inSize, sizeof(SCSI_PASS_THROUGH_DIRECT)), 0);
        // A direct record's data pointer is the caller's: give it a real
        // buffer of the length the record names, within reason.
        if (direct) {
            auto h = HeaderOf<SCSI_PASS_THROUGH_DIRECT>(input);
            h.DataTransferLength %= 1u << 16;
            directData.assign(h.DataTransferLength, 0xA5);
            h.DataBuffer = h.DataTransferLength ? directData.data() : nullptr;
            std::memcpy(input.data(), &h, sizeof h);
        }
        output.assign(sameBuffer ? 0 : outSize + 1, kGuard);
        asked.assign(input.begin(), input.begin() + inSize);
    }

    uint8_t* Out() { return sameBuffer ? input.data() : output.data(); }

    // After a successful call that reported `returned` bytes.
    void CheckAnswer(DWORD returned)
    {
        FUZZ_CHECK(returned <= outSize);
        if (!sameBuffer) FUZZ_CHECK(output[outSize] == kGuard);
        const std::vector<uint8_t> answered(Out(), Out() + returned);
        if (direct)
            CheckNoMoreThanAsked<SCSI_PASS_THROUGH_DIRECT>(answered);
        else
            CheckNoMoreThanAsked<SCSI_PASS_THROUGH>(answered);
    }

    const bool direct;
    const bool sameBuffer;
    const DWORD inSize;
    const DWORD outSize;
    std::vector<uint8_t> input;
    std::vector<uint8_t> directData;
    std::vector<uint8_t> output;
    std::vector<uint8_t> asked;  // the record as it went in

private:
    template <class Header>
    void CheckNoMoreThanAsked(const std::vector<uint8_t>& answered) const
    {
        const auto before = HeaderOf<Header>(asked);
        const auto after = HeaderOf<Header>(answered);
        FUZZ_CHECK(after.DataTransferLength <= before.DataTransferLength);
        FUZZ_CHECK(after.SenseInfoLength <= before.SenseInfoLength);
    }
};

}  // namespace fuzz
