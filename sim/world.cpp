/*
 * Keeps the state behind the simulated board calls: the boards, the handles given out for them,
 * the fault scripts, the call counters and the trace. An entry point passes its name and arguments
 * to call(), which counts and traces them and may answer with a scripted result; finish() later
 * stores the outcome beside the trace line. Handles are looked up on every use, and rebuilding the
 * boards moves a generation number on so that earlier clients stop matching. Apart from finish(),
 * the methods here take no lock themselves and rely on the caller holding it.
 */
#include "sim/world.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace zorvsim {

namespace {

// Handles are tagged numbers, never pointers, so that an unknown or stale
// handle can be recognised without dereferencing anything.
constexpr std::uintptr_t kControllerTag = 0x7D000000u;
constexpr std::uintptr_t kClientTag = 0x7C000000u;
constexpr std::uintptr_t kTagMask = 0xFF000000u;
// Calls beyond this many lines are still counted and scripted; only their trace lines and results
// are dropped.
constexpr std::size_t kTraceLimit = 1000000;  // keeps endless captures bounded

// The names addScript accepts. call() does not consult this list, so a function left out is still
// counted and traced but cannot be scripted through addScript.
const char* const kFunctions[] = {
    "Zorv_GetDeviceController", "Zorv_DestroyDeviceController", "Zorv_EnumerateDevice",
    "Zorv_GetDeviceClient",     "Zorv_IsOpen",                  "Zorv_ResetDevice",
    "Zorv_SetSensorGpioPinLevel", "Zorv_SetSensorClock",        "Zorv_SetSensorPower",
    "Zorv_SetFrameParam",       "Zorv_SetMipiParam",            "Zorv_SetGrabTimeout",
    "Zorv_SetSensorInterface",  "Zorv_WriteDiscreteI2c",        "Zorv_VideoControl",
    "Zorv_ReadSingleI2c",       "Zorv_WriteSingleI2c",          "Zorv_GetCurrent",
    "Zorv_GrabFrame",
};

// A board starts with its rails at 0 mV, so the blocker begins as no power, the same answer
// streamBlocker() gives for that state.
ZorvSimBoardState freshState() {
    ZorvSimBoardState s{};
    s.gpioFixed = -1;
    s.gpioPin = -1;
    s.gpioPinLevel = -1;
    s.streamBlocker = ZORVSIM_E_NO_POWER;
    s.lastFrame = -1;
    s.i2cFailedAt = -1;
    return s;
}

}  // namespace

bool isBoardFunction(const std::string& name) {
    return std::find(std::begin(kFunctions), std::end(kFunctions), name) != std::end(kFunctions);
}

// With a shared seed of 7, board 0 keeps 7 and board 1 gets 8, so modules differ between boards
// but repeat from run to run.
physics::Module moduleOfBoard(const physics::Module& shared, int index) {
    physics::Module m = shared;
    m.seed = shared.seed + static_cast<std::uint32_t>(index);
    return m;
}

WorldConfig defaultConfig() {
    WorldConfig c;
    for (int i = 0; i < ZORVSIM_DEFAULT_BOARDS; ++i)
        c.boards.push_back({"ZorvSim-" + std::to_string(i), c.sensor, moduleOfBoard(c.module, i)});
    return c;
}

World::World() {
    // The simulator's own configuration, read once at first use.
    const char* path = std::getenv("ZORVSIM_CONFIG");
    // An empty variable counts as unset. Parsing goes into a local, so a rejected file leaves the
    // built-in defaults in `config`.
    if (path && *path) {
        WorldConfig loaded;
        if (loadConfig(path, loaded, configError))
            config = std::move(loaded);
        else
            std::fprintf(stderr, "zorvsim: %s; using the default world\n", configError.c_str());
    }
    reset();
}

// Controllers and their numbering are left alone, so those handles survive a reset, while the new
// generation invalidates every client handed out before.
void World::reset() {
    boards.clear();
    ++generation;
    for (const WorldConfig::BoardConfig& c : config.boards) {
        Board b;
        b.name = c.name;
        b.state = freshState();
        b.sensor = Sensor(c.limits, c.module);
        boards.push_back(std::move(b));
    }
    storesNothing = false;
    tracing = true;
    pacing = config.pacing;
    newBoardLimits = config.sensor;
    manualClock = false;
    manualNowUs = 0;
    // A copy, because match() counts scripts down and the next reset needs the configured numbers
    // intact.
    scripts_ = config.faults;
    clearTrace();
    std::string error;
    if (!otp::loadBanks(config.otpStateFile, otpBanks_, error))
        std::fprintf(stderr, "zorvsim: %s; every module's memory starts erased\n", error.c_str());
}

// A bank of any other size, such as that of a serial not seen before, is filled with zeros at full
// size.
otp::Bank& World::otpBank(const std::string& serial) {
    otp::Bank& bank = otpBanks_[serial];
    if (bank.size() != otp::kBankBytes) bank.assign(otp::kBankBytes, 0);
    return bank;
}

// Has the same counting order as call(): FROM scripts advance first, so n = 1 takes this very
// program. Page programs are not added to the call counters.
std::optional<Script> World::otpCut() {
    for (Script& s : scripts_)
        if (s.how == ZORVSIM_FROM && s.function == kOtpProgram) ++s.seen;
    return match(kOtpProgram);
}

// Replaces only the boards; scripts, trace, clock and one-time memories stay. The limits come from
// newBoardLimits, not from the configuration directly.
void World::setBoards(int count, const char* const* names) {
    boards.clear();
    ++generation;
    for (int i = 0; i < count; ++i) {
        Board b;
        b.name = names && names[i] ? names[i] : "ZorvSim-" + std::to_string(i);
        b.state = freshState();
        b.sensor = Sensor(newBoardLimits, moduleOfBoard(config.module, i));
        boards.push_back(std::move(b));
    }
}

// The steady clock has an arbitrary starting point, so only differences between two readings mean
// anything.
long long World::nowUs() const {
    if (manualClock) return manualNowUs;
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// Ids only count up, so a destroyed controller's handle is not given to a later one.
void* World::newController() {
    int id = nextController_++;
    std::uintptr_t handle = kControllerTag | static_cast<std::uintptr_t>(id);
    controllers_[handle].id = id;
    return reinterpret_cast<void*>(handle);
}

bool World::destroyController(void* handle) {
    return controllers_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 1;
}

Controller* World::controller(void* handle) {
    auto it = controllers_.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == controllers_.end() ? nullptr : &it->second;
}

void* World::clientOf(int index) const {
    if (index < 0 || index >= static_cast<int>(boards.size())) return nullptr;
    // Layout is the tag, 16 bits of generation, then 8 bits of index: generation 2, board 1 gives
    // 0x7C000201. boardIndex() takes it apart the same way, so both must change together.
    std::uintptr_t h = kClientTag | ((generation & 0xFFFFu) << 8) | static_cast<unsigned>(index);
    return reinterpret_cast<void*>(h);
}

int World::boardIndex(void* client) const {
    auto h = reinterpret_cast<std::uintptr_t>(client);
    if ((h & kTagMask) != kClientTag) return -1;
    if (((h >> 8) & 0xFFFFu) != (generation & 0xFFFFu)) return -1;
    int index = static_cast<int>(h & 0xFFu);
    return index < static_cast<int>(boards.size()) ? index : -1;
}

// The pointer goes into the boards vector and is invalid once reset or setBoards rebuilds it.
Board* World::board(void* client) {
    int i = boardIndex(client);
    return i < 0 ? nullptr : &boards[static_cast<std::size_t>(i)];
}

std::string World::handleName(void* handle) const {
    if (!handle) return "null";
    auto h = reinterpret_cast<std::uintptr_t>(handle);
    if (controllers_.count(h)) return "ctl" + std::to_string(controllers_.at(h).id);
    int i = boardIndex(handle);
    if (i >= 0) return "board" + std::to_string(i);
    return "bad";
}

namespace {
// The trace line of the call this thread is in, for World::finish.
struct PendingLine {
    std::size_t index = 0;
    unsigned epoch = 0;
    bool set = false;
};
// One per thread, since the lock is released between call() and finish() and other threads may add
// lines meanwhile.
thread_local PendingLine pending;
}  // namespace

std::optional<int> World::call(const char* function, const std::string& args) {
    ++counts_[function];
    // Cleared first so that an untraced call cannot make finish() overwrite the result of this
    // thread's earlier line.
    pending.set = false;
    if (tracing && trace_.size() < kTraceLimit) {
        trace_.push_back(std::string(function) + "(" + args + ")");
        results_.emplace_back();
        pending = {trace_.size() - 1, traceEpoch_, true};
    }
    // Every FROM script of the function advances, even if a newer script answers the call. With n
    // = 3 the first two calls reach seen 1 and 2 and pass; the third is taken.
    for (Script& s : scripts_)
        if (s.how == ZORVSIM_FROM && s.function == function) ++s.seen;
    if (std::optional<Script> s = match(function)) return s->result;
    return std::nullopt;
}

std::optional<Script> World::match(const std::string& function) {
    // Newest first. A FROM script not yet due or a NEXT script used up to n = 0 stays in the list
    // but is passed over, letting an older one answer.
    for (auto it = scripts_.rbegin(); it != scripts_.rend(); ++it) {
        if (it->function != function) continue;
        if (it->how == ZORVSIM_ALWAYS) return *it;
        if (it->how == ZORVSIM_FROM && it->seen >= it->n) return *it;
        if (it->how == ZORVSIM_NEXT && it->n > 0) {
            --it->n;
            return *it;
        }
    }
    return std::nullopt;
}

int World::addOtpCut(int how, int n, int bytes, int cut, int result) {
    if (how != ZORVSIM_NEXT && how != ZORVSIM_FROM && how != ZORVSIM_ALWAYS) return ZORVSIM_E_ARGUMENT;
    if (bytes < 0 || bytes > static_cast<int>(otp::kPageBytes)) return ZORVSIM_E_ARGUMENT;
    if (cut != otp::kCutPower && cut != otp::kCutBus) return ZORVSIM_E_ARGUMENT;
    Script s;
    s.function = kOtpProgram;
    s.how = how;
    s.n = n;
    s.result = result;
    s.bytes = bytes;
    s.cut = cut;
    scripts_.push_back(s);
    return 0;
}

long World::count(const char* function) const {
    if (!function) {
        long total = 0;
        for (const auto& [name, n] : counts_) total += n;
        return total;
    }
    auto it = counts_.find(function);
    return it == counts_.end() ? 0 : it->second;
}

void World::finish(int result) {
    // The mutex is not recursive, so the caller must have released it before coming here.
    std::lock_guard<std::mutex> guard(lock);
    if (pending.set && pending.epoch == traceEpoch_ && pending.index < results_.size())
        results_[pending.index] = result;
    pending.set = false;
}

std::optional<int> World::traceResult(std::size_t i) const {
    return i < results_.size() ? results_[i] : std::nullopt;
}

void World::clearTrace() {
    trace_.clear();
    results_.clear();
    // Without this, a call still running during the clear could write its result onto a new line
    // that reused its index.
    ++traceEpoch_;
    counts_.clear();
}

int World::addScript(const char* function, int how, int n, int result) {
    if (!function || !isBoardFunction(function)) return ZORVSIM_E_ARGUMENT;
    if (how != ZORVSIM_NEXT && how != ZORVSIM_FROM && how != ZORVSIM_ALWAYS) return ZORVSIM_E_ARGUMENT;
    Script s;
    s.function = function;
    s.how = how;
    s.n = n;
    s.result = result;
    scripts_.push_back(s);
    return 0;
}

World& world() {
    static World w;
    return w;
}

}  // namespace zorvsim
