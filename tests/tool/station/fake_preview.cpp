// A slot's idle preview over a fake board, as the station starts it
// (`station PLAN -b BOARD -o OUT --preview-slot N ...`): whatever the
// board's name, a good module, whose opening and closing are appended to
// OUT/fake-preview-N.log with their times, for the tests to see when the
// board was open.
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>

#include "fake_bench.h"
#include "os/stop_signals.h"
#include "results/run_record.h"
#include "station/idle_preview.h"

namespace {

namespace mt = zorvcap::moduletest;

class LoggedBench : public fakes::FakeBench {
public:
    explicit LoggedBench(std::string log) : FakeBench("good"), log_(std::move(log)) {}
    void powerOn() override {
        say("open");
        FakeBench::powerOn();
    }
    void powerOff() noexcept override {
        FakeBench::powerOff();
        say("closed");
    }

private:
    void say(const char* what) noexcept {
        std::ofstream(log_, std::ios::app) << what << ' ' << zorvcap::results::utcNow() << '\n';
    }
    std::string log_;
};

}  // namespace

int main(int argc, char** argv) {
    CLI::App app("a slot's idle preview on a fake board");
    app.allow_windows_style_options(false);
    mt::TestOptions o;
    std::string board;
    int slot = 0, interval = 150;
    CLI::App* station = app.add_subcommand("station")->fallthrough(false);
    station->add_option("plan", o.plan)->required();
    station->add_option("-b", board)->required();
    station->add_option("-o", o.outDir)->required();
    station->add_option("--preview-slot", slot)->required();
    station->add_option("--preview-interval", interval);
    station->add_option("--worker-channel", o.workerChannel);
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);
    o.boards = {board};
    const std::string log = o.outDir + "/fake-preview-" + std::to_string(slot) + ".log";
    o.openBench = [log](const std::string&, const std::string&) { return std::make_unique<LoggedBench>(log); };
    zorvcap::StopSignals signals;
    o.stopRequested = [] { return zorvcap::StopSignals::requested(); };
    const int status = zorvcap::station::runPreview(o, slot, std::chrono::milliseconds(interval), std::cerr);
    signals.finished();
    return status;
}
