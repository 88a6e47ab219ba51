/*
 * Finds the boards, picks one and holds it open for the lifetime of a Board. The constructor loads
 * settings, lists, picks and opens in that order, and throws if a step it checks fails. Three
 * flags record what was begun, and the destructor undoes just that. The library's calls differ in
 * their success value: enumerating and opening the camera give 1, opening the device gives 0.
 */
#include "board/board.h"


#include "ZorvDLL.h"
#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "board/simhooks.h"
#include "os/files.h"
#include "settings/vocabulary.h"

namespace zorvcap {

namespace voc = zorv::vocabulary;

// The position in this array is the rail's index in the current readout, so the order must match
// the board's numbering.
const char* const kRailNames[5] = {voc::keySpec(voc::Key::Dvdd).name, voc::keySpec(voc::Key::Avdd).name,
                                   voc::keySpec(voc::Key::Dovdd).name, "rail4", "rail5"};

namespace {

// A board library that hands no controller leaves enumeration with nothing
// to ask: the library then answers CV_E_ARGUMENT, which says nothing of why.
std::string whyNoBoards(int result) {
    const SimHooks& hooks = simHooks();
    if (result != CV_E_ARGUMENT) return "the board library answered " + hooks.describe(result);
    std::string why = "the board library gave no controller";
    if (auto r = hooks.lastResult("Zorv_GetDeviceController"))
        why += " (Zorv_GetDeviceController answered " + hooks.describe(*r) + ")";
    return why;
}

}  // namespace

std::vector<std::string> listBoards() {
    char* names[16] = {};
    // Goes in as the room in `names` and comes back as the number of boards found.
    int count = 16;
    int result = CV_EnumerateDevice(names, &count);
    if (result != 1) throw Error(kNoBoard, "no board found: " + whyNoBoards(result));
    if (count <= 0) throw Error(kNoBoard, "no board found");
    std::vector<std::string> boards;
    // A null name becomes an empty one instead of being dropped, so later boards keep their
    // positions.
    for (int i = 0; i < count && i < 16; ++i) boards.emplace_back(names[i] ? names[i] : "");
    return boards;
}

std::string pickBoard(const std::vector<std::string>& boards, const std::string& which) {
    // Names are tried first, so a board actually named "1" wins over the board at position 1.
    for (const auto& b : boards)
        if (b == which) return b;
    bool digits = !which.empty() && which.find_first_not_of("0123456789") == std::string::npos;
    if (!digits) throw Error(kNoBoard, "no board named '" + printable(which, 200) + "' (see zorvcap list)");
    long long last = static_cast<long long>(boards.size()) - 1;
    // The length test comes first and keeps std::stoll from overflowing. With no boards `last` is
    // -1, so even index 0 is refused.
    if (which.size() > 9 || std::stoll(which) > last)
        throw Error(kNoBoard, "board index " + which + " is out of range: " +
                                  std::to_string(boards.size()) + " board(s) found");
    return boards[static_cast<std::size_t>(std::stoll(which))];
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
        throw Error(kNoBoard, "board " + printable(name_, 200) + " could not be opened (the board library answered " +
                                  simHooks().describe(result) + ")");
    // Set only once the device is open. If the constructor throws before this, the destructor does
    // not run and there is no open device to close.
    open_ = true;
}

bool Board::startCamera() {
    // Set before the call, so a start that fails partway is still closed by the destructor.
    camera_ = true;
    return CV_OpenCamera(kIndex) == 1;
}

int Board::powerSensor() {
    // Also set ahead of the call: a power-up that fails midway may leave rails on, and the
    // destructor then switches them off.
    powered_ = true;
    return CV_SetPower(kIndex, 1);
}

Board::~Board() {
    // Power and camera are taken down while the device is still open, as both calls go to it by
    // index.
    if (powered_) CV_SetPower(kIndex, 0);
    if (camera_) CV_CloseCamera(kIndex);
    if (open_) CV_CloseDevice(name_.c_str(), kIndex);
}

}  // namespace zorvcap
