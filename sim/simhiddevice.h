// Virtual HID devices: an interface in the HID class reached through the HID
// class library's report calls. SimVendorHid is the maker's device, which
// answers the challenge report and takes the open and close notices.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "hidmodule.h"
#include "simunit.h"

namespace sim {

using HidReportKind = hidmodule::ReportKind;

class SimHidDevice : public SimUnit {
public:
    struct Identity {
        uint16_t vendorId = 0;
        uint16_t productId = 0;
        uint16_t versionNumber = 0;
        std::string instance;  // the instance part of the interface path
    };

    const Identity& Ident() const { return m_identity; }
    std::vector<UnitInterface> Interfaces() const override;
    // "\\?\hid#vid_1234&pid_5678#<instance>#{4d1e55b2-f16f-11cf-88cb-001111000030}"
    std::wstring InterfacePath() const;

    // Report lengths (id byte included) and the top-level usage.
    virtual HIDP_CAPS Caps() const = 0;
    // A whole report from the host, its id in byte 0; false: refused.
    virtual bool SetReport(HidReportKind kind, const uint8_t* report, ULONG length) = 0;
    // The host asks for report `report[0]` in `length` bytes; false: refused.
    virtual bool GetReport(HidReportKind kind, uint8_t* report, ULONG length) = 0;

protected:
    explicit SimHidDevice(Identity identity) : m_identity(std::move(identity)) {}

private:
    Identity m_identity;
};

class SimVendorHid : public SimHidDevice {
public:
    // Which report paths the device answers the challenge on.
    enum class Answers { OutputInput, Feature, Both, Neither };
    struct Notice {
        HidReportKind kind;
        std::array<uint8_t, 6> report;
    };

    static Identity DefaultIdentity();  // vid 0x1234, pid 0x5678, version 0x0100
    explicit SimVendorHid(Identity identity = DefaultIdentity(), Answers answers = Answers::Both);

    void SetAnswers(Answers answers) { m_answers = answers; }
    void SetWrongAnswer(bool wrong) { m_wrongAnswer = wrong; }
    const std::vector<Notice>& Notices() const { return m_notices; }
    const std::vector<std::array<uint8_t, 4>>& Challenges() const { return m_challenges; }

    HIDP_CAPS Caps() const override;
    bool SetReport(HidReportKind kind, const uint8_t* report, ULONG length) override;
    bool GetReport(HidReportKind kind, uint8_t* report, ULONG length) override;

private:
    bool AnswersOn(HidReportKind kind) const;

    Answers m_answers;
    bool m_wrongAnswer = false;
    bool m_challenged = false;
    std::array<uint8_t, 2> m_answer{};
    std::vector<Notice> m_notices;
    std::vector<std::array<uint8_t, 4>> m_challenges;
};

}  // namespace sim
