#include "board.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "ZorvDLL.h"
#include "errors.h"
#include "numbers.h"

namespace zorvcap {

std::vector<std::string> listBoards() {
    char* names[16] = {};
    int count = 16;
    int result = CV_EnumerateDevice(names, &count);
    if (result != 1)
        throw Error(kNoBoard, "no board found (the board library answered " +
                                  std::to_string(result) + ")");
    if (count <= 0) throw Error(kNoBoard, "no board found");
    std::vector<std::string> boards;
    for (int i = 0; i < count && i < 16; ++i) boards.emplace_back(names[i] ? names[i] : "");
    return boards;
}

std::string pickBoard(const std::vector<std::string>& boards, const std::string& which) {
    for (const auto& b : boards)
        if (b == which) return b;
    bool digits = !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) throw Error(kNoBoard, "no board named '" + which + "' (see zorvcap list)");
    long long last = static_cast<long long>(boards.size()) - 1;
    if (which.size() > 9 || std::stoll(which) > last)
        throw Error(kNoBoard, "board index " + which + " is out of range: " +
                                  std::to_string(boards.size()) + " board(s) found");
    return boards[static_cast<std::size_t>(std::stoll(which))];
}

void requireReadable(const std::string& path, const std::string& what) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
        throw Error(kFile, what + " " + path + ": no such file");
    if (std::filesystem::is_directory(status))
        throw Error(kFile, what + " " + path + ": is a folder, not a file");
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(kFile, what + " " + path + ": cannot be read");
}

Board::Board(const std::string& settings, const std::string& which) : settings_(settings) {
    if (!settings_.empty()) {
        requireReadable(settings_, "settings file");
        // The library keeps the pointer only for the call.
        CV_InitIniFile(settings_.data());
    }
    auto boards = listBoards();
    name_ = pickBoard(boards, which);
    for (std::size_t i = 0; i < boards.size(); ++i)
        if (boards[i] == name_) {
            position_ = static_cast<int>(i);
            break;
        }
    int result = CV_OpenDevice(name_.c_str(), kIndex);
    if (result != 0)
        throw Error(kNoBoard, "board " + name_ + " could not be opened (the board library answered " +
                                  std::to_string(result) + ")");
    open_ = true;
}

void Board::startCamera() {
    CV_OpenCamera(kIndex);
    camera_ = true;
}

Board::~Board() {
    if (camera_) CV_CloseCamera(kIndex);
    if (open_) CV_CloseDevice(name_.c_str(), kIndex);
}

}  // namespace zorvcap
