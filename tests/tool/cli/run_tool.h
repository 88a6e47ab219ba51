// zorvcap run as a user runs it, for the tests of its commands: the built
// tool in a folder of its own, its status and what it printed.
#ifndef ZORV_TESTS_TOOL_CLI_RUN_TOOL_H
#define ZORV_TESTS_TOOL_CLI_RUN_TOOL_H

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace tooltest {

inline const std::string kExample = ZORV_EXAMPLE_SETTINGS;

struct Result {
    int status = -1;
    std::string out, err;
};

// `s` quoted for the shell.
std::string quote(const std::string& s);

// Runs zorvcap with `args`; `env` is put in front, e.g. "ZORVSIM_CONFIG=x"
// (or a shell command ending in ';'). `out` replaces the standard output.
// A run that would block is ended after 20 s (status 124).
Result zorvcap(const std::vector<std::string>& args, const std::string& env = "", const std::string& out = "");

// A command that fails: its status, and one line on stderr that names the
// cause, in plain text (no terminal escapes).
struct ErrorCase {
    std::vector<std::string> args;
    int status;
    std::string message;
    std::string env = "";
};

void expectOneLineError(const ErrorCase& c);

struct Image {
    int w = 0, h = 0, channels = 0;
    std::vector<unsigned char> px;
};

Image decode(const std::string& path);

// The example with one more register pair just before its stream-on.
std::string exampleWith(const zorvtest::TempDir& dir, const std::string& pair);

// The example's main list as the library reads it, and its header's line.
struct MainList {
    unsigned count = 0;
    int headerLine = 0;
};

const MainList& exampleMain();
std::string mainCount();

// The commands `zorvcap --help` lists (of `zorvcap GROUP --help` with a
// group), so that a table of every command follows the tool rather than a
// list typed here.
std::vector<std::string> toolCommands(const std::vector<std::string>& group = {});

// Every command as it is typed, a group and then each of its subcommands
// ({"reg"}, {"reg", "read"}, ...), from the tool's own help.
std::vector<std::vector<std::string>> everyCommand();

// A stack folder whose descriptor, or else every image, is `special`.
std::string stackOn(const zorvtest::TempDir& dir, const std::string& name, const std::string& special, bool asImage);

}  // namespace tooltest

#endif
