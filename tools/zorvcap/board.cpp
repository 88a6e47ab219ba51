/*
 * Finds a board, opens it at device index 0 and starts its camera, and checks the paths a command
 * reads or writes. Board's constructor has requireReadable test the settings file, passes it to
 * the library, then goes through listBoards and pickBoard to the open call. A bad settings path,
 * an empty listing, an unknown board or a failed open throws Error, so a constructed Board has its
 * device open until its destructor runs. Starting the camera is a separate step that reports
 * failure by its return value.
 */
#include "board.h"

#include <cctype>
#include <filesystem>
#include <fstream>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "ZorvDLL.h"
#include "errors.h"
#include "numbers.h"
#include "settings/vocabulary.h"
#include "simhooks.h"
#include "text.h"

namespace zorvcap {

namespace voc = zorv::vocabulary;

// The first three names come from the settings vocabulary, so a key renamed there is renamed here
// too; the last two are plain literals.
const char* const kRailNames[5] = {voc::keySpec(voc::Key::Dvdd).name, voc::keySpec(voc::Key::Avdd).name,
                                   voc::keySpec(voc::Key::Dovdd).name, "rail4", "rail5"};

namespace {

// A board library that hands no controller leaves enumeration with nothing
// to ask: the library then answers CV_E_ARGUMENT, which says nothing of why.
std::string whyNoBoards(int result) {
    const SimHooks& hooks = simHooks();
    if (result != CV_E_ARGUMENT) return "the board library answered " + hooks.describe(result);
    std::string why = "the board library gave no controller";
    // The result is there only when the trace holds the call; without a trace the message ends at
    // the plain sentence.
    if (auto r = hooks.lastResult("Zorv_GetDeviceController"))
        why += " (Zorv_GetDeviceController answered " + hooks.describe(*r) + ")";
    return why;
}

// requireReadable has ruled out regular files and folders before it asks, so the default covers
// the remaining kinds and unknown types.
const char* kindOf(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::fifo: return "a FIFO or pipe";
        case file_type::character: return "a character device";
        case file_type::block: return "a block device";
        case file_type::socket: return "a socket";
        default: return "no regular file";
    }
}

}  // namespace

std::vector<std::string> listBoards() {
    char* names[16] = {};
    // count goes in as the number of slots. The loop below is bounded by 16 as well, so a larger
    // count coming back cannot lead it past the array.
    int count = 16;
    int result = CV_EnumerateDevice(names, &count);
    if (result != 1) throw Error(kNoBoard, "no board found: " + whyNoBoards(result));
    if (count <= 0) throw Error(kNoBoard, "no board found");
    std::vector<std::string> boards;
    // A null name becomes an empty string instead of being skipped, so that positions in the
    // result match the library's numbering.
    for (int i = 0; i < count && i < 16; ++i) boards.emplace_back(names[i] ? names[i] : "");
    return boards;
}

// Names are tried first, so a board named "1" wins over position 1. Text that is not all digits,
// such as "-1" or an empty string, can only match as a name.
std::string pickBoard(const std::vector<std::string>& boards, const std::string& which) {
    for (const auto& b : boards)
        if (b == which) return b;
    bool digits = !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) throw Error(kNoBoard, "no board named '" + printable(which, 200) + "' (see zorvcap list)");
    long long last = static_cast<long long>(boards.size()) - 1;
    // At most nine digits reach stoll, which keeps it from overflowing and throwing its own
    // exception. With two boards last is 1 and "2" is refused; with no boards last is -1 and every
    // index is refused.
    if (which.size() > 9 || std::stoll(which) > last)
        throw Error(kNoBoard, "board index " + which + " is out of range: " +
                                  std::to_string(boards.size()) + " board(s) found");
    return boards[static_cast<std::size_t>(std::stoll(which))];
}

// "NUL .txt" is cut to "NUL ", then to "NUL", and matches as "nul"; "com1.log" matches as "com1",
// while "com10" is five characters long and does not.
bool windowsDeviceName(std::string name) {
    // The part before the first dot, trailing spaces dropped, decides.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "con" || name == "prn" || name == "aux" || name == "nul") return true;
    return name.size() == 4 && (name.compare(0, 3, "com") == 0 || name.compare(0, 3, "lpt") == 0) &&
           name[3] >= '0' && name[3] <= '9';
}

// Shapes the system's text to follow a colon inside a longer message: "Permission denied." becomes
// "permission denied". A missing file gets fixed words, the same on each platform.
std::string fileReason(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return "no such file";
    std::string text = ec.message();
    while (!text.empty() && (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

void refuseSpecialOutput(const std::string& path, const std::string& what) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // A path that does not exist yet is the normal case for an output, and one whose status cannot
    // be read passes here too. Symbolic links are followed, so a link to a device is refused.
    if (ec || !std::filesystem::exists(status)) return;
    if (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status)) return;
    throw Error(kUsage, what + " " + printable(path, 300) + " is a device, pipe or socket; give a file name");
}

void removePartialFile(const std::string& path) {
    std::error_code ec;
    // symlink_status looks at the path itself, so a symbolic link stays in place. Errors go into
    // ec and are dropped, which lets cleanup run without throwing over the failure that led to it.
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        std::filesystem::remove(path, ec);
}

void requireReadable(const std::string& path, const std::string& what) {
    const std::string shown = what + " " + printable(path, 300);
#if defined(_WIN32)
    // Windows opens these names in any folder as the device; asked for its
    // status, such a name reads as missing.
    if (windowsDeviceName(path.substr(path.find_last_of("/\\:") + 1)))
        throw Error(kFile, shown + ": is a device, not a regular file");
#endif
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // status may report a missing path by its type alone and leave ec clear, so the usual error
    // code is filled in for fileReason.
    if (ec || !std::filesystem::exists(status))
        throw Error(kFile, shown + ": " + fileReason(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    if (std::filesystem::is_directory(status)) throw Error(kFile, shown + ": is a folder, not a file");
    if (!std::filesystem::is_regular_file(status))
        throw Error(kFile, shown + ": is " + kindOf(status.type()) + ", not a regular file");
#if defined(_WIN32)
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(kFile, shown + ": cannot be read");
#else
    // Opening is the real test of permission; the descriptor is closed again at once. O_NONBLOCK
    // keeps the call from waiting for a writer should the path have become a FIFO since the status
    // check.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) throw Error(kFile, shown + ": " + fileReason(std::error_code(errno, std::generic_category())));
    ::close(fd);
#endif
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
    // CV_OpenDevice answers 0 for success, unlike CV_EnumerateDevice and CV_OpenCamera, where 1 is
    // success. This is the last step that can throw, and a constructor that throws runs no
    // destructor, so nothing opened is left behind.
    int result = CV_OpenDevice(name_.c_str(), kIndex);
    if (result != 0)
        throw Error(kNoBoard, "board " + printable(name_, 200) + " could not be opened (the board library answered " +
                                  simHooks().describe(result) + ")");
    open_ = true;
}

bool Board::startCamera() {
    // Set before the call, so that the destructor also closes a camera whose start failed partway.
    camera_ = true;
    return CV_OpenCamera(kIndex) == 1;
}

// The camera is closed before the device it runs on.
Board::~Board() {
    if (camera_) CV_CloseCamera(kIndex);
    if (open_) CV_CloseDevice(name_.c_str(), kIndex);
}

}  // namespace zorvcap
