// The module's one-time memory through the sensor's registers: a bank of
// 32 pages of 64 bytes, read a page at a time through a page buffer and
// programmed from it. Programming only sets bits; a page program cannot
// be undone. Register map: sim/README.md, "OTP".
#ifndef ZORVCAP_BOARD_OTP_H
#define ZORVCAP_BOARD_OTP_H

#include <cstdint>
#include <string>
#include <vector>

namespace zorvcap::otp {

constexpr int kUnlock = 0x7000;   // write 0x4F then 0x54 to unlock; anything else locks
constexpr int kPage = 0x7001;
constexpr int kCommand = 0x7002;
constexpr int kStatus = 0x7003;
constexpr int kBuffer = 0x7040;
constexpr int kPageBytes = 64;
constexpr int kPages = 32;
constexpr int kBankBytes = kPageBytes * kPages;

constexpr int kCommandLoad = 0x01;
constexpr int kCommandProgram = 0x02;
constexpr int kStatusBusy = 0x01;
constexpr int kStatusError = 0x02;
constexpr int kStatusUnlocked = 0x04;

// Register mode of every access: 16-bit addresses, 8-bit values.
constexpr int kMode = 3;
// Status reads a program may stay busy for before it counts as stuck.
constexpr int kMostBusyReads = 1000;

// Where the sensor is: its slave address and the device index it is bound to.
struct Port {
    int slave = 0;
    unsigned device = 0;
};

// What became of a page access.
struct Outcome {
    enum Kind {
        kOk,
        kBoardCall,  // a register call failed: `code` is the board's result
        kRefused,    // the sensor set its error bit (locked, or busy)
        kStuck,      // still busy after kMostBusyReads status reads
    } kind = kOk;
    int code = 0;
    int address = 0;   // the register of the failed call

    bool ok() const { return kind == kOk; }
    // "writing register 0x7002 failed: board result -21", "...".
    std::string text() const;
};

// Loads page `page` (0 to kPages - 1) into the buffer and reads it into
// `out` (kPageBytes bytes).
Outcome readPage(const Port& port, int page, std::uint8_t* out);

// The whole bank, page by page; stops at the first page that fails, with
// `out` holding the pages read before it.
Outcome readBank(const Port& port, std::vector<std::uint8_t>& out);

// Writes `data` (kPageBytes bytes) into the buffer, unlocks, programs page
// `page`, waits while busy and locks again. It does not read back: a
// caller that must know what the page holds reads it (readPage).
Outcome programPage(const Port& port, int page, const std::uint8_t* data);

}  // namespace zorvcap::otp

#endif
