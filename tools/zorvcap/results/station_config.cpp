#include "results/station_config.h"

#include "base/errors.h"
#include "base/text.h"
#include "base/toml_depth.h"
#include "os/files.h"
#include "os/user_folders.h"

#include <fstream>
#include <sstream>

#include <toml++/toml.h>

namespace zorvcap::results {

namespace {

// The text of key `name`, which must be a string when it is there.
std::string textOf(const toml::table& table, const char* name, const std::string& shown) {
    const toml::node* node = table.get(name);
    // A missing key and an empty text give the caller the same result.
    if (!node) return "";
    if (!node->is_string())
        throw Error(kUsage, shown + " line " + std::to_string(node->source().begin.line) + ": " + name +
                                " must be a quoted text");
    return node->as_string()->get();
}

}  // namespace

StationConfig loadStationConfig(const std::filesystem::path& path) {
    const std::string shown = "station configuration " + printable(path.string(), 300);
    // Two keys: a megabyte is far more than any station's.
    const std::string whole = readWholeFile(path.string(), "station configuration", std::size_t(1) << 20);
    if (std::optional<TomlTooDeep> deep = tomlTooDeep(whole))
        throw Error(kUsage, shown + " line " + std::to_string(deep->line) + ": " + deep->what);
    toml::table table;
    try {
        table = toml::parse(whole);
    } catch (const toml::parse_error& e) {
        // Its description may quote the file's text, so only the place is said.
        throw Error(kUsage, shown + " line " + std::to_string(e.source().begin.line) + ": not valid TOML");
    }
    for (const auto& [key, node] : table)
        if (key != "station" && key != "results")
            throw Error(kUsage, shown + " line " + std::to_string(node.source().begin.line) + ": unknown key " +
                                    printable(std::string(key.str()), 100) + " (station and results are known)");
    return {textOf(table, "station", shown), textOf(table, "results", shown)};
}

std::filesystem::path defaultStationConfigPath() {
    return std::filesystem::path(userConfigFolder()) / "zorv" / "station.toml";
}

}  // namespace zorvcap::results
