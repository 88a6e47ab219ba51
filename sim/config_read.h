// Reading the simulator configuration's JSON values: each check names the
// key it failed at and throws ConfigError.
#ifndef ZORV_SIM_CONFIG_READ_H
#define ZORV_SIM_CONFIG_READ_H

#include <cstddef>
#include <initializer_list>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zorvsim {

struct ConfigError {
    std::string what;
};

[[noreturn]] void fail(const std::string& what);
long long integer(const nlohmann::json& j, const std::string& where, long long lo, long long hi);
// A number within [lo, hi], the range of the field it fills.
double number(const nlohmann::json& j, const std::string& where, double lo, double hi);
bool boolean(const nlohmann::json& j, const std::string& where);
// A list of at most `most` entries: every list of the configuration has a
// bound, so that no file can make the simulator build or search without end.
void checkList(const nlohmann::json& j, const std::string& where, std::size_t most);
void checkKeys(const nlohmann::json& j, const std::string& where, std::initializer_list<const char*> keys);
// The whole of a regular file (a FIFO or device refused without waiting).
bool readRegularFile(const std::string& path, std::string& text, std::string& error);

}  // namespace zorvsim

#endif
