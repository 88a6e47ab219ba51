// One board as a command uses it: settings loaded, the board chosen by name
// or position among those found, bound to device index 0, and the camera
// started when the command needs the sensor. Everything goes through the CV_
// exports; the destructor takes the board down again.
#ifndef ZORVCAP_BOARD_H
#define ZORVCAP_BOARD_H

#include <string>
#include <system_error>
#include <vector>

namespace zorvcap {

// The boards the library lists; throws Error(kNoBoard) when there are none.
std::vector<std::string> listBoards();

// "0", "1", ... picks by position, anything else by name.
std::string pickBoard(const std::vector<std::string>& boards, const std::string& which);

// Throws Error(kFile) unless `path` names a readable regular file. The type
// is checked before the file is opened, and it is opened without waiting, so
// a FIFO, device or socket is refused at once instead of blocking or being
// read without end.
void requireReadable(const std::string& path, const std::string& what);

// Throws Error(kUsage) when `path` names a device, pipe or socket: an output
// written there by rename would replace the node, and a failed write would
// remove it.
void refuseSpecialOutput(const std::string& path, const std::string& what);

// Removes what a failed write left at `path`, if it is a regular file (never
// a device or anything else that was there before).
void removePartialFile(const std::string& path);

// Whether Windows takes a file name (no folder) as a device: CON, PRN, AUX,
// NUL, COM0-9 and LPT0-9, in any case, with any extension.
bool windowsDeviceName(std::string name);

// The system's reason for a file error as a message ends: "no such file",
// "permission denied", "file name too long", ...
std::string fileReason(const std::error_code& ec);

// The names of the five rails in the order the board numbers them, after
// the settings keys that give their voltages.
extern const char* const kRailNames[5];

class Board {
public:
    static constexpr int kIndex = 0;  // device index the tool binds

    // settings may be empty: then the library keeps its defaults.
    Board(const std::string& settings, const std::string& which);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Powers the sensor, writes the register list and starts streaming:
    // true when the library says every board call of it succeeded.
    bool startCamera();
    const std::string& name() const { return name_; }
    int position() const { return position_; }  // among the boards listed

private:
    std::string settings_;
    std::string name_;
    int position_ = 0;
    bool open_ = false;
    bool camera_ = false;
};

}  // namespace zorvcap

#endif
