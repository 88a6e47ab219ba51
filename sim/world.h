// The simulated world: boards, handles, scripts, counters and the trace.
// Every Zorv_ and ZorvSim_ function takes the world's lock first.
#ifndef ZORV_SIM_WORLD_H
#define ZORV_SIM_WORLD_H

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/otp.h"
#include "sim/sensor.h"
#include "sim/zorvsim.h"

namespace zorvsim {

struct Board {
    std::string name;
    ZorvSimBoardState state{};
    std::map<unsigned, int> lines;   // GPIO level by pin
    Sensor sensor{defaultLimits()};
    std::string truth;   // the text ZorvSim_TruthJson last gave
};

struct Controller {
    int id = 0;
    std::list<std::string> names;  // handed out by enumeration, stable until destroyed
};

struct Script {
    std::string function;
    int how = ZORVSIM_ALWAYS;
    long n = 0;         // NEXT: calls left; FROM: first call (1 = next) that takes it
    long seen = 0;      // FROM: calls of the function since the script was set
    int result = 0;
    int bytes = 0;      // otp_program: bytes of the page burnt before the cut
    int cut = 0;        // otp_program: otp::kCutPower or otp::kCutBus
};

// The pseudo-function whose scripts cut the n-th page program short.
constexpr const char* kOtpProgram = "otp_program";

// What the simulator configuration file (or the built-in defaults) asks for;
// ZorvSim_Reset returns to it.
struct WorldConfig {
    struct BoardConfig {
        std::string name;
        ZorvSimSensorLimits limits;
        physics::Module module;
    };
    std::vector<BoardConfig> boards;
    ZorvSimSensorLimits sensor = defaultLimits();  // for boards made by SetBoards
    physics::Module module;   // board i's module unless its own says otherwise, seed + i
    bool pacing = false;
    std::vector<Script> faults;
    std::string otpStateFile;   // empty: the modules' memories live as long as the world
};

WorldConfig defaultConfig();
// The shared module as board `index` gets it: its own seed.
physics::Module moduleOfBoard(const physics::Module& shared, int index);
// Parses a configuration file; false with the reason in `error`.
bool loadConfig(const std::string& path, WorldConfig& out, std::string& error);

class World {
public:
    World();

    std::mutex lock;

    // Boards, rebuilt by reset and SetBoards; clients of an older generation
    // are unknown handles from then on.
    std::vector<Board> boards;
    unsigned generation = 1;
    bool storesNothing = false;
    bool tracing = true;
    bool pacing = false;
    bool manualClock = false;
    long long manualNowUs = 0;
    WorldConfig config = defaultConfig();
    std::string configError;
    ZorvSimSensorLimits newBoardLimits = config.sensor;   // for SetBoards; reset restores it

    long long nowUs() const;

    void reset();   // back to `config`, the memories as the state file holds them

    // The one-time memory of the module with this serial (made erased).
    otp::Bank& otpBank(const std::string& serial);
    // The script that cuts this page program short, if any.
    std::optional<Script> otpCut();
    void setBoards(int count, const char* const* names);

    void* newController();
    bool destroyController(void* handle);
    Controller* controller(void* handle);
    int liveControllers() const { return static_cast<int>(controllers_.size()); }

    void* clientOf(int board) const;
    Board* board(void* client);
    int boardIndex(void* client) const;   // -1 for an unknown client

    // Counts the call, traces it, and returns the scripted result if any.
    std::optional<int> call(const char* function, const std::string& args);
    // The calling thread's last traced call returned `result`.
    void finish(int result);

    long count(const char* function) const;
    void clearTrace();
    int addScript(const char* function, int how, int n, int result);
    void clearScripts() { scripts_.clear(); }
    int addOtpCut(int how, int n, int bytes, int cut, int result);

    std::string handleName(void* handle) const;
    const std::vector<std::string>& trace() const { return trace_; }
    // Result of trace line i once its call has returned.
    std::optional<int> traceResult(std::size_t i) const;

private:
    std::map<std::uintptr_t, Controller> controllers_;
    int nextController_ = 1;
    // The scripts' answer to a call of `function`, counting it down.
    std::optional<Script> match(const std::string& function);

    otp::Banks otpBanks_;
    std::map<std::string, long> counts_;
    std::vector<Script> scripts_;
    std::vector<std::string> trace_;
    std::vector<std::optional<int>> results_;  // one per trace line
    unsigned traceEpoch_ = 0;                  // moves on when the trace is cleared
};

World& world();

// Known board functions, for scripts and counters.
bool isBoardFunction(const std::string& name);

}  // namespace zorvsim

#endif
