/*
 * Turns run options into register writes and reads the lists that name the registers for exposure
 * and gain. readRunLists fetches those lists from the settings file, addressesOf strips them to
 * addresses, and throughList spreads a number over such addresses by way of RegisterList.
 * parseRegisterSetting needs no list, as its text names the register. Nothing is written to a
 * board here: the results are RegisterSetting records, each carrying the option text it came from.
 */
#include "board/run_settings.h"

#include <fstream>

#include "base/errors.h"
#include "base/numbers.h"
#include "board/register_list.h"
#include "check/register_modes.h"
#include "settings/paralist.h"
#include "settings/vocabulary.h"

namespace zorvcap {

RegisterSetting parseRegisterSetting(const std::string& text, int mode) {
    // The first '=' splits the text, so a second one ends up in the value and is refused there as
    // not a number.
    const std::size_t eq = text.find('=');
    if (eq == std::string::npos)
        throw Error(kUsage, "--set " + text + ": give REGISTER=VALUE, for example --set 0x3000=0x02");
    // For a data width of 8 bits top is 255, so "0x3000=0x100" is out of range. Both bounds also
    // keep the casts to int below from losing anything.
    const long long top = (1LL << dataBits(mode)) - 1;
    RegisterSetting s;
    s.address = static_cast<int>(parseNumber(text.substr(0, eq), "--set register", 0, 0xffff));
    s.value = static_cast<int>(parseNumber(text.substr(eq + 1), "--set value", 0, top));
    s.option = "--set " + text;
    return s;
}

RunLists readRunLists(const std::string& settings) {
    using zorv::vocabulary::List;
    namespace voc = zorv::vocabulary;
    std::vector<unsigned> mainAddr(voc::spec(List::Main).capacity), mainValue(mainAddr.size());
    std::vector<unsigned> expAddr(voc::spec(List::Exposure).capacity), expValue(expAddr.size());
    std::vector<unsigned> gainAddr(voc::spec(List::Gain).capacity), gainValue(gainAddr.size());
    unsigned mainCount = 0, expCount = 0, gainCount = 0;
    zorv::paralist::Targets targets;
    // Each target holds raw pointers into the vectors and to a counter, so the vectors must keep
    // their size until readLists returns. The main list gets buffers as well, though only exposure
    // and gain are handed back.
    targets.main = {mainAddr.data(), mainValue.data(), &mainCount, static_cast<unsigned>(mainAddr.size())};
    targets.exposure = {expAddr.data(), expValue.data(), &expCount, static_cast<unsigned>(expAddr.size())};
    targets.gain = {gainAddr.data(), gainValue.data(), &gainCount, static_cast<unsigned>(gainAddr.size())};
    std::ifstream in(settings, std::ios::binary);
    if (!in) throw Error(kFile, "settings file " + settings + ": cannot be read");
    zorv::paralist::readLists(in, targets);
    RunLists lists;
    // The vectors have the full capacity of their list; only the first expCount and gainCount
    // entries were filled by the reader.
    for (unsigned i = 0; i < expCount; ++i) lists.exposure.push_back({expAddr[i], expValue[i]});
    for (unsigned i = 0; i < gainCount; ++i) lists.gain.push_back({gainAddr[i], gainValue[i]});
    return lists;
}

std::vector<unsigned> addressesOf(const std::vector<RegisterPair>& list) {
    std::vector<unsigned> out;
    for (const auto& p : list) out.push_back(p.address);
    return out;
}

std::vector<RegisterSetting> throughList(const std::vector<unsigned>& registers, long long value, int mode,
                                         const std::string& option, const std::string& listName) {
    if (registers.empty())
        throw Error(kSettings, option + ": the settings file's " + listName + " names no register to write");
    const RegisterList list(registers, mode);
    const int total = list.totalBits();
    // A negative value is caught before the cast, which would turn -1 into 2^64 - 1. For 500 and
    // two 8-bit registers the parts are 1 and 244, since 500 is 0x01F4.
    auto parts = value < 0 ? std::nullopt : list.parts(static_cast<std::uint64_t>(value), TooLarge::Refuse);
    if (!parts)
        throw Error(kUsage, option + " does not fit the " + std::to_string(registers.size()) + " register(s) of " +
                                listName + ", " + std::to_string(list.bits()) + " bits each (at most " +
                                std::to_string(total < 63 ? (1LL << total) - 1 : -1) + ")");
    std::vector<RegisterSetting> writes;
    // parts has one entry for each register in the same order, so one index serves both.
    for (std::size_t i = 0; i < registers.size(); ++i)
        writes.push_back({static_cast<int>(registers[i]), static_cast<int>((*parts)[i]), option});
    return writes;
}

}  // namespace zorvcap
