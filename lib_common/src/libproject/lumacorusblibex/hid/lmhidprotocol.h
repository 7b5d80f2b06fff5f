// The HID kind's handshake values, in one place for the library (host side)
// and the simulated HID devices (device side). A change here changes what a
// device must answer: the tests pin a fixed challenge/answer vector.
#pragma once

#include <cstdint>

namespace lmhid {

// Report ids: the challenge and its answer travel in 0xF0, the open and
// close notices in 0xF1.
inline constexpr uint8_t kChallengeReportId = 0xF0;
inline constexpr uint8_t kNoticeReportId = 0xF1;

// Last byte of a notice.
inline constexpr uint8_t kNoticeOpened = 0xD0;
inline constexpr uint8_t kNoticeClosing = 0xD1;

// Payload lengths, without the report id.
inline constexpr int kChallengeLength = 4;
inline constexpr int kAnswerLength = 2;
// A whole notice report, id included.
inline constexpr int kNoticeLength = 6;

// The answer is the 16-bit sum of the four challenge bytes exclusive-or this
// mask, low byte first.
inline constexpr uint16_t kAnswerMask = 0xA55E;

inline uint16_t ExpectedAnswer(const uint8_t abyChallenge[kChallengeLength])
{
    uint16_t wSum = 0;
    for (int i = 0; i < kChallengeLength; ++i) wSum = static_cast<uint16_t>(wSum + abyChallenge[i]);
    return static_cast<uint16_t>(wSum ^ kAnswerMask);
}

inline uint16_t AnswerFromBytes(const uint8_t abyAnswer[kAnswerLength])
{
    return static_cast<uint16_t>(abyAnswer[0] | (abyAnswer[1] << 8));
}

// Device side: the answer payload for a challenge payload.
inline void AnswerChallenge(const uint8_t abyChallenge[kChallengeLength], uint8_t abyAnswer[kAnswerLength])
{
    uint16_t wAnswer = ExpectedAnswer(abyChallenge);
    abyAnswer[0] = static_cast<uint8_t>(wAnswer & 0xFF);
    abyAnswer[1] = static_cast<uint8_t>(wAnswer >> 8);
}

// Host side: the whole notice report for the device's ids.
inline void BuildNotice(uint16_t wVendorId, uint16_t wProductId, uint8_t byState, uint8_t abyNotice[kNoticeLength])
{
    abyNotice[0] = kNoticeReportId;
    abyNotice[1] = static_cast<uint8_t>(wVendorId & 0xFF);
    abyNotice[2] = static_cast<uint8_t>(wVendorId >> 8);
    abyNotice[3] = static_cast<uint8_t>(wProductId & 0xFF);
    abyNotice[4] = static_cast<uint8_t>(wProductId >> 8);
    abyNotice[5] = byState;
}

// Device side: reads a received notice; false when the report is none.
inline bool ParseNotice(const uint8_t* pbyReport, uint32_t dwLength, uint16_t& wVendorId, uint16_t& wProductId,
                        uint8_t& byState)
{
    if (pbyReport == nullptr || dwLength < static_cast<uint32_t>(kNoticeLength) || pbyReport[0] != kNoticeReportId)
        return false;
    if (pbyReport[5] != kNoticeOpened && pbyReport[5] != kNoticeClosing) return false;
    wVendorId = static_cast<uint16_t>(pbyReport[1] | (pbyReport[2] << 8));
    wProductId = static_cast<uint16_t>(pbyReport[3] | (pbyReport[4] << 8));
    byState = pbyReport[5];
    return true;
}

}  // namespace lmhid
