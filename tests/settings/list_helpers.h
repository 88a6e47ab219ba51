// Reading a settings text into a caller's object and looking at its lists.
#ifndef ZORV_TESTS_SETTINGS_LIST_HELPERS_H
#define ZORV_TESTS_SETTINGS_LIST_HELPERS_H

#include <string>
#include <utility>
#include <vector>

#include "ZorvDLL.h"
#include "support/temp_dir.h"

namespace settingstest {

using Pairs = std::vector<std::pair<unsigned, unsigned>>;

inline Pairs pairs(const unsigned* addr, const unsigned* value, unsigned count) {
    Pairs p;
    for (unsigned i = 0; i < count; ++i) p.emplace_back(addr[i], value[i]);
    return p;
}
inline Pairs mainList(const ZorvDLL& o) { return pairs(o.regAddr, o.regValue, o.regCount); }
inline Pairs exposureList(const ZorvDLL& o) { return pairs(o.expAddr, o.expValue, o.expCount); }
inline Pairs gainList(const ZorvDLL& o) { return pairs(o.gainAddr, o.gainValue, o.gainCount); }

// Writes `text` to a fresh file and runs GetParaList on it.
inline int readLists(ZorvDLL& o, const zorvtest::TempDir& dir, const std::string& text,
                     const std::string& name = "lists.ini") {
    std::string path = dir.write(name, text);
    return o.GetParaList(path.data());
}

}  // namespace settingstest

#endif
