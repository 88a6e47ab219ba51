/*
 * Runs the view command from parsed options to exit status. The options and the sensor settings
 * file are first turned into one checked ViewSetup, so bad input throws before a board object
 * exists. The board loop, picture feed and optional focus meter then share one FrameSlot, and the
 * feed hands encoded frames to the server through a callback. After start-up the calling thread
 * only polls for a stop request, then shuts the parts down in a fixed order.
 */
#include "view/view_command.h"

#include <chrono>
#include <memory>
#include <cstdio>
#include <thread>

#include "base/errors.h"
#include "base/text.h"
#include "base/numbers.h"
#include "board/board.h"
#include "board/run_settings.h"
#include "os/browser.h"
#include "os/files.h"
#include "os/stop_signals.h"
#include "series/run_setup.h"
#include "series/series_output.h"
#include "view/board_loop.h"
#include "view/picture_feed.h"
#include "view/server.h"

namespace zorvcap::view {

namespace {

ViewSetup setupFrom(const ViewOptions& o) {
    requireReadable(o.settings, "settings file");
    ViewSetup s;
    s.settings = o.settings;
    s.board = o.board;
    s.storePrefix = resolvePrefix(o.output);
    readFormatOptions(s.format, o.bits, o.bayer);
    s.counter = counterOption(o.counter);
    checkPrefix(s.storePrefix + "0000_", 1);

    const SensorSetup sensor = readSensorSetup(o.settings);
    // Copied before the size test because the error text prints them, and checkCounterFits() below
    // needs the format with its size filled in.
    s.format.width = sensor.width;
    s.format.height = sensor.height;
    if (!sensor.hasSize() || !sensor.sizeFits())
        throw Error(kSettings, "settings file " + o.settings + " gives no usable frame size (width " +
                                   std::to_string(s.format.width) + ", height " + std::to_string(s.format.height) +
                                   "); see zorvcap check");
    checkCounterFits(s.counter, s.format);
    s.slave = sensor.slave;
    s.mode = sensor.mode;
    RunLists lists = readRunLists(o.settings);
    s.exposure = ListControl(lists.exposure, s.mode);
    s.gain = ListControl(lists.gain, s.mode);
    std::vector<RegisterPair> focus;
    // Each register starts with value 0: addresses 5 and 6 become {5, 0} and {6, 0}. Without focus
    // registers the list stays empty.
    for (unsigned address : o.focus.focusRegisters) focus.push_back({address, 0});
    s.focus = ListControl(focus, s.mode);
    return s;
}

}  // namespace

std::string bindWarning(const std::string& address) {
    if (address == "::1" || address.rfind("127.", 0) == 0) return "";
    return "zorvcap: warning: listening on " + address +
           ", not only on this computer: anyone who has the address below can write sensor registers\n";
}

int runView(const ViewOptions& o) {
    ViewSetup setup = setupFrom(o);
    auto port = static_cast<unsigned short>(parseNumber(o.port, "--port", 0, 65535));
    StopSignals stop;

    // Declared before its users, which hold references to it: locals are destroyed in reverse
    // order, so it outlives them.
    FrameSlot frames;
    BoardLoop board(setup, frames);
    ViewServer server(o.bind, port, AccessToken(), board);  // the port is checked before the board is touched
    board.start();
    PictureFeed feed(frames, setup.format, [&](std::shared_ptr<const EncodedFrame> f) { server.publish(std::move(f)); });
    // Stays null when no focus option is given, and attach() is then passed a null pointer.
    std::unique_ptr<FocusMeter> focus;
    if (!o.focus.empty())
        focus = std::make_unique<FocusMeter>(frames, setup.format,
                                             o.focus.regions.empty() ? fieldRegions() : o.focus.regions);
    feed.offerPlanBalance(o.planBalance);
    server.attach(focus.get(), &feed);
    feed.start();
    if (focus) focus->start();
    server.start();

    const std::string warning = bindWarning(o.bind);
    if (!warning.empty()) std::fputs(warning.c_str(), stderr);
    if (!o.planBalance.refused.empty())
        std::fprintf(stderr, "zorvcap view: no white balance of the plan, grey world instead: %s\n",
                     o.planBalance.refused.c_str());
    std::printf("zorvcap view: board %s, %dx%d\n", board.boardName().c_str(), setup.format.width, setup.format.height);
    std::printf("open %s\n", server.address().c_str());
    BrowserLauncher browser;
    if (!o.noBrowser && BrowserLauncher::available()) {
        if (browser.open(server.address()))
            std::printf("opened in the default browser (--no-browser to not)\n");
    }
    std::printf("Ctrl-C stops the view and closes the board\n");
    // Piped output is usually block-buffered, so without this a reader might not get the address
    // while the loop below waits.
    std::fflush(stdout);

    while (!StopSignals::requested()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    board.stop();  // camera and board closed
    // The feed and the meter get no stop call here, only a join, which comes after the board loop
    // has stopped.
    feed.join();
    if (focus) focus->join();
    LoopStatus s = board.status();
    std::printf("stopped: %lld frames grabbed, %lld missed, %lld failed grabs; camera and board closed\n", s.grabbed,
                static_cast<long long>(s.missed), s.failedGrabs);
    std::fflush(stdout);
    stop.finished();
    return kOk;
}

}  // namespace zorvcap::view
