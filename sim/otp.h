// The module's one-time-programmable memory and the registers in front of
// it: 32 pages of 64 bytes, loaded into and programmed from a page buffer.
// Programming only sets bits. The bank belongs to the module (by serial),
// not to the sensor's power: it outlives power cycles, and with a state file
// configured, the process too. Register map: sim/README.md, "OTP".
#ifndef ZORV_SIM_OTP_H
#define ZORV_SIM_OTP_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sim/zorvsim.h"

namespace zorvsim {

struct Board;

namespace otp {

constexpr unsigned kUnlock = 0x7000;
constexpr unsigned kPage = 0x7001;
constexpr unsigned kCommand = 0x7002;
constexpr unsigned kStatus = 0x7003;
constexpr unsigned kBuffer = 0x7040;
constexpr unsigned kPageBytes = 64;
constexpr unsigned kPages = 32;
constexpr unsigned kBankBytes = kPageBytes * kPages;

constexpr unsigned kCommandLoad = 0x01;
constexpr unsigned kCommandProgram = 0x02;
constexpr unsigned kStatusBusy = 0x01;
constexpr unsigned kStatusError = 0x02;
constexpr unsigned kStatusUnlocked = 0x04;
// A program keeps the busy bit set for this many status reads.
constexpr unsigned kBusyReads = 3;

// How a scripted cut interrupts a page program.
constexpr int kCutPower = ZORVSIM_OTP_POWER_LOSS;  // the module's supply drops
constexpr int kCutBus = ZORVSIM_OTP_BUS_FAILURE;   // the command write fails

// The register side, lost with the sensor's power.
struct Port {
    unsigned unlockStep = 0;   // 1 after the first key byte
    bool unlocked = false;
    unsigned page = 0;
    std::array<std::uint8_t, kPageBytes> buffer{};
    unsigned busyReads = 0;
    bool error = false;
};

using Bank = std::vector<std::uint8_t>;   // kBankBytes, erased bytes are 0
using Banks = std::map<std::string, Bank>;  // by module serial

bool isRegister(unsigned address);
bool isWritable(unsigned address);
// Reads have effects (a status read counts down the busy time).
unsigned read(Board& b, unsigned address);
// 0, or the scripted fault of a program cut on the bus.
int write(Board& b, unsigned address, unsigned value);

// The state file: {"otp": {"SERIAL": "hex of the bank", ...}}. A file that
// does not exist holds no banks. False with the reason in `error`.
bool loadBanks(const std::string& path, Banks& out, std::string& error);
// Writes the file whole or not at all, with `serial`'s bank replaced in
// what the file holds now (so processes testing other units keep theirs).
bool saveBank(const std::string& path, const std::string& serial, const Bank& bank);

}  // namespace otp
}  // namespace zorvsim

#endif
