/*
 * Models a HID interface for the simulated machine. SimHidDevice builds its path and enumeration
 * record from its identity and the top-level usage that Caps reports, and SimVendorHid plays the
 * vendor device behind the report calls. SetReport takes either an open or close notice, recorded
 * with the path it came on, or a challenge, whose bytes are recorded and whose answer is computed
 * and kept. GetReport hands that answer back only after a challenge has arrived, and AnswersOn
 * limits both steps to the paths chosen by m_answers.
 */
#include "simhiddevice.h"

#include <cstring>

#include "hid/lmhidprotocol.h"
#include "usbnames.h"

namespace sim {

std::wstring SimHidDevice::InterfacePath() const
{
    return usbnames::HidPath(m_identity.vendorId, m_identity.productId, -1, m_identity.instance);
}

std::vector<UnitInterface> SimHidDevice::Interfaces() const
{
    // The usage page and usage come from the subclass's Caps, so the enumerated interface carries
    // the device's top-level usage.
    const HIDP_CAPS caps = Caps();
    usbnames::HidIdentity identity;
    identity.vendor = m_identity.vendorId;
    identity.product = m_identity.productId;
    identity.version = m_identity.versionNumber;
    identity.instance = m_identity.instance;
    identity.usagePage = caps.UsagePage;
    identity.usage = caps.Usage;
    return {usbnames::HidInterface(identity)};
}

SimVendorHid::Identity SimVendorHid::DefaultIdentity() { return {0x1234, 0x5678, 0x0100, "7&1a2b3c4d&0&0000"}; }

SimVendorHid::SimVendorHid(Identity identity, Answers answers) : SimHidDevice(std::move(identity)), m_answers(answers)
{
}

HIDP_CAPS SimVendorHid::Caps() const
{
    HIDP_CAPS caps{};
    caps.UsagePage = 0xFF00;  // vendor-defined
    caps.Usage = 0x0001;
    // The extra byte is the report id ahead of the answer bytes.
    caps.InputReportByteLength = 1 + lmhid::kAnswerLength;
    caps.OutputReportByteLength = lmhid::kNoticeLength;
    caps.FeatureReportByteLength = lmhid::kNoticeLength;
    return caps;
}

bool SimVendorHid::AnswersOn(HidReportKind kind) const
{
    switch (m_answers) {
    case Answers::Both: return true;
    case Answers::OutputInput: return kind != HidReportKind::Feature;
    case Answers::Feature: return kind == HidReportKind::Feature;
    case Answers::Neither: break;
    }
    return false;
}

bool SimVendorHid::SetReport(HidReportKind kind, const uint8_t* report, ULONG length)
{
    if (kind == HidReportKind::Input) return false;
    uint16_t vid = 0, pid = 0;
    uint8_t state = 0;
    // A notice is taken on the output or feature path whatever m_answers says.
    if (length == lmhid::kNoticeLength && lmhid::ParseNotice(report, length, vid, pid, state)) {
        Notice notice{kind, {}};
        std::memcpy(notice.report.data(), report, notice.report.size());
        m_notices.push_back(notice);
        return true;
    }
    // Each report has one length; anything else is not a whole report.
    if (report[0] != lmhid::kChallengeReportId || length != 1 + lmhid::kChallengeLength || !AnswersOn(kind))
        return false;
    std::array<uint8_t, 4> challenge;
    std::memcpy(challenge.data(), report + 1, challenge.size());
    m_challenges.push_back(challenge);
    lmhid::AnswerChallenge(challenge.data(), m_answer.data());
    // Flipping bit 0 of the first answer byte makes the answer wrong after SetWrongAnswer(true).
    if (m_wrongAnswer) m_answer[0] ^= 0x01;
    m_challenged = true;
    return true;
}

bool SimVendorHid::GetReport(HidReportKind kind, uint8_t* report, ULONG length)
{
    if (kind == HidReportKind::Output) return false;
    if (report[0] != lmhid::kChallengeReportId || length != 1 + lmhid::kAnswerLength || !AnswersOn(kind) ||
        !m_challenged)
        return false;
    // m_challenged stays set, so later reads repeat the last answer until the next challenge
    // replaces it.
    report[1] = m_answer[0];
    report[2] = m_answer[1];
    return true;
}

}  // namespace sim
