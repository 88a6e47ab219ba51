// The simulator's control API for tests and tools.
#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "sim/config_read.h"
#include "sim/wiring.h"
#include "sim/world.h"

using zorvsim::world;

namespace {
using Guard = std::lock_guard<std::mutex>;

// The caller must already hold world().lock, and the pointer must not be kept beyond it, since
// replacing the boards would leave it dangling. The mutex is not recursive, so the functions below
// share helpers like this one and do not call each other.
zorvsim::Board* boardAt(int board) {
    auto& boards = world().boards;
    if (board < 0 || board >= static_cast<int>(boards.size())) return nullptr;
    return &boards[static_cast<std::size_t>(board)];
}

// Taken from the sensor's output size and the board's clock at the time of the call, so the
// figures below follow the present settings. Needs the lock held.
zorvsim::physics::Readout readoutOf(const zorvsim::Board& b) {
    return b.sensor.readout(static_cast<int>(b.sensor.outputWidth()), static_cast<int>(b.sensor.outputHeight()),
                            b.state.clock);
}
}  // namespace

extern "C" {

void ZorvSim_Reset(void) {
    Guard g(world().lock);
    world().reset();
}

int ZorvSim_SetBoards(int count, const char* const* names) {
    // Tested before locking, as it reads no shared state. A count of 0 is allowed.
    if (count < 0 || count > ZORVSIM_MAX_BOARDS) return ZORVSIM_E_ARGUMENT;
    Guard g(world().lock);
    world().setBoards(count, names);
    return 0;
}

int ZorvSim_BoardCount(void) {
    Guard g(world().lock);
    return static_cast<int>(world().boards.size());
}

int ZorvSim_Script(const char* function, int how, int n, int result) {
    Guard g(world().lock);
    return world().addScript(function, how, n, result);
}

int ZorvSim_ScriptOtpCut(int how, int n, int bytes, int cut, int result) {
    Guard g(world().lock);
    return world().addOtpCut(how, n, bytes, cut, result);
}

// Copies from the burnt memory, not from the page buffer, so bytes written to the buffer but not
// yet programmed do not show. Returns the number of bytes copied.
int ZorvSim_OtpRead(int board, unsigned char* out, int size) {
    Guard g(world().lock);
    zorvsim::World& w = world();
    if (board < 0 || board >= static_cast<int>(w.boards.size()) || !out || size < 0) return ZORVSIM_E_ARGUMENT;
    const zorvsim::Board& b = w.boards[static_cast<std::size_t>(board)];
    // The memory is looked up by the module's serial, not by the board's index, so boards whose
    // modules share a serial read the same bank.
    const zorvsim::otp::Bank& bank = w.otpBank(b.sensor.model.module().serialText());
    // A short buffer gets the beginning of the bank and a long one no more than the bank holds.
    // Size 0 copies nothing and returns 0, though `out` must still not be null.
    int n = std::min(size, static_cast<int>(bank.size()));
    std::copy(bank.begin(), bank.begin() + n, out);
    return n;
}

void ZorvSim_ClearScripts(void) {
    Guard g(world().lock);
    world().clearScripts();
}

void ZorvSim_SetControllerStoresNothing(int on) {
    Guard g(world().lock);
    world().storesNothing = on != 0;
}

long ZorvSim_CallCount(const char* function) {
    Guard g(world().lock);
    return world().count(function);
}

size_t ZorvSim_TraceSize(void) {
    Guard g(world().lock);
    return world().trace().size();
}

// The text belongs to the trace and the lock is released on return, so copy it before the trace is
// cleared. An index past the end gives null, which can end a loop over the lines.
const char* ZorvSim_TraceLine(size_t i) {
    Guard g(world().lock);
    const auto& trace = world().trace();
    return i < trace.size() ? trace[i].c_str() : nullptr;
}

// The return value tells whether there is a result, because the result itself may be any int, 0
// included. When it returns 0, `result` is left untouched.
int ZorvSim_TraceResult(size_t i, int* result) {
    Guard g(world().lock);
    std::optional<int> r = world().traceResult(i);
    if (!r || !result) return 0;
    *result = *r;
    return 1;
}

const char* ZorvSim_Version(void) { return ZORVSIM_VERSION; }

void ZorvSim_ClearTrace(void) {
    Guard g(world().lock);
    world().clearTrace();
}

void ZorvSim_SetTracing(int on) {
    Guard g(world().lock);
    world().tracing = on != 0;
}

void* ZorvSim_ClientOf(int board) {
    Guard g(world().lock);
    return world().clientOf(board);
}

int ZorvSim_LiveControllers(void) {
    Guard g(world().lock);
    return world().liveControllers();
}

// Fills `out` with a snapshot that stays the caller's own; later changes to the board do not reach
// it.
int ZorvSim_GetBoardState(int board, ZorvSimBoardState* out) {
    Guard g(world().lock);
    const auto& boards = world().boards;
    if (!out || board < 0 || board >= static_cast<int>(boards.size())) return ZORVSIM_E_ARGUMENT;
    const zorvsim::Board& b = boards[static_cast<std::size_t>(board)];
    *out = b.state;
    // These three are worked out at the time of the call. They must follow the copy of the state,
    // which would otherwise overwrite them.
    out->streamBlocker = zorvsim::streamBlocker(b);
    out->sensorAwake = zorvsim::sensorAwake(b) ? 1 : 0;
    out->lastFrame = static_cast<int>(b.sensor.lastFrame);
    return 0;
}

int ZorvSim_StreamBlocker(int board) {
    Guard g(world().lock);
    const auto& boards = world().boards;
    if (board < 0 || board >= static_cast<int>(boards.size())) return ZORVSIM_E_ARGUMENT;
    return zorvsim::streamBlocker(boards[static_cast<std::size_t>(board)]);
}

// Returns string literals, so it needs no lock, the caller frees nothing, and the text stays
// valid. An unlisted code still gets a text, never null.
const char* ZorvSim_ErrorText(int code) {
    switch (code) {
    case 0: return "success";
    case ZORVSIM_E_HANDLE: return "null or unknown handle";
    case ZORVSIM_E_ARGUMENT: return "null pointer, bad count, size or rate";
    case ZORVSIM_E_NO_BOARD: return "no board of that name";
    case ZORVSIM_E_BUFFER: return "buffer smaller than the frame";
    case ZORVSIM_E_FAULT: return "scripted fault";
    case ZORVSIM_E_NO_POWER: return "a sensor rail (dvdd, avdd, dovdd) is off";
    case ZORVSIM_E_VOLTAGE: return "a sensor rail is outside its rating";
    case ZORVSIM_E_CLOCK: return "master clock off or outside the sensor's range";
    case ZORVSIM_E_RESET_LINE: return "GPIO line 0x80 is not high";
    case ZORVSIM_E_PIN_LINE: return "the sensor's GPIO pin is not high";
    case ZORVSIM_E_FRAME_PARAM: return "frame parameters not set or no usable size";
    case ZORVSIM_E_FRAME_SIZE: return "frame size differs from the sensor's output size";
    case ZORVSIM_E_MIPI: return "MIPI parameters not set or outside the sensor's range";
    case ZORVSIM_E_UNCONFIGURED: return "no register write reached the sensor since power-up";
    case ZORVSIM_E_STANDBY: return "sensor in standby: stream register not set";
    case ZORVSIM_E_VIDEO_OFF: return "video off";
    case ZORVSIM_E_I2C_NACK: return "no answer at that slave address";
    case ZORVSIM_E_I2C_REGISTER: return "no such sensor register";
    case ZORVSIM_E_I2C_READ_ONLY: return "sensor register is read-only";
    case ZORVSIM_E_I2C_MODE: return "access mode unknown or not decoded by the sensor";
    case ZORVSIM_E_I2C_RANGE: return "address or value wider than the access mode";
    case ZORVSIM_E_CONFIG: return "simulator configuration rejected";
    default: return "unknown code";
    }
}

int ZorvSim_GetSensorLimits(int board, ZorvSimSensorLimits* out) {
    Guard g(world().lock);
    auto& w = world();
    // Board -1 is a valid choice here and in ZorvSim_SetSensorLimits: it stands for the limits
    // held for new boards. Anything lower is refused.
    if (!out || board < -1 || board >= static_cast<int>(w.boards.size())) return ZORVSIM_E_ARGUMENT;
    *out = board < 0 ? w.newBoardLimits : w.boards[static_cast<std::size_t>(board)].sensor.limits;
    return 0;
}

int ZorvSim_SetSensorLimits(int board, const ZorvSimSensorLimits* limits) {
    Guard g(world().lock);
    auto& w = world();
    if (!limits || board < -1 || board >= static_cast<int>(w.boards.size())) return ZORVSIM_E_ARGUMENT;
    // Changes only the limits held for new boards; the boards that exist keep theirs.
    if (board < 0) {
        w.newBoardLimits = *limits;
        return 0;
    }
    zorvsim::Board& b = w.boards[static_cast<std::size_t>(board)];
    b.sensor.limits = *limits;
    // The board's state was reached under the old limits, so it is settled again under the new
    // ones, just as after a power cut takes the rails to 0.
    zorvsim::settle(b);
    return 0;
}

void ZorvSim_SetPacing(int on) {
    Guard g(world().lock);
    world().pacing = on != 0;
}

void ZorvSim_SetManualClock(int on) {
    Guard g(world().lock);
    world().manualClock = on != 0;
}

// Moves the manual time whether or not the manual clock is switched on.
void ZorvSim_AdvanceClock(long long microseconds) {
    Guard g(world().lock);
    // Zero and negative steps are ignored, so this call cannot turn the time back.
    if (microseconds > 0) world().manualNowUs += microseconds;
}

long long ZorvSim_ClockNow(void) {
    Guard g(world().lock);
    return world().nowUs();
}

// In microseconds, from the board's present clock. A bad index gives 0, so check for that before
// dividing by the result.
double ZorvSim_FramePeriod(int board) {
    Guard g(world().lock);
    const auto& boards = world().boards;
    if (board < 0 || board >= static_cast<int>(boards.size())) return 0;
    const zorvsim::Board& b = boards[static_cast<std::size_t>(board)];
    return b.sensor.framePeriodUs(b.state.clock);
}

// A null path loads the defaults. Either way the world is reset, so board pointers and trace lines
// obtained earlier should not be used afterwards.
int ZorvSim_LoadConfig(const char* path) {
    Guard g(world().lock);
    auto& w = world();
    zorvsim::WorldConfig loaded = zorvsim::defaultConfig();
    // On failure the reason is left in configError, while the configuration in use and the boards
    // stay as they were.
    if (path && !zorvsim::loadConfig(path, loaded, w.configError)) return ZORVSIM_E_CONFIG;
    w.configError.clear();
    // Must be stored before the reset, so that the world starts again under the new configuration.
    w.config = std::move(loaded);
    w.reset();
    return 0;
}

// Points into the world's own string, so copy it before the next ZorvSim_LoadConfig or
// ZorvSim_SetModuleJson, both of which rewrite it. It is empty after either succeeds.
const char* ZorvSim_ConfigError(void) {
    Guard g(world().lock);
    return world().configError.c_str();
}

int ZorvSim_SetLight(int board, const ZorvSimLight* light) {
    Guard g(world().lock);
    zorvsim::Board* b = boardAt(board);
    // The ranges are written as negated "inside" tests so that NaN is refused as well. All checks
    // precede the first write, so a refused call leaves the light unchanged.
    if (!b || !light || !(light->irradiance_w_per_m2 >= 0 && light->irradiance_w_per_m2 <= 1e6) ||
        !(light->wavelength_nm >= 200 && light->wavelength_nm <= 2000))
        return ZORVSIM_E_ARGUMENT;
    zorvsim::physics::Light& l = b->sensor.model.light();
    l.irradiance_w_per_m2 = light->irradiance_w_per_m2;
    l.wavelength_nm = light->wavelength_nm;
    l.cap = light->cap != 0;
    return 0;
}

int ZorvSim_GetLight(int board, ZorvSimLight* out) {
    Guard g(world().lock);
    zorvsim::Board* b = boardAt(board);
    if (!b || !out) return ZORVSIM_E_ARGUMENT;
    const zorvsim::physics::Light& l = b->sensor.model.module().light;
    *out = {l.irradiance_w_per_m2, l.wavelength_nm, l.cap ? 1 : 0};
    return 0;
}

int ZorvSim_SetTemperature(int board, double celsius) {
    Guard g(world().lock);
    zorvsim::Board* b = boardAt(board);
    // Both ends are allowed, and the negated form refuses NaN.
    if (!b || !(celsius >= -60 && celsius <= 150)) return ZORVSIM_E_ARGUMENT;
    b->sensor.model.temperature() = celsius;
    return 0;
}

double ZorvSim_ExposureSeconds(int board) {
    Guard g(world().lock);
    zorvsim::Board* b = boardAt(board);
    return b ? readoutOf(*b).exposureSeconds() : 0;
}

// Asks the model for the value at (x, y) under the focus code of the present readout, so the same
// point may give another value after the focus changes. A bad index gives 0.
double ZorvSim_PsfSigma(int board, double x, double y) {
    Guard g(world().lock);
    zorvsim::Board* b = boardAt(board);
    return b ? b->sensor.model.psfSigma(x, y, readoutOf(*b).focus_code) : 0;
}

const char* ZorvSim_TruthJson(int board) {
    Guard g(world().lock);
    zorvsim::Board* b = boardAt(board);
    if (!b) return nullptr;
    // Kept in the board so that the returned pointer outlives this call. The next call for the
    // same board replaces the text, so copy it first.
    b->truth = b->sensor.model.truthJson(readoutOf(*b));
    return b->truth.c_str();
}

// Replaces one board's module while the simulator runs. An argument error leaves configError
// alone; the JSON and module errors below set it.
int ZorvSim_SetModuleJson(int board, const char* text) {
    Guard g(world().lock);
    zorvsim::Board* b = boardAt(board);
    if (!b || !text) return ZORVSIM_E_ARGUMENT;
    // Exceptions are off, so malformed text comes back discarded. Unlike in the configuration
    // file, comments are not accepted here.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        world().configError = "module: not valid JSON";
        return ZORVSIM_E_CONFIG;
    }
    try {
        // The present module is passed in as the base. The new model is built in full before the
        // assignment, so an exception while parsing leaves the old one in place.
        b->sensor.model = zorvsim::physics::Model(zorvsim::physics::parseModule(j, "module", b->sensor.model.module()));
    } catch (const zorvsim::ConfigError& e) {
        world().configError = e.what;
        return ZORVSIM_E_CONFIG;
    } catch (const nlohmann::json::exception& e) {
        world().configError = std::string("module: ") + e.what();
        return ZORVSIM_E_CONFIG;
    }
    // Clears the message of an earlier failure, so that it is not taken for this call's.
    world().configError.clear();
    return 0;
}

}  // extern "C"
