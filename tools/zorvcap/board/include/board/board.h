// One board as a command uses it: settings loaded, the board chosen by name
// or position among those found, bound to device index 0, and the camera
// started when the command needs the sensor. Everything goes through the CV_
// exports; the destructor takes the board down again.
#ifndef ZORVCAP_BOARD_BOARD_H
#define ZORVCAP_BOARD_BOARD_H

#include <string>
#include <vector>

namespace zorvcap {

// The boards the library lists; throws Error(kNoBoard) when there are none.
std::vector<std::string> listBoards();

// "0", "1", ... picks by position, anything else by name.
std::string pickBoard(const std::vector<std::string>& boards, const std::string& which);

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
    // Powers the sensor only; 1 when every board call of it succeeded.
    int powerSensor();
    const std::string& name() const { return name_; }
    int position() const { return position_; }  // among the boards listed

private:
    std::string settings_;
    std::string name_;
    int position_ = 0;
    bool open_ = false;
    bool camera_ = false;
    bool powered_ = false;
};

}  // namespace zorvcap

#endif
