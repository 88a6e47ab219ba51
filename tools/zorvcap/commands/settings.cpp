/*
 * Adds the info and check subcommands, which both examine a settings file through examineSettings
 * without opening a Board. runInfo prints the sensor keys and register lists and succeeds even
 * when errors were found. runCheck prints the findings themselves and lets errors decide the exit
 * status.
 */
#include "commands/commands.h"

#include <memory>

#include "board.h"
#include "errors.h"

namespace zorvcap {
namespace {

int runInfo(const std::string& path) {
    requireReadable(path, "settings file");
    SettingsReport r = examineSettings(path);
    std::printf("settings %s\n[Sensor]\n", path.c_str());
    for (const auto& k : r.keys)
        std::printf("  %-10s %-8lld%s\n", k.name.c_str(), k.value, k.fromFile ? "" : "(default)");
    std::printf("register lists\n");
    for (const auto& l : r.lists) {
        // A headerLine of 0 stands for a list without a header.
        std::string where = l.headerLine ? "header at line " + std::to_string(l.headerLine) : "no header";
        std::printf("  %-20s %4u of %4u entries  (%s)\n", l.header, l.count, l.capacity, where.c_str());
    }
    if (r.errors() || r.warnings())
        std::printf("%d error(s), %d warning(s): see zorvcap check %s\n", r.errors(), r.warnings(), path.c_str());
    return kOk;
}

int runCheck(const std::string& path) {
    requireReadable(path, "settings file");
    SettingsReport r = examineSettings(path);
    for (const auto& f : r.findings) {
        const char* sev = f.severity == Severity::Error ? "error" : "warning";
        // A finding without a positive line number concerns no single line, so the number is left
        // out of its prefix.
        if (f.line > 0)
            std::printf("%s:%d: %s: %s\n", path.c_str(), f.line, sev, f.message.c_str());
        else
            std::printf("%s: %s: %s\n", path.c_str(), sev, f.message.c_str());
    }
    std::printf("%s: %d error(s), %d warning(s)\n", path.c_str(), r.errors(), r.warnings());
    // Warnings alone do not fail the check: 0 errors and 3 warnings give kOk.
    return r.errors() ? kSettings : kOk;
}

}  // namespace

void addSettingsCommands(CLI::App& app, int& status) {
    // Each command has its own path string, kept alive by its callback because parsing fills it
    // after this function returns.
    auto infoPath = std::make_shared<std::string>(), checkPath = std::make_shared<std::string>();
    auto* info = app.add_subcommand("info", "show the settings as the library will use them");
    info->add_option("SETTINGS", *infoPath, "settings file")->required();
    info->callback([&status, infoPath] { status = runInfo(*infoPath); });
    auto* check = app.add_subcommand("check", "report everything the library would do silently with a settings file");
    check->add_option("SETTINGS", *checkPath, "settings file")->required();
    check->footer("Exit status: 0 no errors (warnings allowed), 1 errors found, 3 file missing or unreadable.");
    check->callback([&status, checkPath] { status = runCheck(*checkPath); });
}

}  // namespace zorvcap
