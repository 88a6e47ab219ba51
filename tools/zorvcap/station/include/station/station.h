// The operator's station: up to four slots, each a board with its own
// worker (the module test's side-by-side runner, one board at a time), a
// serial scanned in, Start and Stop, the phase it is in and the verdict,
// which stays until the next serial is scanned. The state lives here, not
// in the page: a closed browser changes nothing, a second one sees the same.
#ifndef ZORVCAP_STATION_STATION_H
#define ZORVCAP_STATION_STATION_H

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "moduletest/plan.h"
#include "moduletest/test_command.h"
#include "results/run_record.h"
#include "station/idle_preview.h"
#include "view/server.h"

namespace zorvcap::station {

// Units kept per slot for its list.
inline constexpr std::size_t kSlotHistory = 20;

// Threads: scan, start, stop, state and the page's get and post come from
// the server's thread, setLine and shutdown from the command's; each
// running slot has a thread of its own that takes the board from the
// slot's preview, runs its worker and calls heard and ended; the previews'
// thread calls framed. Slot state is under mutex_; keeping_ lets one
// record at a time into the files and the store.
class Station : public view::Site {
public:
    // `test` as `zorvcap test` would run each board: its boards are the
    // slots; finished is called for each record, one at a time. An idle
    // slot shows its board by `previews` (none without a program).
    Station(moduletest::TestOptions test, moduletest::Plan plan, std::string planHash, PreviewOptions previews = {});
    ~Station() override;  // stops every slot and waits for it

    // Each throws Error(kUsage) with the reason when the slot cannot.
    void scan(std::size_t slot, const std::string& serial);  // clears the slot's verdict
    void start(std::size_t slot);
    void startAll();  // every slot idle and with a serial, else none starts
    void stop(std::size_t slot);
    void stopAll();
    // Stops every slot and waits for their records.
    void shutdown();

    nlohmann::json state() const;
    bool testing() const;

    // The line panel's figures, supplied from outside (the results store).
    void setLine(nlohmann::json line);

    std::optional<Answer> get(const std::string& target) override;
    std::optional<Answer> post(const std::string& path, const std::string& body) override;

private:
    struct Slot;
    void run(std::size_t slot, std::string serial);
    void heard(std::size_t slot, const std::string& line);
    void framed(std::size_t slot, long long ms, bool preview);
    void ended(std::size_t slot, const results::RunRecord& record);
    void startLocked(std::size_t slot);

    moduletest::TestOptions test_;
    moduletest::Plan plan_;
    std::string hash_;
    mutable std::mutex mutex_;
    std::mutex keeping_;  // one record at a time into files and the store
    std::vector<std::unique_ptr<Slot>> slots_;
    nlohmann::json line_;
    std::unique_ptr<IdlePreviews> previews_;  // last: it calls framed until it is gone
};

// A finished run as the page shows it: the verdict, the serial, and what
// made it so (failed or marginal measurements against their limits, the
// texts of phases in ERROR).
nlohmann::json verdictJson(const results::RunRecord& record);

}  // namespace zorvcap::station

#endif
