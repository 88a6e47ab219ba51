// What every command of zorvcap shares, run as a user runs it: help,
// versions, one-line errors, inputs and outputs that are no files, the
// libraries loaded, the man page and the shell completion.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZorvDLL.h"
#include "support/temp_dir.h"
#include "tool/cli/run_tool.h"

namespace fs = std::filesystem;
using zorvtest::readFile;
using zorvtest::TempDir;
using namespace tooltest;

TEST(ZorvcapCli, HelpOnEverySubcommand) {
    std::vector<std::vector<std::string>> commands = everyCommand();
    // The commands come from the tool's own help. If that could not be read, the list would be
    // empty and the loop below would test next to nothing, so one known subcommand must be there
    // first.
    ASSERT_NE(std::find(commands.begin(), commands.end(), std::vector<std::string>{"reg", "read"}), commands.end());
    // The empty command stands for zorvcap itself, whose help is held to the same rules.
    commands.insert(commands.begin(), std::vector<std::string>{});
    for (std::vector<std::string> cmd : commands) {
        cmd.push_back("--help");
        Result r = zorvcap(cmd);
        // The word before --help names the failing command in the test's output; for the bare
        // tool, where --help is the only word, the tool's name stands in.
        SCOPED_TRACE(cmd.size() > 1 ? cmd[cmd.size() - 2] : "zorvcap");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
        // Help that was asked for is no error, so standard error stays empty.
        EXPECT_EQ(r.err, "");
    }
}

TEST(ZorvcapCli, ErrorsAreOneLineWithTheirStatus) {
    TempDir dir;
    // A 4 x 4 frame of 16-bit samples needs 4 * 4 * 2 = 32 bytes, so 100 bytes are the wrong size
    // for the preview below, and without a width and height no size can be checked at all.
    std::string raw = dir.write("small.raw", std::string(100, '\0'));
    std::string sizeless = dir.write("sizeless.ini", "[Sensor]\nwidth=640\n");
    // 65536 * 65536 samples of two bytes are 8589934592 bytes, the number the message gives. It
    // does not fit in 32 bits, so a size worked out in 32 bits would come out as 0 and pass as
    // small.
    std::string huge = dir.write("huge.ini", "[Sensor]\nwidth=65536\nheight=65536\n");
    std::string noBoards = dir.write("none.json", "{\"boards\": 0}");
    // The statuses tell the kinds of failure apart: 2 for the command line, 3 for files, 4 for
    // boards, 6 for registers and 1 for settings that give no usable frame. A 1920 x 1080 frame
    // has 2073600 words, numbered to 2073599, and a stamp takes four. One at 2073597 would reach
    // 2073600, just one past the end, which makes it the nearest refused case.
    const ErrorCase cases[] = {
        {{"capture", dir.file("missing.ini")}, 3, "settings file " + dir.file("missing.ini") + ": no such file"},
        {{"capture", dir.path().string()}, 3, "is a folder"},
        {{"info", dir.file("missing.ini")}, 3, "no such file"},
        {{"check", dir.file("missing.ini")}, 3, "no such file"},
        {{"capture", kExample, "-n", "ten"}, 2, "--count: 'ten' is not a number"},
        {{"capture", kExample, "-n", "0x"}, 2, "--count: '0x' is not a number"},
        {{"capture", kExample, "--bayer", "RGB"}, 2, "--bayer: 'RGB' is none of"},
        {{"capture", kExample, "-o", std::string(290, 'p')}, 2, "output prefix is too long"},
        {{"capture", kExample, "-b", "7"}, 4, "board index 7 is out of range: 2 board(s) found"},
        {{"capture", kExample, "-b", "Elsewhere"}, 4, "no board named 'Elsewhere'"},
        {{"list"}, 4, "no board found", "ZORVSIM_CONFIG=" + noBoards},
        {{"capture", sizeless}, 1, "gives no frame size"},
        {{"capture", huge}, 1, "gives a frame of 65536 x 65536, 8589934592 bytes, more than SaveImage accepts"},
        {{"capture", kExample, "-o", "/proc/zorvcap/img_"}, 3, "cannot create output folder"},
        {{"capture", kExample, "-o", "/dev/null"}, 2, "--output /dev/null is a device, pipe or socket"},
        {{"capture", kExample, "--counter", "word"}, 2, "--counter: 'word' is none of"},
        {{"capture", kExample, "--counter", "stamp@3000000"}, 2,
         "--counter stamp@3000000: the counter's words 3000000 to 3000003 lie beyond the end of a 1920x1080 frame"},
        {{"capture", kExample, "--counter", "stamp@2073597"}, 2, "words 2073597 to 2073600 lie beyond the end"},
        {{"capture", kExample, "--set", "0x4000"}, 2, "give REGISTER=VALUE"},
        {{"capture", kExample, "--set", "0x4000=0x100"}, 2, "--set value: 0x100 is out of range"},
        {{"capture", kExample, "--gain", "256"}, 2, "--gain 256 does not fit the 1 register(s) of [Gain_ParaList]"},
        {{"capture", kExample, "--set", "0x7777=1"}, 6, "--set 0x7777=1: writing register 0x7777"},
        {{"reg", "read", "0x6a", "0x10000000000"}, 2, "register address: 0x10000000000 is out of range"},
        {{"reg", "read", "0x6a", "zz"}, 2, "register address: 'zz' is not a number"},
        {{"reg", "read", "-s", kExample, "0x6b", "0x1000"}, 6, "reading register 0x1000 of chip 0x6b failed"},
        {{"reg", "write", "-s", kExample, "0x6a", "0x1000", "1"}, 6,
         "writing 0x01 to register 0x1000 of chip 0x6a failed: the board library answered -23 ("},
        {{"preview", dir.file("missing.raw"), "--width", "4", "--height", "4"}, 3, "no such file"},
        {{"preview", raw, "--width", "4", "--height", "4"}, 2, "holds 100 bytes, a 4 x 4 frame of 16-bit samples needs 32 bytes"},
        {{"preview", raw}, 2, "needs --width and --height"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'"},
        {{"capture"}, 2, "SETTINGS is required"},
    };
    for (const auto& c : cases) expectOneLineError(c);
}

// Every command that reaches a board takes --verbose and shows its own calls,
// then the board taken down (list opens none).
TEST(ZorvcapCli, VerboseOnEveryBoardCommand) {
    TempDir dir;
    // call is the start of a trace line the command's own work must leave; opens says whether the
    // command opens a board, and so must also take it down.
    struct Case {
        std::vector<std::string> args;
        const char* call;
        bool opens;
    } cases[] = {
        {{"list"}, "trace: Zorv_EnumerateDevice(", false},
        {{"capture", kExample, "-o", dir.file("v_")}, "trace: Zorv_GrabFrame(board0,", true},
        {{"reg", "read", "-s", kExample, "0x6a", "0x1000"}, "trace: Zorv_ReadSingleI2c(board0,", true},
        {{"reg", "dump", "-s", kExample, "0x6a", "0x1000", "0x1001"}, "trace: Zorv_ReadSingleI2c(board0,", true},
        {{"reg", "write", "-s", kExample, "0x6a", "0x4000", "1"}, "trace: Zorv_WriteSingleI2c(board0,", true},
        {{"current", "-s", kExample}, "trace: Zorv_GetCurrent(board0,", true},
        {{"check", kExample, "--board"}, "trace: Zorv_WriteSingleI2c(board0,", true},
    };
    // The cases are taken by reference and not as constants because --verbose is added to each
    // one's arguments.
    for (Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        c.args.push_back("--verbose");
        Result r = zorvcap(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::size_t own = r.err.find(c.call);
        EXPECT_NE(own, std::string::npos) << r.err;
        if (c.opens) {
            // The search starts at the command's own call, so a reset traced before it does not
            // count: the board must be taken down after the work. When the call was not found,
            // this search starts past the end and fails as well.
            EXPECT_NE(r.err.find("trace: Zorv_ResetDevice(board0) = 0\n", own), std::string::npos) << r.err;
        }
    }
}

TEST(ZorvcapCli, VersionOnEveryCommand) {
    // The commands are typed here and not taken from the help, so one that is not in this list is
    // not tried for its version.
    for (std::vector<std::string> cmd : {std::vector<std::string>{}, {"list"}, {"capture"}, {"reg"}, {"reg", "read"},
                                         {"reg", "dump"}, {"reg", "write"}, {"current"}, {"info"}, {"check"},
                                         {"preview"}, {"convert"}, {"characterize"}}) {
        for (const char* flag : {"-V", "--version"}) {
            std::vector<std::string> args = cmd;
            args.push_back(flag);
            SCOPED_TRACE((cmd.empty() ? "zorvcap" : cmd.back()) + " " + flag);
            Result r = zorvcap(args);
            EXPECT_EQ(r.status, 0) << r.err;
            // The tool's version must be the very first line. The board library's line is searched
            // anywhere after it, so other lines may stand between them.
            EXPECT_EQ(r.out.rfind("zorvcap 0.1.0\n", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("board library: simulated board ZorvSim 0.1.0"), std::string::npos) << r.out;
        }
    }
}

// Messages a person reads once: each names the cause.
TEST(ZorvcapCli, MessagesNameTheCause) {
    TempDir dir;
    // 32 bytes are exactly a 4 x 4 frame of 16-bit samples, so the preview cases below can fail
    // only for the option or manifest they are about, not for the file's size.
    std::string raw = dir.write("f.raw", std::string(32, '\0'));
    // A manifest complete but for its height, so the message has one key to name.
    std::string noHeight = dir.write("m.json", R"({"width": 4, "bits_per_pixel": 10, "bayer": "RGGB"})");
    // Passed to the simulated board through ZORVSIM_CONFIG, this makes one library call answer -9.
    // The message must then carry both the call and its answer, where a bare "no board found"
    // would hide the cause.
    std::string noController = dir.write("fault.json",
                                         R"({"faults": [{"function": "Zorv_GetDeviceController", "result": -9}]})");
    std::string oddName = dir.write(std::string("odd\x01\x1b[31mname\n.ini"), "[Sensor]\n");
    ASSERT_EQ(chmod(oddName.c_str(), 0), 0);
    // Each hint names the help of the command that was typed, down to the subcommand. --bayer and
    // --grey are given in both orders, since either may be met first. The name of 300 letters
    // passes the 255 bytes a file name may have on Linux. Control bytes and bytes that are not
    // text must come out as \x and two digits, which also keeps the message on one line.
    const ErrorCase cases[] = {
        {{"capture", kExample, "-c", "2"}, 2, "unknown option -c (see zorvcap capture --help)"},
        {{"--bogus"}, 2, "unknown option --bogus (see zorvcap --help)"},
        {{"reg", "read", "--frob=1", "0x6a", "1"}, 2, "unknown option --frob (see zorvcap reg read --help)"},
        {{"reg"}, 2, "zorvcap reg needs a command"},
        {{"preview", raw, "--manifest", noHeight}, 3, "manifest " + noHeight + " lacks 'height'"},
        {{"preview", raw, "--width", "4", "--height", "4", "--grey", "--bayer", "RGGB"}, 2, "--bayer excludes --grey"},
        {{"preview", raw, "--width", "4", "--height", "4", "--bayer", "GRBG", "--grey"}, 2, "excludes"},
        {{"reg", "read", "0x6a", "0x1000"}, 6,
         "failed: the board library answered -21 (no answer at that slave address); power the sensor first with -s "
         "SETTINGS"},
        {{"list"}, 4, "no board found: the board library gave no controller (Zorv_GetDeviceController answered -9 (",
         "ZORVSIM_CONFIG=" + noController},
        {{"info", dir.file(std::string(300, 'n') + ".ini")}, 3, ": file name too long"},
        {{"info", dir.file("bad\x7f\xff\xfe.ini")}, 3, "bad\\x7f\\xff\\xfe.ini: no such file"},
        {{"preview", dir.file("odd\x01.raw"), "--width", "4", "--height", "4"}, 3, "odd\\x01.raw: no such file"},
    };
    for (const auto& c : cases) expectOneLineError(c);
}

// Names with a newline or an escape byte are shown escaped in reports, not
// only in errors: each line of output stays one line.
TEST(ZorvcapCli, OutsideNamesAreEscapedInReports) {
    TempDir dir;
    // The newline would split a line of the report in two, and the escape byte could start a
    // terminal sequence.
    const std::string odd = "a\nb\x1b";
    const std::string settings = dir.write(odd + ".ini", readFile(kExample));
    // The backslashes are doubled in the source, so this is the name as the reports must print it:
    // a backslash and an n for the newline, a backslash and x1b for the escape byte.
    const std::string shown = dir.file("a\\nb\\x1b.ini");
    Result info = zorvcap({"info", settings});
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.out.rfind("settings " + shown + "\n", 0), 0u) << info.out;
    Result check = zorvcap({"check", settings, "--board"});
    EXPECT_NE(check.out.find(shown + ": 0 error(s)"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find(shown + ": board ZorvSim-0 took all"), std::string::npos) << check.out;
    // The prefix has the odd bytes as well, so the names of the stored frames and of the manifest
    // are tested, not only that of the settings file.
    Result capture = zorvcap({"capture", settings, "-n", "2", "-o", dir.file(odd + "_")});
    ASSERT_EQ(capture.status, 0) << capture.err;
    EXPECT_NE(capture.out.find("frame 1/2 a\\nb\\x1b_000000.raw stored"), std::string::npos) << capture.out;
    EXPECT_NE(capture.out.find("manifest " + dir.file("a\\nb\\x1b_manifest.json") + "\n"), std::string::npos)
        << capture.out;
    // Both streams of each run are searched for a raw escape byte. A raw newline is caught by the
    // checks above, whose expected texts hold the escaped form.
    for (const Result* r : {&info, &check, &capture})
        EXPECT_EQ((r->out + r->err).find_first_of("\x1b"), std::string::npos) << r->out;
}

// A folder that cannot be searched: the system's reason, not "no such file"
// (only where the test does not run as root, whom nothing is denied).
TEST(ZorvcapCli, UnsearchableFolderIsPermissionDenied) {
    if (geteuid() == 0) GTEST_SKIP() << "root may search any folder";
    TempDir dir;
    // The file is written before its folder is locked. It does exist, so "no such file" would be a
    // wrong answer.
    std::string settings = dir.write("locked/s.ini", "[Sensor]\n");
    fs::permissions(dir.file("locked"), fs::perms::none);
    Result r = zorvcap({"info", settings});
    // The rights are given back before any check, since a folder that cannot be searched cannot be
    // emptied and removed either.
    fs::permissions(dir.file("locked"), fs::perms::owner_all);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(settings + ": permission denied"), std::string::npos) << r.err;
}

// Files that are no regular files are refused at once as every input, by
// every command that reads one.
TEST(ZorvcapCli, NonRegularInputsAreRefusedWithoutBlocking) {
    TempDir dir;
    // Opening a pipe for reading waits for a writer, and none ever comes here. A command that
    // opened it without looking first would hang until the time limit and end with 124 instead of
    // 3.
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string raw = dir.write("f.raw", std::string(32, '\0'));
    struct Run {
        std::vector<std::string> args;
        std::string named;  // the file the message names
    };
    // Collects the first word of every run, to be compared at the end with the commands the tool
    // lists. list is entered by hand because it has no run below.
    std::set<std::string> covered = {"list"};  // reads no file
    // A regular file, given as the plan when the special file is the other input of otp decode, so
    // that the special file is the one refused.
    const std::string otpPlan = dir.write("otp.toml", "[plan]\nname = \"o\"\nsettings = \"s.ini\"\n[[phase]]\n"
                                                      "name = \"p\"\nkind = \"power\"\n[otp]\nsize = 64\nversion = 1\n");
    // Numbers the stack folders so that each gets a name of its own: s0 and s1 for the pipe, s2
    // and s3 for the next special file, then s4 and s5.
    int stack = 0;
    for (const std::string& special : {fifo, std::string("/dev/zero"), std::string("/dev/null")}) {
        const std::string descriptorOn = stackOn(dir, "s" + std::to_string(stack++), special, false);
        const std::string imagesOn = stackOn(dir, "s" + std::to_string(stack++), special, true);
        // A command with two inputs has a run for each, with a regular file in the other place.
        // For the two stacks the message must name the file inside the folder, not the folder that
        // was typed, which is why the expected name is kept apart from the arguments.
        const Run runs[] = {
            {{"info", special}, special},
            {{"check", special}, special},
            {{"capture", special, "-o", dir.file("c_")}, special},
            {{"reg", "read", "-s", special, "0x6a", "0x1000"}, special},
            {{"current", "-s", special}, special},
            {{"reg", "write", "-f", special, "0x6a"}, special},
            {{"otp", "dump", special}, special},
            {{"preview", special, "--width", "4", "--height", "4"}, special},
            {{"preview", raw, "--manifest", special}, special},
            {{"view", special, "--no-browser"}, special},
            {{"convert", special, "--width", "4", "--height", "4", "--dng"}, special},
            {{"convert", raw, "--manifest", special, "--dng"}, special},
            {{"results", "--station-config", special}, special},
            {{"results", "sync", "--station-config", special}, special},
            {{"characterize", special}, special},
            {{"characterize", "--from", descriptorOn}, descriptorOn + "/EMVA1288descriptor.txt"},
            {{"characterize", "--from", imagesOn}, imagesOn + "/x.png"},
            {{"test", special}, special},
            {{"station", special, "--no-browser"}, special},
            {{"otp", "decode", special, "--plan", otpPlan}, special},
            {{"otp", "decode", kExample, "--plan", special}, special},
            {{"golden", special}, special},
        };
        for (const Run& run : runs) {
            const auto& args = run.args;
            covered.insert(args[0]);
            // Both first words are used, so each run needs at least two arguments.
            SCOPED_TRACE(special + " as input of " + args[0] + " " + args[1]);
            Result r = zorvcap(args);
            // Status 3 also rules out a run that blocked, which would have been ended with 124.
            EXPECT_EQ(r.status, 3) << r.err;
            EXPECT_NE(r.err.find(run.named + ": is a "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(", not a regular file"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        }
    }
    const std::vector<std::string> commands = toolCommands();
    // Together with the loop below this makes the two sets equal: every listed command must have
    // been tried, and the list cannot be shorter than what was tried. A new command fails here
    // until it gets a run above.
    EXPECT_GE(commands.size(), covered.size());
    for (const std::string& command : commands) EXPECT_TRUE(covered.count(command)) << command << " is not tried";
}

// A folder where a file is read is refused at once, with its name.
TEST(ZorvcapCli, FolderInputsAreRefusedWithTheirName) {
    TempDir dir;
    const std::string folder = dir.file("plan.toml");
    // One folder serves all three runs. test and results are given the folder itself in place of a
    // file, while characterize takes a folder and finds another one where its descriptor should
    // be.
    fs::create_directories(folder + "/EMVA1288descriptor.txt");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"test", folder},
                                                 {"characterize", "--from", folder},
                                                 {"results", "--station-config", folder}}) {
        SCOPED_TRACE(args[0]);
        Result r = zorvcap(args);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(": is a folder, not a file"), std::string::npos) << r.err;
        // The path of the inner folder begins with that of the outer one, so this holds for
        // whichever of the two the message names.
        EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
    }
}

// Manifest values are checked as the same values given as options.
// Commands that need no board do not load the library, nor the board
// library it brings: their start costs no more than the tool's own.
TEST(ZorvcapCli, OnlyBoardCommandsLoadTheLibraries) {
    TempDir dir;
    // 8 * 4 samples of two bytes, exactly one frame of the size given below, so convert and
    // preview do their full work and the loading is judged on a run that succeeds.
    std::string raw = dir.write("f.raw", std::string(8 * 4 * 2, '\x10'));
    // loads is the expected answer for both libraries. list is the counterexample: without a run
    // that does load them, a search that never matched anything would pass.
    const struct {
        std::vector<std::string> args;
        bool loads;
    } runs[] = {
        {{"convert", raw, "--width", "8", "--height", "4", "--dng", "-o", dir.file("f.dng")}, false},
        {{"preview", raw, "--width", "8", "--height", "4", "-o", dir.file("f.png")}, false},
        {{"check", kExample}, false},
        {{"info", kExample}, false},
        {{"list"}, true},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.args[0]);
        // LD_DEBUG=files makes the dynamic loader write every file it handles to standard error,
        // so r.err is the loader's record here and not the tool's messages.
        Result r = zorvcap(run.args, "LD_DEBUG=files");
        EXPECT_EQ(r.status, 0) << r.err;
        // A library can appear by its bare name after "file=" or at the end of a path after a
        // slash, so either form counts as loaded. The comparison works both ways: missing when
        // needed and present when not needed both fail.
        for (const char* library : {"libZorvDLL.so", "libZorvSdk.so"})
            EXPECT_EQ(r.err.find(std::string("file=") + library) != std::string::npos ||
                          r.err.find(std::string("/") + library) != std::string::npos,
                      run.loads)
                << library;
    }
}

// A write to a full standard output fails the command.
TEST(ZorvcapCli, FullStandardOutputFailsTheCommand) {
    // Every write to /dev/full fails as on a full disk.
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    TempDir dir;
    std::string raw = dir.write("f.raw", std::string(4 * 2 * 2, '\0'));
    // Preview and capture put their files in the temporary folder, which has room, so standard
    // output is the only thing that can fail. Help and version are included because they print
    // without doing any other work.
    const std::vector<std::string> runs[] = {
        {"list"},
        {"--help"},
        {"-V"},
        {"reg", "read", "-s", kExample, "0x6a", "0x1000"},
        {"reg", "dump", "-s", kExample, "0x6a", "0x1000", "0x1002"},
        {"current"},
        {"info", kExample},
        {"check", kExample},
        {"preview", raw, "--width", "4", "--height", "2", "-o", dir.file("p.png")},
        {"capture", kExample, "-o", dir.file("c_")},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args[0]);
        // The third argument sends standard output to the device; standard error is still
        // captured, so the message can be read.
        Result r = zorvcap(args, "", "/dev/full");
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find("zorvcap: error: cannot write to standard output"), std::string::npos) << r.err;
        // Commands that flush as they go lose the reason to their own flush.
        if (args[0] != "capture" && args[0] != "check" && args[0] != "info") {
            EXPECT_NE(r.err.find(": No space left on device"), std::string::npos) << r.err;
        }
    }
    // A full standard error cannot be told, but it still fails the command.
    std::string cmd = quote(ZORVCAP_EXE) + " reg read --verbose -s " + quote(kExample) + " 0x6a 0x1000 >" +
                      quote(dir.file("out")) + " 2>/dev/full";
    // zorvcap() always sends standard error to a file, so this command line is put together by
    // hand. With nowhere left to print a message, the status is all that can be checked.
    int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 3) << rc;
}

// The completion script, sourced in bash, completes what the tool takes.
TEST(ZorvcapCli, BashCompletion) {
    if (std::system("command -v bash >/dev/null") != 0) GTEST_SKIP() << "no bash";
    TempDir dir;
    // Two empty files whose names begin alike, so completing "s" must offer both and "set" only
    // one. Their contents play no part.
    dir.write("settings.ini", "");
    dir.write("sensor.raw", "");
    // Does what bash does on a Tab: fills COMP_WORDS and COMP_CWORD, calls the completion function
    // and prints what it left in COMPREPLY. For "reg -b 1 w" there are five words with the tool,
    // so the index is 4, the w. An empty line has the tool alone and index 1, a word not yet
    // begun. The output is sorted, so the order in which the script offers its answers does not
    // matter.
    auto complete = [&](const std::string& line) {
        std::string script = "cd " + quote(dir.path().string()) + " && source " + quote(ZORVCAP_COMPLETION) +
                             " && COMP_WORDS=(" + quote(ZORVCAP_EXE) + " " + line + ") && COMP_CWORD=$((${#COMP_WORDS[@]}" +
                             (line.empty() ? "" : " - 1") + ")) && _zorvcap && " +
                             "printf '%s\\n' \"${COMPREPLY[@]}\" | sort >" + quote(dir.file("out"));
        // A word begun after the space: empty, and the one completed.
        if (!line.empty() && line.back() == ' ') script.replace(script.find(") && COMP_CWORD"), 0, " ''");
        // The script already holds quoted paths, and quoting it again as a whole passes it to bash
        // unchanged as one argument.
        std::string cmd = "bash -c " + quote(script);
        EXPECT_EQ(std::system(cmd.c_str()), 0) << line;
        return readFile(dir.file("out"));
    };
    // Besides commands and options, the cases cover the places where the position matters: the 1
    // after -b is a value and not the subcommand, a word after -f or --manifest is a file name,
    // and --appraiser and --format offer their own fixed words. The expected text must hold the
    // complete answer, so a new option that shares a prefix has to be added here.
    struct Case {
        std::string line, expected;
    } cases[] = {
        {"", "capture\ncharacterize\ncheck\nconvert\ncurrent\ngolden\ninfo\nlist\notp\npreview\nreg\nresults\nstation\ntest\nview\n"},
        {"otp ", "decode\ndump\n"},
        {"c", "capture\ncharacterize\ncheck\nconvert\ncurrent\n"},
        {"characterize --dark", "--dark-command\n"},
        {"reg ", "dump\nread\nwrite\n"},
        {"reg -b 1 w", "write\n"},
        {"reg write --f", "--file\n"},
        {"reg write -f set", "settings.ini\n"},
        {"capture --ba", "--bayer\n"},
        {"current --v", "--verbose\n--version\n"},
        {"preview s", "sensor.raw\nsettings.ini\n"},
        {"preview sensor.raw --manifest se", "sensor.raw\nsettings.ini\n"},
        {"list --j", "--json\n"},
        {"view --no", "--no-browser\n"},
        {"results ", "export\ngrr\nsync\n"},
        {"results --h", "--help\n--html\n"},
        {"results --html s", "sensor.raw\nsettings.ini\n"},
        {"results sync --s", "--spool\n--station-config\n"},
        {"results grr --ap", "--appraiser\n"},
        {"results grr --appraiser ", "slot\nstation\n"},
        {"results grr --appraiser sl", "slot\n"},
        {"results export --format ", "csv\njsonl\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.line + "'");
        EXPECT_EQ(complete(c.line), c.expected);
    }
}

// The statuses a command's help gives, by number, in its words: the items
// of its "Exit status:" paragraph, folded lines joined.
std::map<int, std::string> exitStatusesOf(const std::string& help) {
    std::map<int, std::string> statuses;
    std::size_t at = help.find("Exit status: ");
    if (at == std::string::npos) return statuses;
    // 13 is the length of "Exit status: ". The paragraph ends at the first full stop followed by a
    // newline, so a full stop inside a line does not cut it short.
    std::string text = help.substr(at + 13, help.find(".\n", at) - at - 13);
    std::replace(text.begin(), text.end(), '\n', ' ');
    // An item is a number and the shortest text up to a comma followed by another number, or up to
    // the end. "0 done, 2 bad option, or value, 3 no file" gives three items, and the comma inside
    // the second stays in its text.
    const std::regex item(R"((\d+) (.*?)(?=, \d+ |$))");
    for (std::sregex_iterator i(text.begin(), text.end(), item), end; i != end; ++i)
        statuses[std::stoi((*i)[1])] = (*i)[2];
    return statuses;
}

// One table of exit statuses: the tool's help gives every one, each
// command's help gives its own in the same words, and the README's table
// has the same statuses.
TEST(ZorvcapCli, ExitStatusesAreOneTable) {
    const std::map<int, std::string> all = exitStatusesOf(zorvcap({"--help"}).out);
    // A known status must be there before anything is compared. It shows that the paragraph was
    // found and read.
    ASSERT_GE(all.count(8), 1u);
    for (const std::vector<std::string>& command : everyCommand()) {
        std::vector<std::string> args = command;
        args.push_back("--help");
        const std::string help = zorvcap(args).out;
        SCOPED_TRACE(help.substr(0, help.find('\n')));
        const std::map<int, std::string> own = exitStatusesOf(help);
        EXPECT_FALSE(own.empty());
        // A command may give fewer statuses than the tool, but none the tool does not know and
        // none in other words. The count is asserted first because at() throws on a missing key.
        for (const auto& [status, meaning] : own) {
            ASSERT_EQ(all.count(status), 1u) << status;
            EXPECT_EQ(meaning, all.at(status));
        }
    }
    const std::string readme = readFile(ZORVCAP_README);
    std::size_t at = readme.find("\n## Exit status\n");
    ASSERT_NE(at, std::string::npos);
    std::set<int> documented;
    const std::regex row(R"(\n\| (\d+) \|)");
    // From the heading to the next heading of the same level, so tables elsewhere in the README
    // are not read. When no heading follows, the rest of the file is taken.
    const std::string section = readme.substr(at, readme.find("\n## ", at + 1) - at);
    for (std::sregex_iterator i(section.begin(), section.end(), row), end; i != end; ++i)
        documented.insert(std::stoi((*i)[1]));
    std::set<int> given;
    for (const auto& entry : all) given.insert(entry.first);
    // Compared as sets, so a status missing from the README fails as much as one that only the
    // README has. The wording of its table is not compared.
    EXPECT_EQ(documented, given);
}

#ifdef ZORVCAP_MAN_PAGE
// The man page holds every command's help.
TEST(ZorvcapCli, ManPageHasEveryCommand) {
    std::string page = readFile(ZORVCAP_MAN_PAGE);
    const std::vector<std::vector<std::string>> commands = everyCommand();
    // A known subcommand must be in the list, or a help text that could not be read would leave
    // the loop with nothing to check.
    ASSERT_NE(std::find(commands.begin(), commands.end(), std::vector<std::string>{"results", "sync"}), commands.end());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        std::string cmd = commands[i][0];
        if (commands[i].size() > 1) cmd += " " + commands[i][1];
        // A group with no options of its own ("reg") has only its subcommands' sections.
        const bool group = i + 1 < commands.size() && commands[i + 1].size() > 1 && commands[i].size() == 1;
        // "[SUBCOMMAND]" in brackets in the usage line means the group also runs without one. Such
        // a group needs a section of its own and is not skipped.
        if (group && zorvcap({cmd, "--help"}).out.find("[SUBCOMMAND]") == std::string::npos) continue;
        SCOPED_TRACE(cmd);
        // .SS is the man page macro for a subsection. The newline after the name keeps "reg" from
        // being satisfied by the section of "reg read".
        EXPECT_NE(page.find(".SS zorvcap " + cmd + "\n"), std::string::npos);
        EXPECT_NE(page.find("Usage: zorvcap " + cmd + " [OPTIONS]"), std::string::npos);
    }
    EXPECT_NE(page.find("a16d16"), std::string::npos);
}
#endif

// An output that is a pipe or a device is refused: writing there would block,
// and the failed write's clean-up or the final rename would take the node away.
TEST(ZorvcapCli, OutputsThatAreNoFilesAreRefusedAndLeftAsTheyWere) {
    TempDir dir;
    // 4 * 2 samples of two bytes, one whole frame, so nothing but the output can be at fault in
    // the first two runs.
    std::string raw = dir.write("frame.raw", std::string(4 * 2 * 2, '\x01'));
    std::vector<std::string> specials = {dir.file("fifo")};
    ASSERT_EQ(mkfifo(specials[0].c_str(), 0600), 0);
    if (geteuid() == 0) {  // a device of its own, never the system's
        specials.push_back(dir.file("full"));
        // Character device 1, 7 is the one behind /dev/full on Linux. Making such a node takes
        // root, so other users test the pipe alone.
        ASSERT_EQ(mknod(specials[1].c_str(), S_IFCHR | 0600, makedev(1, 7)), 0);
    }
    for (const auto& special : specials) {
        // The folder given to characterize holds no descriptor. The expected status is still the 2
        // of a refused output and not the 3 of a missing input, so the report's path must be
        // judged before the stack is read.
        const std::vector<std::string> runs[] = {
            {"preview", raw, "--width", "4", "--height", "2", "-o", special},
            {"convert", raw, "--width", "4", "--height", "2", "--dng", "-o", special},
            {"characterize", "--from", dir.path().string(), "--report", special},
        };
        for (const auto& args : runs) {
            SCOPED_TRACE(args[0] + " -o " + special);
            Result r = zorvcap(args);
            // A command that opened the pipe for writing would wait for a reader and end with 124.
            EXPECT_EQ(r.status, 2) << r.err;
            EXPECT_NE(r.err.find("is a device, pipe or socket"), std::string::npos) << r.err;
            struct stat st {};
            // lstat looks at the node itself. It must still exist and still be no regular file,
            // which catches both a removal after a failed write and a finished file renamed over
            // it.
            ASSERT_EQ(lstat(special.c_str(), &st), 0) << "the node was removed";
            EXPECT_FALSE(S_ISREG(st.st_mode)) << "the node was replaced by a file";
        }
    }
}
