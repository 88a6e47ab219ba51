// The settings file's vocabulary, stated once: the section and key names with
// their defaults, the register list headers and their capacities. The library
// reads files by these tables; zorvcap's check and info and the fuzz targets
// describe files by the same tables.
#ifndef ZORV_SETTINGS_VOCABULARY_H
#define ZORV_SETTINGS_VOCABULARY_H

#include <cstddef>

namespace zorv::vocabulary {

// The section that holds the integer keys.
inline constexpr const char* kSensorSection = "Sensor";

// The keys in the order the library reads them. The index of a key in
// kSensorKeys is its Key value.
enum class Key {
    SlaveId, Width, Height, Lanes, MipiFreq, Type, Pin, Mode, OutFormat, Port, Timeout,
    Mclk, Avdd, Dovdd, Dvdd,
};

struct KeySpec {
    Key key;
    const char* name;   // as written in the file; matched without regard to case
    int fallback;       // taken when the key is missing
};

inline constexpr KeySpec kSensorKeys[] = {
    {Key::SlaveId, "SlaveID", 106},  {Key::Width, "width", 0},        {Key::Height, "height", 0},
    {Key::Lanes, "Lanes", 2},        {Key::MipiFreq, "MipiFreq", 800}, {Key::Type, "type", 1},
    {Key::Pin, "pin", 3},            {Key::Mode, "mode", 3},          {Key::OutFormat, "outformat", 0},
    {Key::Port, "port", 0},          {Key::Timeout, "timeout", 50},   {Key::Mclk, "mclk", 24},
    {Key::Avdd, "avdd", 2800},       {Key::Dovdd, "dovdd", 1800},     {Key::Dvdd, "dvdd", 1200},
};
inline constexpr std::size_t kSensorKeyCount = sizeof kSensorKeys / sizeof kSensorKeys[0];

constexpr const KeySpec& keySpec(Key key) { return kSensorKeys[static_cast<std::size_t>(key)]; }

// The register lists: header line (matched exactly) and capacity in pairs.
enum class List { Main, Exposure, Gain };

struct ListSpec {
    List list;
    const char* header;
    unsigned capacity;
};

inline constexpr ListSpec kLists[] = {
    {List::Main, "[ParaList]", 4096},
    {List::Exposure, "[Exposure_ParaList]", 10},
    {List::Gain, "[Gain_ParaList]", 10},
};
inline constexpr std::size_t kListCount = sizeof kLists / sizeof kLists[0];

constexpr const ListSpec& listSpec(List list) { return kLists[static_cast<std::size_t>(list)]; }

// Checked here so that a reordered table fails to build.
constexpr bool keysInOrder() {
    for (std::size_t i = 0; i < kSensorKeyCount; ++i)
        if (static_cast<std::size_t>(kSensorKeys[i].key) != i) return false;
    return true;
}
static_assert(keysInOrder(), "kSensorKeys must list the keys in Key order");
static_assert(static_cast<std::size_t>(kLists[1].list) == 1 && static_cast<std::size_t>(kLists[2].list) == 2,
              "kLists must list the lists in List order");

}  // namespace zorv::vocabulary

#endif
