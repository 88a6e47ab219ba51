#include "station/idle_preview.h"

#include <filesystem>
#include <memory>

#include "base/errors.h"
#include "base/text.h"
#include "moduletest/cv_bench.h"
#include "moduletest/live_frames.h"
#include "moduletest/plan.h"
#include "os/worker_process.h"

namespace zorvcap::station {

using Clock = std::chrono::steady_clock;

std::vector<std::string> previewArguments(const moduletest::TestOptions& test, std::size_t slot,
                                          std::chrono::milliseconds interval) {
    return {test.plan, "-b", test.boards.at(slot), "-o", test.outDir, "--preview-slot", std::to_string(slot),
            "--preview-interval", std::to_string(interval.count())};
}

namespace {

// Waits until `until`, looking at `stop` now and then so a stop is heeded
// within a few milliseconds.
bool pauseUntil(Clock::time_point until, const std::function<bool()>& stop) {
    for (;;) {
        if (stop()) return false;
        const auto now = Clock::now();
        if (now >= until) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(10)));
    }
}

}  // namespace

int runPreview(const moduletest::TestOptions& o, int slot, std::chrono::milliseconds interval, std::ostream& err) {
    const moduletest::Plan plan = moduletest::parsePlan(moduletest::readPlanFile(o.plan), o.plan);
    std::unique_ptr<ParentChannel> parent;
    if (!o.workerChannel.empty()) parent = std::make_unique<ParentChannel>(o.workerChannel);
    const auto stop = [&] { return (o.stopRequested && o.stopRequested()) || (parent && parent->parentGone()); };
    // Every frame grabbed is shown: the pause between them is what keeps it cheap.
    moduletest::LiveFrames live(moduletest::liveFramePath(o.outDir, slot), std::chrono::milliseconds(0),
                                [&parent](long long ms) {
                                    if (parent) parent->send("frame " + std::to_string(ms));
                                });
    const std::string board = o.boards.empty() ? "0" : o.boards[0];
    std::unique_ptr<moduletest::Bench> bench = o.openBench ? o.openBench(plan.settings, board)
                                                           : std::make_unique<moduletest::CvBench>(plan.settings, board, o.extras);
    int status = kOk;
    try {
        bench->powerOn();
        for (auto next = Clock::now(); pauseUntil(next, stop); next += interval) {
            live.offer(bench->grab(), bench->format());
            next = std::max(next, Clock::now() - interval);  // a slow frame is not made up for
        }
    } catch (const std::exception& e) {
        err << "zorvcap station: board "<< printable(board) << ": " << printable(e.what()) << '\n';
        status = kCapture;
    }
    bench->powerOff();
    return status;
}

struct IdlePreviews::Preview {
    std::unique_ptr<WorkerProcess> process;
    Clock::time_point startAt;  // not before: a retry waits
    Clock::time_point heard;
    Clock::time_point stopAt;
    bool stopAsked = false, killed = false;
};

IdlePreviews::IdlePreviews(PreviewOptions options, moduletest::TestOptions test,
                           std::function<void(std::size_t, long long)> framed)
    : options_(std::move(options)),
      test_(std::move(test)),
      framed_(std::move(framed)),
      taken_(test_.boards.size(), false),
      running_(test_.boards.size(), false) {
    if (!options_.program.empty()) thread_ = std::thread([this] { run(); });
}

IdlePreviews::~IdlePreviews() { close(); }

void IdlePreviews::take(std::size_t slot) {
    std::unique_lock<std::mutex> lock(mutex_);
    taken_.at(slot) = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !running_[slot]; });
}

void IdlePreviews::release(std::size_t slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    taken_.at(slot) = false;
    changed_.notify_all();
}

bool IdlePreviews::previewing(std::size_t slot) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return running_.at(slot);
}

void IdlePreviews::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
}

// One slot's preview looked at: its pictures passed on, started when the
// slot is free, asked to stop when it is not, ended when it does not.
void IdlePreviews::look(std::size_t slot, Preview& p) {
    const auto now = Clock::now();
    bool wanted;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted = !closing_ && !taken_[slot];
        // Marked running in the same look as the slot is seen free: a take
        // from then on waits for the preview about to start.
        if (!p.process && wanted && now >= p.startAt) running_[slot] = true;
    }
    if (!p.process) {
        if (!wanted || now < p.startAt) return;
        std::vector<std::string> args = options_.command;
        for (std::string& a : previewArguments(test_, slot, options_.interval)) args.push_back(std::move(a));
        const std::string log = (std::filesystem::path(test_.outDir) / (".slot" + std::to_string(slot) + "-preview.log")).string();
        try {
            p.process = std::make_unique<WorkerProcess>(options_.program, args, log, "--worker-channel");
        } catch (const std::exception&) {
            p.startAt = now + options_.retry;
        }
        p.heard = now;
        p.stopAsked = p.killed = false;
    } else {
        for (const std::string& line : p.process->received()) {
            p.heard = now;
            if (line.rfind("frame ", 0) == 0) {
                const long long ms = std::strtoll(line.c_str() + 6, nullptr, 10);
                if (ms > 0 && framed_) framed_(slot, ms);
            }
        }
        WorkerExit exit;
        if (p.process->finished(exit)) {
            p.process.reset();
            // Asked to stop, it may start again at once; ended of its own, it waits.
            p.startAt = p.stopAsked ? now : now + options_.retry;
        } else if (!wanted && !p.stopAsked) {
            p.stopAsked = true;
            p.stopAt = now;
            p.process->stop();
            p.process->hangUp();  // heard where the stop's console event is not (Wine)
        } else if (!p.killed && ((p.stopAsked && now - p.stopAt > std::chrono::duration<double>(options_.stopGraceSeconds)) ||
                                 now - p.heard > std::chrono::duration<double>(test_.workerTimeoutSeconds))) {
            p.killed = true;
            p.process->kill();
        }
    }
    if (!p.process) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_[slot]) {
            running_[slot] = false;
            changed_.notify_all();
        }
    }
}

void IdlePreviews::run() {
    std::vector<Preview> previews(test_.boards.size());
    for (;;) {
        for (std::size_t i = 0; i < previews.size(); ++i) look(i, previews[i]);
        std::unique_lock<std::mutex> lock(mutex_);
        if (closing_) {
            bool any = false;
            for (bool r : running_) any = any || r;
            if (!any) break;
        }
        // A take is seen at once; pictures and ends within a few milliseconds.
        changed_.wait_for(lock, std::chrono::milliseconds(10));
    }
    std::error_code ec;
    for (std::size_t i = 0; i < previews.size(); ++i) {
        std::filesystem::remove(std::filesystem::path(test_.outDir) / (".slot" + std::to_string(i) + "-preview.log"), ec);
        std::filesystem::remove(moduletest::liveFramePath(test_.outDir, static_cast<int>(i)), ec);
    }
}

}  // namespace zorvcap::station
