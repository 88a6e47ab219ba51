/*
 * Runs the station command from checked options to exit status. It either becomes one slot's
 * preview or reads the plan, builds the station and serves it. The main thread then polls for a
 * stop signal and keeps the line panel fresh, while the slots test on threads of their own. At the
 * end the slots are stopped before the server.
 */
#include "station/station_command.h"

#include <chrono>
#include <filesystem>
#include <thread>


#include "base/errors.h"
#include "base/numbers.h"
#include "base/text.h"
#include "moduletest/plan.h"
#include "os/browser.h"
#include "os/sha256.h"
#include "os/stop_signals.h"
#include "os/worker_process.h"
#include "station/station.h"
#include "view/server.h"

namespace zorvcap::station {
namespace {

void checkOptions(StationOptions& o) {
    // Without any -b the station has one slot, on board "0".
    if (o.test.boards.empty()) o.test.boards.push_back("0");
    if (o.test.boards.size() > 4) throw moduletest::OptionError("-b", "at most 4 slots");
    for (std::size_t i = 0; i < o.test.boards.size(); ++i)
        for (std::size_t j = i + 1; j < o.test.boards.size(); ++j)
            if (o.test.boards[i] == o.test.boards[j])
                throw moduletest::OptionError("-b", "board " + printable(o.test.boards[i], 100) + " named twice");
    if (!(o.test.workerTimeoutSeconds >= 1 && o.test.workerTimeoutSeconds <= 86400))
        throw moduletest::OptionError("--worker-timeout", "takes 1 to 86400 seconds");
}

// The line panel is refreshed now and then, and at once when a unit ends.
std::size_t unitsSeen(const nlohmann::json& state) {
    // The verdict counts as well because a full history stops growing. With 10 entries kept, a
    // slot goes from 11 to 10 when a scan clears the verdict and back to 11 when the unit ends,
    // and both changes are noticed.
    std::size_t n = 0;
    for (const auto& s : state["slots"]) n += s["history"].size() + (s["verdict"].is_null() ? 0 : 1);
    return n;
}

// A failure of the figures is shown in the panel and printed, but does not end the station.
void refreshLine(StationOptions& o, Station& station, std::ostream& err) {
    if (!o.line) return;
    try {
        station.setLine(o.line());
    } catch (const std::exception& e) {
        station.setLine({{"error", e.what()}});
        err << "zorvcap station: line panel: " << e.what() << '\n';
    }
}

}  // namespace

int runStation(StationOptions& o, std::ostream& out, std::ostream& err) {
    checkOptions(o);
    // Decided before the port and plan are read, since a preview needs neither.
    if (o.previewSlot >= 0)
        return runPreview(o.test, o.previewSlot, std::chrono::milliseconds(o.previewIntervalMs), err);
    const auto port = static_cast<unsigned short>(parseNumber(o.port, "--port", 0, 65535));
    // The text is kept so that the hash covers exactly what was parsed, even if the file changes
    // later.
    const std::string text = moduletest::readPlanFile(o.test.plan);
    moduletest::Plan plan = moduletest::parsePlan(text, o.test.plan);
    if (o.test.station.empty()) o.test.station = moduletest::defaultStation(hostName());
    std::filesystem::create_directories(o.test.outDir);
    PreviewOptions previews;
    previews.program = o.test.self.empty() ? selfExecutable() : o.test.self;
    // Declared before the server that uses it, so it is destroyed after it.
    Station station(o.test, std::move(plan), sha256Hex(text), previews);
    view::ViewServer server(o.bind, port, view::AccessToken(), station);
    server.start();
    refreshLine(o, station, err);

    if (o.bind != "::1" && o.bind.rfind("127.", 0) != 0)
        err << "zorvcap: warning: listening on " << o.bind
            << ", not only on this computer: anyone who has the address below can start and stop tests\n";
    out << "zorvcap station: " << o.test.boards.size() << " slots, plan " << printable(o.test.plan) << '\n';
    out << "open " << server.address() << '\n';
    BrowserLauncher browser;
    if (!o.noBrowser && BrowserLauncher::available() && browser.open(server.address()))
        out << "opened in the default browser (--no-browser to not)\n";
    out << "Ctrl-C stops every slot (ABORTED, camera off) and ends the station\n";
    out.flush();

    auto last = std::chrono::steady_clock::now();
    std::size_t seen = 0;
    while (!StopSignals::requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const std::size_t units = unitsSeen(station.state());
        // Every 50 ms the count is compared; otherwise the panel is refreshed once more than 5
        // seconds have passed.
        if (units != seen || std::chrono::steady_clock::now() - last > std::chrono::seconds(5)) {
            seen = units;
            last = std::chrono::steady_clock::now();
            refreshLine(o, station, err);
        }
    }
    // Waits for the running tests to end, and the server still answers the page meanwhile.
    station.shutdown();
    server.stop();
    out << "stopped: every slot's record kept\n";
    out.flush();
    return kOk;
}

}  // namespace zorvcap::station
