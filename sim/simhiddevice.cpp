#include "simhiddevice.h"

#include <cstring>

#include "hid/lmhidprotocol.h"

namespace sim {

namespace {

std::wstring Hex4(uint16_t v)
{
    static const wchar_t kHex[] = L"0123456789abcdef";
    std::wstring s(4, L'0');
    for (int i = 3; i >= 0; --i, v = static_cast<uint16_t>(v >> 4)) s[static_cast<size_t>(i)] = kHex[v & 0xF];
    return s;
}

std::wstring Upper(std::wstring s)
{
    for (auto& c : s)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return s;
}

// Setup class of HID devices.
constexpr GUID kHidClass = {0x745A17A0, 0x74D3, 0x11D0, {0xB6, 0xFE, 0x00, 0xA0, 0xC9, 0x0F, 0x57, 0xDA}};

}  // namespace

std::wstring SimHidDevice::InterfacePath() const
{
    return L"\\\\?\\hid#vid_" + Hex4(m_identity.vendorId) + L"&pid_" + Hex4(m_identity.productId) + L"#" +
           std::wstring(m_identity.instance.begin(), m_identity.instance.end()) +
           L"#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

std::vector<UnitInterface> SimHidDevice::Interfaces() const
{
    const std::wstring ids = L"HID\\VID_" + Upper(Hex4(m_identity.vendorId)) + L"&PID_" +
                             Upper(Hex4(m_identity.productId));
    return {{sysguid::kHidInterface, kHidClass, InterfacePath(),
             {ids + L"&REV_" + Upper(Hex4(m_identity.versionNumber)), ids}, L"HID-compliant device"}};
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
    report[1] = m_answer[0];
    report[2] = m_answer[1];
    return true;
}

}  // namespace sim
