// A station's configuration file: which station this is and where its
// results go, so that neither has to be typed on every command. TOML:
//   station = "line2-station4"
//   results = "postgresql://tester@db.example/zorv"
// Both keys may be left out; any other key is refused (a misspelt key
// would otherwise be ignored in silence).
#ifndef ZORVCAP_RESULTS_STATION_CONFIG_H
#define ZORVCAP_RESULTS_STATION_CONFIG_H

#include <filesystem>
#include <string>

namespace zorvcap::results {

struct StationConfig {
    std::string station;  // the name records of this station carry; empty: none given
    std::string results;  // a SQLite file or postgresql:// URL; empty: the default file
};

// Reads `path`. Throws Error(kFile) when it is missing or unreadable and
// Error(kUsage) when it is no valid configuration; the message names the
// file and the line, and never holds a value from it (a results URL may
// carry a password).
StationConfig loadStationConfig(const std::filesystem::path& path);

// The per-user file read when no --station-config is given:
// $XDG_CONFIG_HOME/zorv/station.toml (else ~/.config/zorv/station.toml) on
// Linux, %APPDATA%\zorv\station.toml on Windows.
std::filesystem::path defaultStationConfigPath();

}  // namespace zorvcap::results

#endif
