// Settings paths that name no regular file: a FIFO, a device, a socket, a
// pipe, a folder. Both readers refuse them at once, without reading or
// waiting, and say so with 0; the keys take their defaults.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "list_helpers.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

using settingstest::mainList;
using settingstest::Pairs;

namespace {

// What a reader would find if it read the thing anyway.
const char kText[] = "[Sensor]\nwidth=640\n[ParaList]\n7,7\n";

struct Special {
    std::string what;
    std::string path;
};

class SpecialFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string own = dir.write("own.ini", "[Sensor]\nwidth=1\n[ParaList]\n1,1\n");
        ASSERT_EQ(o.InitIniFile(own.data()), 1);
    }
    void TearDown() override {
        for (auto& undo : cleanups) undo();
    }

    void expectRefused(const Special& s) {
        SCOPED_TRACE(s.what);
        std::string path = s.path;
        EXPECT_EQ(o.GetParaList(path.data()), 0);
        EXPECT_EQ(mainList(o), (Pairs{{1, 1}}));  // untouched
        EXPECT_EQ(o.InitIniFile(path.data()), 0);
        EXPECT_EQ(o.width, 0);  // the default, not the 640 behind the path
        EXPECT_EQ(o.regCount, 0u);
        std::string own = dir.file("own.ini");
        ASSERT_EQ(o.InitIniFile(own.data()), 1);
    }

    std::vector<Special> specials();

    zorvtest::TempDir dir;
    ZorvDLL o;
    std::vector<std::function<void()>> cleanups;
};

#if defined(_WIN32)

std::vector<Special> SpecialFile::specials() {
    std::vector<Special> out = {{"device NUL", "NUL"}, {"a folder", dir.path().string()}};
    std::string name = "\\\\.\\pipe\\zorv-settings-" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_NOWAIT,
                                   PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) {
        cleanups.push_back([pipe] { CloseHandle(pipe); });
        out.push_back({"a named pipe", name});
    }
    return out;
}

#else

std::vector<Special> SpecialFile::specials() {
    std::vector<Special> out = {{"device /dev/zero", "/dev/zero"},
                                {"device /dev/null", "/dev/null"},
                                {"a folder", dir.path().string()}};
    std::string fifo = dir.file("fifo.ini");
    if (::mkfifo(fifo.c_str(), 0600) == 0) out.push_back({"a FIFO without a writer", fifo});

    int fds[2];
    if (::pipe(fds) == 0) {
        // A writer that has written: a reader that took the pipe would get the text.
        if (::write(fds[1], kText, sizeof kText - 1) > 0)
            out.push_back({"a pipe, as /dev/stdin is", "/proc/self/fd/" + std::to_string(fds[0])});
        cleanups.push_back([fds] {
            ::close(fds[0]);
            ::close(fds[1]);
        });
    }

    std::string socketPath = dir.file("s.sock");
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (sock >= 0 && socketPath.size() < sizeof addr.sun_path) {
        socketPath.copy(addr.sun_path, socketPath.size());
        if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            out.push_back({"a socket", socketPath});
    }
    if (sock >= 0) cleanups.push_back([sock] { ::close(sock); });
    return out;
}

#endif

TEST_F(SpecialFile, EachIsRefusedAtOnce) {
#if !defined(_WIN32)
    ::alarm(60);  // a reader that waits for a writer ends the program here
#endif
    std::vector<Special> all = specials();
    EXPECT_GE(all.size(), 3u);
    for (const Special& s : all) expectRefused(s);
#if !defined(_WIN32)
    ::alarm(0);
#endif
}

TEST_F(SpecialFile, PlainInitIniFileRefusesThemToo) {
    char device[] =
#if defined(_WIN32)
        "NUL";
#else
        "/dev/zero";
#endif
    EXPECT_EQ(CV_InitIniFile(device), 0);
    CONFIG_SUMMARY out{};
    CV_GetConfig(&out);
    EXPECT_EQ(out.slaveId, 106);
}

}  // namespace
