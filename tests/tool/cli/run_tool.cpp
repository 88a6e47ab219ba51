// Runs the built tool for the tests of its commands.
#include "tool/cli/run_tool.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "ZorvDLL.h"

namespace fs = std::filesystem;
using zorvtest::readFile;
using zorvtest::TempDir;

namespace tooltest {

// Everything goes inside single quotes, where the shell expands nothing. A single quote cannot
// stand in there, so each one closes the quoting, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. An empty string gives '', which still counts as an argument.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Result zorvcap(const std::vector<std::string>& args, const std::string& env, const std::string& out) {
    TempDir io;
    // In a folder of its own, so default outputs of runs side by side never meet.
    std::string cmd = "cd " + quote(io.path().string()) + " && " + env + " timeout 20 " + quote(ZORVCAP_EXE);
    for (const auto& a : args) cmd += " " + quote(a);
    // Standard input is /dev/null, so a command that reads it sees the end at once. When out is
    // given, the tool's output goes there and not to the file read below, so r.out does not hold
    // it; r.err is captured either way.
    cmd += " >" + quote(out.empty() ? io.file("out") : out) + " 2>" + quote(io.file("err")) + " </dev/null";
    int rc = std::system(cmd.c_str());
    Result r;
    // std::system gives a wait status, not an exit code. A shell that did not exit normally gets a
    // number far above 255, which no expected status can equal.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : 1000 + rc;
    r.out = readFile(io.file("out"));
    r.err = readFile(io.file("err"));
    return r;
}

void expectOneLineError(const ErrorCase& c) {
    std::string shown;
    for (const auto& a : c.args) shown += a.substr(0, 40) + " ";
    SCOPED_TRACE(shown);
    Result r = zorvcap(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    // rfind from position 0 can match only at the start, so this asks that the message begins with
    // the prefix.
    EXPECT_EQ(r.err.rfind("zorvcap: error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
}

Image decode(const std::string& path) {
    Image img;
    unsigned char* p = stbi_load(path.c_str(), &img.w, &img.h, &img.channels, 0);
    if (p) {
        // The 0 passed to stbi_load keeps the file's own channel count, so px holds w * h *
        // channels bytes: a 4 x 2 RGB picture gives 24. A file that cannot be decoded leaves px
        // empty, which callers can test.
        img.px.assign(p, p + static_cast<std::size_t>(img.w * img.h * img.channels));
        stbi_image_free(p);
    }
    return img;
}

std::string exampleWith(const TempDir& dir, const std::string& pair) {
    std::string text = readFile(kExample);
    std::size_t at = text.find("\n0x2000,0x01");
    // The search text starts with a newline, so at + 1 is the start of the 0x2000 line and the new
    // pair gets a line of its own above it.
    return dir.write("sensor.ini", text.insert(at + 1, pair + "\n"));
}

namespace {

MainList readExampleMain() {
    MainList m;
    ZorvDLL o;
    // data() on the constant kExample gives no writable pointer, so the call gets a local copy. If
    // the call does not answer 1, count stays 0.
    std::string path = kExample;
    if (o.GetParaList(path.data()) == 1) m.count = o.regCount;
    std::string text = readFile(kExample);
    m.headerLine = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<long>(text.find("[ParaList]")), '\n'));
    return m;
}

}  // namespace

const MainList& exampleMain() {
    // Read at the first call and kept for the rest of the test program, so the tests share one
    // reading of the example.
    static const MainList m = readExampleMain();
    return m;
}
std::string mainCount() { return std::to_string(exampleMain().count); }

std::vector<std::string> toolCommands(const std::vector<std::string>& group) {
    std::vector<std::string> args = group;
    args.push_back("--help");
    const std::string help = zorvcap(args).out;
    std::vector<std::string> commands;
    std::size_t at = help.find("\nSubcommands:\n");
    if (at == std::string::npos) return commands;
    // 14 is the length of the heading with its two newlines, so at lands on the first entry.
    // Entries are indented by two spaces, and the first line that is not ends the list.
    for (at += 14; at < help.size() && help.compare(at, 2, "  ") == 0;) {
        const std::size_t end = help.find('\n', at);
        const std::size_t first = help.find_first_not_of(' ', at);
        commands.push_back(help.substr(first, help.find(' ', first) - first));
        // A last line without a newline moves at to the end of the text, which stops the loop.
        at = end == std::string::npos ? help.size() : end + 1;
    }
    return commands;
}

std::vector<std::vector<std::string>> everyCommand() {
    std::vector<std::vector<std::string>> every;
    for (const std::string& command : toolCommands()) {
        every.push_back({command});
        // A command whose help has no list of subcommands gives an empty result here and stays a
        // single entry. Subcommands follow their group directly, an order the man page test relies
        // on.
        for (const std::string& sub : toolCommands({command})) every.push_back({command, sub});
    }
    return every;
}

std::string stackOn(const TempDir& dir, const std::string& name, const std::string& special, bool asImage) {
    const std::string folder = dir.file(name);
    fs::create_directories(folder);
    if (!asImage) {
        fs::create_symlink(special, folder + "/EMVA1288descriptor.txt");
        return folder;
    }
    std::ofstream(folder + "/EMVA1288descriptor.txt")
        << "n 10 4 4\nb 1 2\ni x.png\ni x.png\nd 1\ni x.png\ni x.png\n"
           "b 5 9\ni x.png\ni x.png\ni x.png\nd 5\ni x.png\ni x.png\ni x.png\n";
    // Each image line of the descriptor names x.png, so this one link makes every image the
    // special file while the descriptor stays a regular one.
    fs::create_symlink(special, folder + "/x.png");
    return folder;
}

}  // namespace tooltest
