/*
 * Makes a folder of its own under the system's temporary path for each object, writes and reads
 * test files byte for byte, and deletes the folder with the object.
 */
#include "support/temp_dir.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace zorvtest {

TempDir::TempDir() {
    // Tells apart two folders made within the same clock tick.
    static std::atomic<unsigned> serial{0};
    auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() /
            ("zorv-test-" + std::to_string(stamp) + "-" + std::to_string(serial++));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure instead of throwing, which a destructor must
    // not do.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name) const { return (path_ / name).string(); }

std::string TempDir::write(const std::string& name, const std::string& text) const {
    std::string p = file(name);
    // The stream is a temporary, closed at the end of this statement, so the text is flushed
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace zorvtest
