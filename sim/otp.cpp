#include "sim/otp.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/config_read.h"
#include "sim/replace_file.h"
#include "sim/wiring.h"
#include "sim/world.h"

namespace zorvsim::otp {

namespace {

using nlohmann::json;

constexpr unsigned kKeyFirst = 0x4F;
constexpr unsigned kKeySecond = 0x54;
constexpr int kSensorRails = 3;

void unlockWrite(Port& p, unsigned value) {
    // Any write but the second key byte after the first locks programming.
    bool second = p.unlockStep == 1 && value == kKeySecond;
    p.unlocked = second;
    p.unlockStep = !second && value == kKeyFirst ? 1 : 0;
}

// Burns the buffer into the page: bits only ever get set. A scripted cut
// stops after its first bytes, as a supply or bus failure would.
int program(Board& b, Port& p) {
    World& w = world();
    std::string serial = b.sensor.model.module().serialText();
    Bank& bank = w.otpBank(serial);
    std::optional<Script> cut = w.otpCut();
    unsigned bytes = cut ? static_cast<unsigned>(std::clamp(cut->bytes, 0, static_cast<int>(kPageBytes))) : kPageBytes;
    std::size_t base = static_cast<std::size_t>(p.page) * kPageBytes;
    for (unsigned i = 0; i < bytes; ++i) bank[base + i] |= p.buffer[i];
    bool saved = w.config.otpStateFile.empty() || saveBank(w.config.otpStateFile, serial, bank);
    if (!cut) {
        p.busyReads = kBusyReads;
        p.error = !saved;
        return 0;
    }
    if (cut->cut == kCutPower) {
        for (int r = 0; r < kSensorRails; ++r) b.state.voltages[r] = 0;
        settle(b);
        return 0;
    }
    p.error = true;
    return cut->result;
}

// A command while busy, a program while locked or an unknown command only
// sets the error bit; a command carried out clears it.
int command(Board& b, Port& p, unsigned value) {
    if (p.busyReads > 0) {
        p.error = true;
        return 0;
    }
    p.error = false;
    if (value == kCommandLoad) {
        const Bank& bank = world().otpBank(b.sensor.model.module().serialText());
        auto first = bank.begin() + static_cast<std::ptrdiff_t>(p.page * kPageBytes);
        std::copy(first, first + kPageBytes, p.buffer.begin());
    } else if (value == kCommandProgram && p.unlocked) {
        return program(b, p);
    } else {
        p.error = true;
    }
    return 0;
}

std::string hex(const Bank& bank) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(bank.size() * 2);
    for (std::uint8_t v : bank) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

bool unhex(const std::string& s, Bank& out) {
    if (s.size() != kBankBytes * 2) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.assign(kBankBytes, 0);
    for (std::size_t i = 0; i < kBankBytes; ++i) {
        int hi = digit(s[2 * i]), lo = digit(s[2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace

bool isRegister(unsigned a) { return (a >= kUnlock && a <= kStatus) || (a >= kBuffer && a < kBuffer + kPageBytes); }

bool isWritable(unsigned a) { return isRegister(a) && a != kStatus; }

unsigned read(Board& b, unsigned a) {
    Port& p = b.sensor.otp;
    if (a >= kBuffer) return p.buffer[a - kBuffer];
    switch (a) {
    case kUnlock: return p.unlocked ? 1 : 0;
    case kPage: return p.page;
    case kStatus: {
        unsigned busy = p.busyReads > 0 ? kStatusBusy : 0;
        if (p.busyReads > 0) --p.busyReads;
        return busy | (p.error ? kStatusError : 0) | (p.unlocked ? kStatusUnlocked : 0);
    }
    default: return 0;   // the command register reads 0
    }
}

int write(Board& b, unsigned a, unsigned value) {
    Port& p = b.sensor.otp;
    b.sensor.configured = true;
    if (a >= kBuffer) {
        p.buffer[a - kBuffer] = static_cast<std::uint8_t>(value);
        return 0;
    }
    switch (a) {
    case kUnlock: unlockWrite(p, value); return 0;
    case kPage: p.page = value % kPages; return 0;
    case kCommand: return command(b, p, value);
    default: return 0;
    }
}

bool loadBanks(const std::string& path, Banks& out, std::string& error) {
    out.clear();
    // Looked at, not opened: opening a FIFO would wait for a writer.
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::u8path(path), ec)) return true;   // a fresh memory for every unit
    std::string text;
    if (!readRegularFile(path, text, error)) return false;
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("otp") || !j["otp"].is_object()) {
        error = path + ": not an OTP state file";
        return false;
    }
    for (const auto& [serial, value] : j["otp"].items()) {
        Bank bank;
        if (!value.is_string() || !unhex(value.get<std::string>(), bank)) {
            error = path + ": otp." + serial + ": expected " + std::to_string(kBankBytes * 2) + " hex digits";
            return false;
        }
        out[serial] = std::move(bank);
    }
    return true;
}

bool saveBank(const std::string& path, const std::string& serial, const Bank& bank) {
    // Boards side by side are processes of their own, each rewriting the
    // file for its unit: one at a time, or one unit's pages are lost.
    FileLock lock(path);
    Banks banks;
    std::string error;
    if (!loadBanks(path, banks, error)) return false;   // never overwrite what we cannot read
    banks[serial] = bank;
    json j;
    j["otp"] = json::object();
    for (const auto& [s, b] : banks) j["otp"][s] = hex(b);
    // A private name beside the file, so the rename stays on one file system.
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    std::string temporary = path + ".new-" + std::to_string(stamp);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << j.dump(1) << '\n';
        out.flush();
        if (!out) {
            out.close();
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (replaceFile(temporary, path)) return true;
    std::remove(temporary.c_str());
    return false;
}

}  // namespace zorvsim::otp
