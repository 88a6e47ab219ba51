// browser.h on POSIX desktops: xdg-open on a private hand-over file.
#include "os/browser.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spawn_posix.h"
// POSIX leaves this declaration to the program. open() hands the whole environment to xdg-open,
// which needs the session's display variables to find the desktop.
extern char** environ;

namespace zorvcap {

namespace {

// Walks PATH by its colons: "/usr/bin::/bin" gives "/usr/bin", "" and "/bin". An empty entry,
// which a shell reads as the working folder, is skipped.
bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string all(path);
    std::size_t start = 0;
    while (start <= all.size()) {
        std::size_t end = all.find(':', start);
        std::string dir = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return false;
}

}  // namespace

// The page must outlive open(), since the browser reads it after that call has returned, so it
// goes only with the launcher. The error code keeps remove_all from throwing out of a destructor.
BrowserLauncher::~BrowserLauncher() {
    if (folder_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
}

bool BrowserLauncher::available() {
    return (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY")) && onPath("xdg-open");
}

bool BrowserLauncher::open(const std::string& url) {
    // The address carries the token, and any user can read a process's
    // arguments: the browser gets a private file that forwards to it.
    char folder[] = "/tmp/zorvcap-view-XXXXXX";
    if (!mkdtemp(folder)) return false;
    // Kept before the page is written, so the destructor clears the folder even when a later step
    // fails.
    folder_ = folder;
    std::string page = folder_ + "/open.html";
    {
        // O_EXCL insists on a new file, and mode 0600 keeps other users from reading the address
        // in it.
        int fd = ::open(page.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::string html = "<!doctype html><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" content=\"0; url=" +
                           url + "\"><title>zorvcap view</title>";
        bool written = ::write(fd, html.data(), html.size()) == static_cast<ssize_t>(html.size());
        ::close(fd);
        if (!written) return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output and error streams go to /dev/null, so its messages don't mix with the
    // tool's own.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string target = "file://" + page;
    char* argv[] = {const_cast<char*>("xdg-open"), target.data(), nullptr};
    const SpawnAttributes attributes;
    pid_t pid = 0;
    // posix_spawnp returns the error number itself instead of setting errno. Zero means that
    // xdg-open was started, not that a page was shown.
    int rc = posix_spawnp(&pid, "xdg-open", &actions, attributes.get(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0;
}

}  // namespace zorvcap
