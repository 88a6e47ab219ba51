// zorvcap: capture frames from a test board, look at them, reach single
// sensor registers and check settings files. Every failure ends as one line
// on stderr and an exit status of errors.h. The commands are in commands/.
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <iostream>
#include <sstream>
#include <string>

#include <CLI/CLI.hpp>

#include "base/errors.h"
#include "base/text.h"
#include "board/simhooks.h"
#include "cli/commands.h"
#include "os/standard_streams.h"

namespace zorvcap {
namespace {

std::string versionText() {
    std::string library = libraryPath();
    return "zorvcap " ZORVCAP_VERSION "\nlibrary: ZorvDLL, zorvcap built with " ZORVCAP_VERSION +
           (library.empty() ? std::string() : " (" + printable(library, 500) + ")") + "\n" +
           describeBoardLibrary();
}

// -V and --version on every command, not only on zorvcap itself.
void addVersionFlags(CLI::App& app) {
    app.set_version_flag("-V,--version", versionText, "print the versions of zorvcap and the libraries");
    for (CLI::App* sub : app.get_subcommands({})) addVersionFlags(*sub);
}

CLI::App* subcommandNamed(CLI::App& app, const std::string& name) {
    for (CLI::App* sub : app.get_subcommands({}))
        if (sub->check_name(name)) return sub;
    return nullptr;
}

bool looksLikeOption(const std::string& a) {
    // "-1" and "-0x10" are values; "-" alone is a file name.
    return a.size() > 1 && a[0] == '-' && !std::isdigit(static_cast<unsigned char>(a[1]));
}

// CLI11 lists unexpected arguments in an order of its own and says "A
// subcommand is required" for an option it does not know: name the first
// unknown option, or the first unexpected argument, with the command whose
// help shows what it takes.
std::string explain(CLI::App& app, int argc, char** argv, const CLI::ParseError& e) {
    CLI::App* command = &app;
    std::string path = "zorvcap";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") break;
        if (CLI::App* sub = subcommandNamed(*command, a)) {
            command = sub;
            path += " " + a;
            continue;
        }
        if (!looksLikeOption(a)) continue;
        std::string name = a.substr(0, a.find('='));
        if (name.size() > 2 && name[1] != '-') name = name.substr(0, 2);  // -ofile, -yr
        const CLI::Option* opt = command->get_option_no_throw(name);
        if (!opt) return "unknown option " + printable(name, 100) + " (see " + path + " --help)";
        if (opt->get_type_size() > 0 && name == a) ++i;  // its value may start with '-'
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&e))
        return printable(e.what(), 500) + " (see " + path + " --help)";
    if (dynamic_cast<const CLI::RequiredError*>(&e) && !command->get_subcommands({}).empty() &&
        std::string(e.what()).find("ubcommand") != std::string::npos)
        return path + " needs a command (see " + path + " --help)";
    return printable(e.what(), 500) + " (see " + path + " --help)";
}

// The commands in the order --help lists them, with the names each adds.
struct Command {
    void (*add)(CLI::App&, int&);
    std::initializer_list<const char*> names;
};
const Command kCommands[] = {
    {addListCommand, {"list"}},
    {addCaptureCommand, {"capture"}},
    {addRegCommands, {"reg"}},
    {addCurrentCommand, {"current"}},
    {addSettingsCommands, {"info", "check"}},
    {addPreviewCommand, {"preview"}},
    {addViewCommand, {"view"}},
    {addConvertCommand, {"convert"}},
    {addResultsCommand, {"results"}},
    {addCharacterizeCommand, {"characterize"}},
    {addTestCommand, {"test"}},
    {addStationCommand, {"station"}},
    {addOtpCommands, {"otp"}},
    {addGoldenCommand, {"golden"}},
};

// Only the command named first, when it is one: building every command's
// options is a good part of a short command's start (a DNG conversion).
// Anything else (--help, no command, an unknown one) gets them all.
void addCommands(CLI::App& app, int& status, const std::string& first) {
    for (const Command& c : kCommands)
        for (const char* name : c.names)
            if (first == name) {
                c.add(app, status);
                return;
            }
    for (const Command& c : kCommands) c.add(app, status);
}

int run(int argc, char** argv) {
    CLI::App app{"zorvcap: capture frames from a camera-module test board, look at them, "
                 "reach sensor registers and check settings files.",
                 "zorvcap"};
    app.footer(exitHelp());
    app.require_subcommand(1);
    // Paths such as /data/x.ini are arguments, not Windows-style options.
    app.allow_windows_style_options(false);

    int status = kOk;
    addCommands(app, status, argc > 1 ? argv[1] : "");
    addVersionFlags(app);

    // CLI11 would only say that a command is missing.
    if (argc > 1 && !looksLikeOption(argv[1]) && !subcommandNamed(app, argv[1]))
        throw Error(kUsage, "unknown command '" + printable(argv[1], 100) + "' (see zorvcap --help)");
    // Help and version go through stdout's buffer, so that finish() sees
    // a failed write and its reason.
    auto show = [&app](const CLI::Error& e) {
        std::ostringstream text;
        int rc = app.exit(e, text, text);
        std::fputs(text.str().c_str(), stdout);
        return rc;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return show(e);
    } catch (const CLI::CallForAllHelp& e) {
        return show(e);
    } catch (const CLI::CallForVersion& e) {
        return show(e);
    } catch (const CLI::ParseError& e) {
        throw Error(kUsage, explain(app, argc, argv, e));
    }
    return status;
}

// A failed write to standard output or standard error (a full disk, a
// closed pipe) fails the command, whatever it did besides.
int finish(int status) {
    errno = 0;
    std::cout.flush();
    bool outFailed = std::fflush(stdout) != 0 || std::ferror(stdout) || std::cout.fail();
    int reason = errno;
    if (outFailed && !outputFailureWasSaid()) {
        std::fprintf(stderr, "zorvcap: error: cannot write to standard output%s%s\n", reason ? ": " : "",
                     reason ? std::strerror(reason) : "");
    }
    if (outFailed && status == kOk) status = kFile;
    if ((std::fflush(stderr) != 0 || std::ferror(stderr)) && status == kOk) status = kFile;
    return status;
}

void report(const char* kind, const char* message) {
    std::fflush(stdout);
    std::fprintf(stderr, "zorvcap: %s%s\n", kind, printable(message, 4000).c_str());
}

}  // namespace
}  // namespace zorvcap

int main(int argc, char** argv) {
    using namespace zorvcap;
    openClosedStandardStreams();
#if defined(SIGXFSZ)
    // A file-size limit then fails the write with its reason instead of
    // killing the command halfway through a file.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    int status = kInternal;
    try {
        status = run(argc, argv);
    } catch (const Error& e) {
        report("error: ", e.what());
        status = e.status();
    } catch (const std::exception& e) {
        report("internal error: ", e.what());
    } catch (...) {
        report("internal error", "");
    }
    return finish(status);
}
