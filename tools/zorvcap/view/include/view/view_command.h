// zorvcap view: the board's live picture and controls in a browser.
#ifndef ZORVCAP_VIEW_VIEW_COMMAND_H
#define ZORVCAP_VIEW_VIEW_COMMAND_H

#include <string>

#include "view/focus_aid.h"
#include "view/picture_feed.h"

namespace zorvcap::view {

struct ViewOptions {
    std::string settings;
    std::string board = "0";
    std::string bind = "127.0.0.1";
    std::string port = "8470";
    std::string output = "frames/view_";
    std::string bayer = "RGGB";
    std::string bits = "10";
    std::string counter = "stamp";
    bool noBrowser = false;
    // From --plan: with it the page has the focus aid (a plan that names no
    // regions gets the centre and the four corners found on the chart).
    FocusPlan focus;
    // From --plan: its golden modules' white balance, offered on the page
    // beside grey world and shown by default.
    PlanBalance planBalance;
};

// The warning `--bind ADDRESS` earns ("" for a loopback address): anyone
// who can reach it and has the address can write sensor registers.
std::string bindWarning(const std::string& address);

// Serves until SIGINT or SIGTERM (Ctrl-C, Ctrl-Break or closing the console
// on Windows), then closes the camera and the board: 0. Throws Error.
int runView(const ViewOptions& options);

}  // namespace zorvcap::view

#endif
