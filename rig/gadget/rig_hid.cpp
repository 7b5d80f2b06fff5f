// The maker's vendor HID device on a real kernel: a uhid device whose
// reports are answered by the simulated machine's vendor HID device, so the
// kernel's hidraw node carries the library's requests to the same answers
// the simulator gives. Every report the device gets is logged.
//
//   rig_hid [--answers both|output-input|feature|neither] [--wrong] [--log FILE]
//
// It runs until killed; ending it removes the device.
#include <errno.h>
#include <fcntl.h>
#include <linux/uhid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hid/lmhidprotocol.h"
#include "simhiddevice.h"

namespace {

[[noreturn]] void Die(const char* what)
{
    std::fprintf(stderr, "rig_hid: %s: %s\n", what, std::strerror(errno));
    std::exit(1);
}

// Vendor page 0xFF00, usage 1. Report 0xF0: the 4-byte challenge out (as an
// output or a feature report) and the 2-byte answer in (input or feature);
// report 0xF1: the 5-byte open and close notices, output or feature. These
// give the lengths the simulated device states: input 3, output 6, feature 6.
const uint8_t kDescriptor[] = {
    0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01,  // usage page, usage, collection (application)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,  // logical 0..255, 8 bits
    0x85, lmhid::kChallengeReportId,
    0x95, lmhid::kChallengeLength, 0x09, 0x02, 0x91, 0x02,  // output
    0x95, lmhid::kAnswerLength, 0x09, 0x03, 0x81, 0x02,     // input
    0x95, lmhid::kChallengeLength, 0x09, 0x04, 0xB1, 0x02,  // feature
    0x85, lmhid::kNoticeReportId,
    0x95, lmhid::kNoticeLength - 1, 0x09, 0x05, 0x91, 0x02,  // output
    0x95, lmhid::kNoticeLength - 1, 0x09, 0x06, 0xB1, 0x02,  // feature
    0xC0,
};

sim::HidReportKind KindOf(uint8_t rtype)
{
    switch (rtype) {
    case UHID_FEATURE_REPORT: return sim::HidReportKind::Feature;
    case UHID_OUTPUT_REPORT: return sim::HidReportKind::Output;
    default: return sim::HidReportKind::Input;
    }
}

const char* Name(sim::HidReportKind kind)
{
    switch (kind) {
    case sim::HidReportKind::Feature: return "feature";
    case sim::HidReportKind::Output: return "output";
    case sim::HidReportKind::Input: break;
    }
    return "input";
}

void Log(FILE* log, const char* event, sim::HidReportKind kind, const uint8_t* data, size_t size, bool ok)
{
    if (!log) return;
    std::fprintf(log, "%s %s", event, Name(kind));
    for (size_t i = 0; i < size; ++i) std::fprintf(log, "%s%02X", i ? "" : " ", data[i]);
    std::fprintf(log, " %s\n", ok ? "ok" : "refused");
    std::fflush(log);
}

void Send(int fd, const uhid_event& ev)
{
    if (::write(fd, &ev, sizeof(ev)) != static_cast<ssize_t>(sizeof(ev))) Die("uhid write");
}

}  // namespace

int main(int argc, char** argv)
{
    using Answers = sim::SimVendorHid::Answers;
    Answers answers = Answers::Both;
    bool wrong = false;
    FILE* log = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--wrong") {
            wrong = true;
        } else if (arg == "--answers" && i + 1 < argc) {
            const std::string v = argv[++i];
            answers = v == "output-input" ? Answers::OutputInput
                      : v == "feature"    ? Answers::Feature
                      : v == "neither"    ? Answers::Neither
                                          : Answers::Both;
        } else if (arg == "--log" && i + 1 < argc) {
            if (!(log = std::fopen(argv[++i], "a"))) Die("log");
        } else {
            std::fprintf(stderr, "usage: rig_hid [--answers both|output-input|feature|neither] [--wrong] [--log FILE]\n");
            return 2;
        }
    }
    sim::SimVendorHid device(sim::SimVendorHid::DefaultIdentity(), answers);
    device.SetWrongAnswer(wrong);

    const int fd = ::open("/dev/uhid", O_RDWR | O_CLOEXEC);
    if (fd < 0) Die("/dev/uhid");
    uhid_event ev;
    std::memset(&ev, 0, sizeof(ev));
    ev.type = UHID_CREATE2;
    std::snprintf(reinterpret_cast<char*>(ev.u.create2.name), sizeof(ev.u.create2.name), "DORV rig vendor HID");
    std::memcpy(ev.u.create2.rd_data, kDescriptor, sizeof(kDescriptor));
    ev.u.create2.rd_size = sizeof(kDescriptor);
    ev.u.create2.bus = 0x03;  // USB
    ev.u.create2.vendor = device.Ident().vendorId;
    ev.u.create2.product = device.Ident().productId;
    ev.u.create2.version = device.Ident().versionNumber;
    Send(fd, ev);

    for (;;) {
        std::memset(&ev, 0, sizeof(ev));
        const ssize_t n = ::read(fd, &ev, sizeof(ev));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) Die("uhid read");
        switch (ev.type) {
        case UHID_OUTPUT: {
            const auto kind = KindOf(ev.u.output.rtype);
            const bool ok = ev.u.output.size > 0 && device.SetReport(kind, ev.u.output.data, ev.u.output.size);
            Log(log, "write", kind, ev.u.output.data, ev.u.output.size, ok);
            break;
        }
        case UHID_SET_REPORT: {
            const auto kind = KindOf(ev.u.set_report.rtype);
            const uint16_t size = std::min<uint16_t>(ev.u.set_report.size, UHID_DATA_MAX);
            const bool ok = size > 0 && device.SetReport(kind, ev.u.set_report.data, size);
            Log(log, "set", kind, ev.u.set_report.data, size, ok);
            uhid_event reply;
            std::memset(&reply, 0, sizeof(reply));
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = ev.u.set_report.id;
            reply.u.set_report_reply.err = ok ? 0 : EIO;
            Send(fd, reply);
            break;
        }
        case UHID_GET_REPORT: {
            // The kernel does not say how long a report the caller wants:
            // the answer report is the only one the device gives.
            const auto kind = KindOf(ev.u.get_report.rtype);
            uint8_t report[1 + lmhid::kAnswerLength] = {ev.u.get_report.rnum};
            const bool ok = device.GetReport(kind, report, sizeof(report));
            Log(log, "get", kind, report, ok ? sizeof(report) : 1, ok);
            uhid_event reply;
            std::memset(&reply, 0, sizeof(reply));
            reply.type = UHID_GET_REPORT_REPLY;
            reply.u.get_report_reply.id = ev.u.get_report.id;
            reply.u.get_report_reply.err = ok ? 0 : EIO;
            if (ok) {
                reply.u.get_report_reply.size = sizeof(report);
                std::memcpy(reply.u.get_report_reply.data, report, sizeof(report));
            }
            Send(fd, reply);
            break;
        }
        default:
            break;
        }
    }
}
