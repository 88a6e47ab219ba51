/*
 * Reads and programs the one-time memory a page at a time, with register calls that each hand back
 * an Outcome. Loading a page puts it in the sensor's buffer, which readPage copies out once settle
 * has seen the busy bit clear; programPage goes the other way and fills the buffer first. The
 * first call that fails ends the sequence and its Outcome goes to the caller, except for the
 * closing lock in programPage.
 */
#include "board/otp.h"

#include "ZorvDLL.h"
#include "base/numbers.h"

namespace zorvcap::otp {

namespace {

constexpr int kKeyFirst = 0x4F;
constexpr int kKeySecond = 0x54;
constexpr int kLock = 0x00;

Outcome failed(int address, int code) { return Outcome{Outcome::kBoardCall, code, address}; }

Outcome put(const Port& port, int address, int value) {
    int rc = CV_WriteSensorReg(port.slave, address, value, kMode, port.device);
    return rc == 0 ? Outcome{} : failed(address, rc);
}

Outcome get(const Port& port, int address, int& value) {
    value = 0;
    int rc = CV_ReadSensorReg(port.slave, address, &value, kMode, port.device);
    return rc == 0 ? Outcome{} : failed(address, rc);
}

// Polls the status until the busy bit clears; the error bit refuses.
Outcome settle(const Port& port) {
    for (int i = 0; i < kMostBusyReads; ++i) {
        int status = 0;
        if (Outcome o = get(port, kStatus, status); !o.ok()) return o;
        // Busy is tested before the error bit, so status 0x03 is polled again and only 0x02
        // without busy counts as refused.
        if (status & kStatusBusy) continue;
        // Here `code` carries the status byte, not a board result; text() prints it as such.
        if (status & kStatusError) return Outcome{Outcome::kRefused, status, kStatus};
        return {};
    }
    return Outcome{Outcome::kStuck, 0, kStatus};
}

}  // namespace

std::string Outcome::text() const {
    std::string reg = "register " + hex(static_cast<std::uint32_t>(address), 4);
    switch (kind) {
    case kOk: return "ok";
    case kBoardCall: return "the call on " + reg + " failed with board result " + std::to_string(code);
    case kRefused: return "the memory refused the command (status " + hex(static_cast<std::uint32_t>(code), 2) + ")";
    case kStuck: return "the memory stayed busy for " + std::to_string(kMostBusyReads) + " status reads";
    }
    return "unknown";
}

Outcome readPage(const Port& port, int page, std::uint8_t* out) {
    if (Outcome o = put(port, kPage, page); !o.ok()) return o;
    if (Outcome o = put(port, kCommand, kCommandLoad); !o.ok()) return o;
    if (Outcome o = settle(port); !o.ok()) return o;
    // A failure at byte i leaves the first i bytes of `out` already overwritten.
    for (int i = 0; i < kPageBytes; ++i) {
        int v = 0;
        if (Outcome o = get(port, kBuffer + i, v); !o.ok()) return o;
        out[i] = static_cast<std::uint8_t>(v);
    }
    return {};
}

Outcome readBank(const Port& port, std::vector<std::uint8_t>& out) {
    out.clear();
    // Each page lands here first, so `out` grows by whole pages: a failure on page 3 leaves 192
    // bytes.
    std::uint8_t page[kPageBytes];
    for (int p = 0; p < kPages; ++p) {
        if (Outcome o = readPage(port, p, page); !o.ok()) return o;
        out.insert(out.end(), page, page + kPageBytes);
    }
    return {};
}

Outcome programPage(const Port& port, int page, const std::uint8_t* data) {
    // Buffer and page number go in while no unlock has been sent, so a failure up to there returns
    // without a program command.
    for (int i = 0; i < kPageBytes; ++i)
        if (Outcome o = put(port, kBuffer + i, data[i]); !o.ok()) return o;
    if (Outcome o = put(port, kPage, page); !o.ok()) return o;
    if (Outcome o = put(port, kUnlock, kKeyFirst); !o.ok()) return o;
    if (Outcome o = put(port, kUnlock, kKeySecond); !o.ok()) return o;
    Outcome programmed = put(port, kCommand, kCommandProgram);
    if (programmed.ok()) programmed = settle(port);
    // Locked again whatever happened; the program's outcome is what counts.
    put(port, kUnlock, kLock);
    return programmed;
}

}  // namespace zorvcap::otp
