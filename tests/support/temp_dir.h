// A fresh folder for one test, removed with everything in it afterwards.
#ifndef ZORV_TESTS_TEMP_DIR_H
#define ZORV_TESTS_TEMP_DIR_H

#include <filesystem>
#include <string>

namespace zorvtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Path of `name` inside the folder, as a string the library can take.
    std::string file(const std::string& name) const;
    // Writes `text` to `name` (binary, exactly these bytes) and returns its path.
    std::string write(const std::string& name, const std::string& text) const;

private:
    std::filesystem::path path_;
};

// The whole content of a file ("" when it cannot be read).
std::string readFile(const std::string& path);

}  // namespace zorvtest

#endif
