// The pen camera as a USB mass-storage unit: it identifies itself in its
// INQUIRY data, answers both challenge methods and takes the date and time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "simunit.h"

namespace sim {

enum class CameraMode { Product, Internal };

class SimCamera : public MassStorageUnit {
public:
    using DateTime = std::array<uint8_t, 7>;  // year high, year low, month, day, hour, minute, second

    static Identity DefaultIdentity();  // "DORV" / "Video Camera" / "1.00", serial DV20100302000001
    explicit SimCamera(Identity identity = DefaultIdentity(), CameraMode mode = CameraMode::Product);

    void SetMode(CameraMode mode) { m_mode = mode; }
    CameraMode Mode() const { return m_mode; }
    // Answers both challenge methods with a value the host cannot accept.
    void SetWrongChallengeAnswer(bool wrong) { m_wrongAnswer = wrong; }

    // The latest dates and times the camera took, oldest first: at most
    // kDateTimesKept, so a demo that runs for days stays the same size.
    static constexpr size_t kDateTimesKept = 16;
    const std::deque<DateTime>& DateTimes() const { return m_dateTimes; }
    // How many it took in all.
    uint64_t DateTimeCount() const { return m_dateTimeCount; }
    void ClearDateTimes()
    {
        m_dateTimes.clear();
        m_dateTimeCount = 0;
    }

    static constexpr size_t kInquirySize = 56;

protected:
    ScsiOutcome OnCommand(const ScsiCommand& command) override;
    std::vector<uint8_t> InquiryData() const override;

private:
    ScsiOutcome TakeDateTime(const ScsiCommand& command);
    ScsiOutcome AnswerChecksum(const ScsiCommand& command);
    ScsiOutcome AnswerKey(const ScsiCommand& command, int32_t keySet);

    CameraMode m_mode;
    bool m_wrongAnswer = false;
    std::deque<DateTime> m_dateTimes;
    uint64_t m_dateTimeCount = 0;
};

}  // namespace sim
