// The board library's functions, as the simulated board answers them.
// Each one traces its call, takes a scripted result if one applies, checks
// its handle and pointers, and then changes the board's state.
#include <algorithm>
#include <cstring>
#include <string>

#include "ZorvSdk.h"
#include "sim/wiring.h"
#include "sim/world.h"

using zorvsim::Board;
using zorvsim::World;
using zorvsim::world;

namespace {

using Guard = std::lock_guard<std::mutex>;

// Simulates the board library: each exported function passes its arguments to an inner function of
// its own and sends the result through traced(). The inner functions work under the world's lock,
// which they release on return, before traced() records the result. Calls on a client start with a
// ClientCall, which traces the call, applies a scripted result and looks up the board; calls on a
// controller do these steps themselves. A scripted result ends a call before its handle is looked
// up, so the board's state stays as it was.
std::string num(long long v) { return std::to_string(v); }

std::string hex(unsigned long long v) {
    char text[24];
    // Sixteen hex digits, the prefix and the terminator take 19 characters, so the widest 64-bit
    // value fits into the 24.
    std::snprintf(text, sizeof text, "0x%llx", v);
    return text;
}

std::string ptr(const void* p) { return p ? "ptr" : "null"; }

std::string quoted(const char* s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// Reads values[0] to values[count - 1] without a bound of its own, so the caller must pass a count
// the array can bear. A null array gives "null", while a count of zero or below gives "[]".
template <typename T, typename F>
std::string list(const T* values, long long count, F format) {
    if (!values) return "null";
    std::string out = "[";
    for (long long i = 0; i < count; ++i) {
        if (i) out += ",";
        out += format(values[i]);
    }
    return out + "]";
}

std::string join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& p : parts) {
        if (!out.empty()) out += ", ";
        out += p;
    }
    return out;
}

// The common head of a call on a client: trace, script, handle check.
struct ClientCall {
    // Declared first, so the lock is taken before the other members are set up and released after
    // they are gone. It is held for as long as the ClientCall lives, which is the whole body of
    // the function that declares it.
    Guard guard;
    World& w;
    Board* board = nullptr;
    // Stays 0 when the call may proceed. Functions that cannot fail after the handle check can
    // therefore return it on both paths.
    int result = 0;
    bool proceed = false;

    ClientCall(const char* function, void* client, std::initializer_list<std::string> rest)
        : guard(world().lock), w(world()) {
        std::string args = w.handleName(client);
        for (const std::string& p : rest) args += ", " + p;
        // The script comes before the handle lookup, so a scripted result is returned even for a
        // client that no board answers to. In both early returns proceed stays false, and the
        // caller must then leave the board alone, as the pointer is null.
        if (auto scripted = w.call(function, args)) {
            result = *scripted;
            return;
        }
        board = w.board(client);
        if (!board) {
            result = ZORVSIM_E_HANDLE;
            return;
        }
        proceed = true;
    }
};


int getDeviceController(void** controller) {
    Guard g(world().lock);
    World& w = world();
    if (auto scripted = w.call("Zorv_GetDeviceController", ptr(controller))) return *scripted;
    if (!controller) return ZORVSIM_E_ARGUMENT;
    // With storesNothing set, the call reports success but leaves the caller's pointer as it was.
    if (!w.storesNothing) *controller = w.newController();
    return 0;
}

int destroyDeviceController(void* controller) {
    Guard g(world().lock);
    World& w = world();
    if (auto scripted = w.call("Zorv_DestroyDeviceController", w.handleName(controller)))
        return *scripted;
    return w.destroyController(controller) ? 0 : ZORVSIM_E_HANDLE;
}

int enumerateDevice(void* controller, char* names[], int* count) {
    Guard g(world().lock);
    World& w = world();
    std::string args = join({w.handleName(controller), ptr(names), count ? num(*count) : "null"});
    if (auto scripted = w.call("Zorv_EnumerateDevice", args)) return *scripted;
    zorvsim::Controller* c = w.controller(controller);
    if (!c) return ZORVSIM_E_HANDLE;
    if (!names || !count || *count < 0) return ZORVSIM_E_ARGUMENT;
    // *count is the room in names on entry and the number of names stored on return. With three
    // boards, a count of 8 comes back as 3, and a count of 2 stays 2 and leaves out the third
    // board.
    int n = std::min(*count, static_cast<int>(w.boards.size()));
    for (int i = 0; i < n; ++i) {
        const std::string& name = w.boards[static_cast<std::size_t>(i)].name;
        // A name is kept once per controller, so enumerating again finds the existing string
        // instead of adding another. The caller receives a pointer into the controller's own list,
        // not a copy to free.
        auto it = std::find(c->names.begin(), c->names.end(), name);
        if (it == c->names.end()) it = c->names.insert(c->names.end(), name);
        names[i] = const_cast<char*>(it->c_str());
    }
    *count = n;
    return 0;
}

int getDeviceClient(void* controller, const char* name, void** client) {
    Guard g(world().lock);
    World& w = world();
    std::string args = join({w.handleName(controller), quoted(name), ptr(client)});
    if (auto scripted = w.call("Zorv_GetDeviceClient", args)) return *scripted;
    if (!w.controller(controller)) return ZORVSIM_E_HANDLE;
    if (!name || !client) return ZORVSIM_E_ARGUMENT;
    // The name must match exactly. A name that no board bears gives ZORVSIM_E_NO_BOARD and leaves
    // *client untouched.
    for (std::size_t i = 0; i < w.boards.size(); ++i) {
        if (w.boards[i].name == name) {
            *client = w.clientOf(static_cast<int>(i));
            return 0;
        }
    }
    return ZORVSIM_E_NO_BOARD;
}

// There is no separate open state: a client that has a board gives 0, and anything else is the
// scripted result or the handle error.
int isOpen(void* client) {
    ClientCall c("Zorv_IsOpen", client, {});
    return c.result;
}

int resetDevice(void* client) {
    ClientCall c("Zorv_ResetDevice", client, {});
    if (c.proceed) ++c.board->state.resets;
    return c.result;
}

int setSensorGpioPinLevel(void* client, unsigned short pin, int level) {
    ClientCall c("Zorv_SetSensorGpioPinLevel", client, {num(pin), num(level)});
    if (!c.proceed) return c.result;
    ZorvSimBoardState& s = c.board->state;
    // Pin 0x80 has a field of its own, so setting it does not overwrite the record of the last
    // other pin. Both kinds also go into lines, which must be up to date before settle() runs.
    if (pin == 0x80) {
        s.gpioFixed = level;
    } else {
        s.gpioPin = pin;
        s.gpioPinLevel = level;
    }
    c.board->lines[pin] = level;
    zorvsim::settle(*c.board);
    return 0;
}

int setSensorClock(void* client, unsigned int clock) {
    ClientCall c("Zorv_SetSensorClock", client, {num(clock)});
    if (c.proceed) c.board->state.clock = clock;
    return c.result;
}

int setSensorPower(void* client, unsigned int* rails, int* voltages, int* companions,
                        int count) {
    auto decimal = [](auto v) { return num(v); };
    // The trace arguments are built before the count is checked below, so the number of elements
    // read is held to 0..5 here. A count of 1000 shows five elements and a count of -1 shows "[]",
    // and both are then refused.
    long long shown = std::clamp(count, 0, 5);
    ClientCall c("Zorv_SetSensorPower", client,
                 {list(rails, shown, decimal), list(voltages, shown, decimal),
                  list(companions, shown, decimal), num(count)});
    if (!c.proceed) return c.result;
    if (!rails || !voltages || !companions || count < 0 || count > 5) return ZORVSIM_E_ARGUMENT;
    // All rails are checked before the first one is stored, so a refused call changes no voltage.
    // The limit matters because the rail number serves as an index into voltages below.
    for (int i = 0; i < count; ++i)
        if (rails[i] >= 5) return ZORVSIM_E_ARGUMENT;
    ZorvSimBoardState& s = c.board->state;
    // rails keeps the order of the call, while voltages is indexed by rail number. Rails {2, 0}
    // with voltages {1800, 1200} give voltages[2] = 1800 and voltages[0] = 1200. If a rail is
    // named twice, the later voltage stays. The companions are only traced.
    for (int i = 0; i < count; ++i) {
        s.rails[i] = rails[i];
        s.voltages[rails[i]] = voltages[i];
    }
    zorvsim::settle(*c.board);
    return 0;
}

int setFrameParam(void* client, int type, int outFormat, int width, int height, int type2) {
    ClientCall c("Zorv_SetFrameParam", client,
                 {num(type), num(outFormat), num(width), num(height), num(type2)});
    if (!c.proceed) return c.result;
    ZorvSimBoardState& s = c.board->state;
    int values[5] = {type, outFormat, width, height, type2};
    // The order is fixed: grabFrame() takes the width from frame[2] and the height from frame[3].
    std::copy(values, values + 5, s.frame);
    s.framesSet = 1;
    return 0;
}

int setMipiParam(void* client, int lanes, int frequency, int option) {
    ClientCall c("Zorv_SetMipiParam", client, {num(lanes), num(frequency), num(option)});
    if (!c.proceed) return c.result;
    ZorvSimBoardState& s = c.board->state;
    s.mipi[0] = lanes;
    s.mipi[1] = frequency;
    s.mipi[2] = option;
    s.mipiSet = 1;
    return 0;
}

int setGrabTimeout(void* client, int timeout) {
    ClientCall c("Zorv_SetGrabTimeout", client, {num(timeout)});
    if (c.proceed) c.board->state.timeout = timeout;
    return c.result;
}

int setSensorInterface(void* client, int port) {
    ClientCall c("Zorv_SetSensorInterface", client, {num(port)});
    if (c.proceed) c.board->state.port = port;
    return c.result;
}

int writeDiscreteI2c(void* client, int slave, int rate, int mode, unsigned int* addresses,
                          unsigned int* values, unsigned int* aux, unsigned int count) {
    auto hexa = [](unsigned v) { return hex(v); };
    ClientCall c("Zorv_WriteDiscreteI2c", client,
                 {num(slave), num(rate), num(mode), list(addresses, count, hexa),
                  list(values, count, hexa), list(aux, count, hexa), num(count)});
    if (!c.proceed) return c.result;
    // With a count of zero, null arrays are accepted and the call just resets the I2C result
    // fields. aux may be null at any count, since it is only traced.
    if (count > 0 && (!addresses || !values)) return ZORVSIM_E_ARGUMENT;
    // In array order; the first refused entry ends the write, and the
    // entries before it stay written.
    ZorvSimBoardState& s = c.board->state;
    // Counts the entries asked for, all at once, while registersAccepted grows one by one as they
    // are taken. If the third of five entries is refused, the first grows by 5, the second by 2,
    // and i2cFailedAt becomes 2.
    s.registersWritten += count;
    s.i2cFailedAt = -1;
    s.i2cResult = 0;
    World& w = c.w;
    // Handed over as a function, so the time is read when busWrite() asks for it, not once for the
    // whole list.
    const zorvsim::Sensor::Clock now = [&w] { return w.nowUs(); };
    for (unsigned i = 0; i < count; ++i) {
        int r = zorvsim::busWrite(*c.board, slave, rate, mode, addresses[i], values[i], now);
        if (r != 0) {
            s.i2cResult = r;
            s.i2cFailedAt = static_cast<int>(i);
            return r;
        }
        ++s.registersAccepted;
    }
    return 0;
}

int videoControl(void* client, int on) {
    ClientCall c("Zorv_VideoControl", client, {num(on)});
    if (c.proceed) c.board->state.video = on;
    return c.result;
}

int readSingleI2c(void* client, int slave, int rate, int mode, int reg, int* value) {
    ClientCall c("Zorv_ReadSingleI2c", client,
                 {num(slave), num(rate), num(mode), hex(static_cast<unsigned>(reg)), ptr(value)});
    if (!c.proceed) return c.result;
    if (!value) return ZORVSIM_E_ARGUMENT;
    int r = zorvsim::busRead(*c.board, slave, rate, mode, reg, value);
    // Single reads and writes update i2cResult but leave i2cFailedAt alone, so that index still
    // belongs to the last discrete write.
    c.board->state.i2cResult = r;
    return r;
}

int writeSingleI2c(void* client, int slave, int rate, int mode, int reg, int value) {
    ClientCall c("Zorv_WriteSingleI2c", client,
                 {num(slave), num(rate), num(mode), hex(static_cast<unsigned>(reg)),
                  hex(static_cast<unsigned>(value))});
    if (!c.proceed) return c.result;
    ZorvSimBoardState& s = c.board->state;
    // Counted before the bus is tried, so a refused write still shows as written but not as
    // accepted, in line with the discrete write.
    ++s.registersWritten;
    World& w = c.w;
    int r = zorvsim::busWrite(*c.board, slave, rate, mode, reg, value, [&w] { return w.nowUs(); });
    s.i2cResult = r;
    if (r == 0) ++s.registersAccepted;
    return r;
}

int getCurrent(void* client, void* a, void* b, void* cc, int n) {
    // These pointers are traced by their address rather than as "ptr", so the trace shows which
    // values were passed.
    auto raw = [](void* p) { return p ? hex(reinterpret_cast<std::uintptr_t>(p)) : std::string("null"); };
    ClientCall c("Zorv_GetCurrent", client, {raw(a), raw(b), raw(cc), num(n)});
    if (!c.proceed) return c.result;
    return zorvsim::readCurrents(*c.board, static_cast<int*>(a), static_cast<int*>(b),
                                 static_cast<int*>(cc), n);
}

int grabFrame(void* client, unsigned char* buffer, int size, unsigned long long* status) {
    ClientCall c("Zorv_GrabFrame", client,
                 {ptr(buffer), num(size), status ? num(static_cast<long long>(*status)) : "null"});
    if (!c.proceed) return c.result;
    // A null buffer gets past this check only with size 0. status must be given, though its value
    // is only traced here.
    if ((!buffer && size > 0) || size < 0 || !status) return ZORVSIM_E_ARGUMENT;
    Board& b = *c.board;
    // Comes before the size check, so a stream that cannot run reports its own reason even when
    // the buffer is too small as well.
    if (int blocker = zorvsim::streamBlocker(b)) return blocker;
    // A frame that does not fit is not taken from the sensor at all.
    if (size < zorvsim::frameBytes(b)) return ZORVSIM_E_BUFFER;
    // Without pacing the next frame is the one after the last delivered. With pacing, pacedFrame()
    // settles both the counter and the time the frame is due.
    zorvsim::PacedFrame frame{b.sensor.lastFrame + 1, 0};
    if (c.w.pacing) frame = zorvsim::pacedFrame(b, c.w, frame.counter);
    // Drawn before the wait, so the time spent drawing falls within the time to the due moment
    // instead of being added to it.
    b.sensor.render(buffer, b.state.frame[2], b.state.frame[3], static_cast<unsigned>(frame.counter), b.state.clock);
    if (c.w.pacing) zorvsim::waitUntil(c.w, frame.dueUs);
    // Moved on only once the frame is delivered; a grab that fails earlier uses up no frame
    // number.
    b.sensor.lastFrame = frame.counter;
    return 0;
}

// What the call returned goes beside its trace line.
int traced(int result) {
    // The argument is evaluated before this function is entered, so the inner function's guard has
    // already released the lock here.
    world().finish(result);
    return result;
}

}  // namespace

extern "C" {

int Zorv_GetDeviceController(void** controller) {
    return traced(getDeviceController(controller));
}

int Zorv_DestroyDeviceController(void* controller) {
    return traced(destroyDeviceController(controller));
}

int Zorv_EnumerateDevice(void* controller, char* names[], int* count) {
    return traced(enumerateDevice(controller, names, count));
}

int Zorv_GetDeviceClient(void* controller, const char* name, void** client) {
    return traced(getDeviceClient(controller, name, client));
}

int Zorv_IsOpen(void* client) {
    return traced(isOpen(client));
}

int Zorv_ResetDevice(void* client) {
    return traced(resetDevice(client));
}

int Zorv_SetSensorGpioPinLevel(void* client, unsigned short pin, int level) {
    return traced(setSensorGpioPinLevel(client, pin, level));
}

int Zorv_SetSensorClock(void* client, unsigned int clock) {
    return traced(setSensorClock(client, clock));
}

int Zorv_SetSensorPower(void* client, unsigned int* rails, int* voltages, int* companions,
                        int count) {
    return traced(setSensorPower(client, rails, voltages, companions, count));
}

int Zorv_SetFrameParam(void* client, int type, int outFormat, int width, int height, int type2) {
    return traced(setFrameParam(client, type, outFormat, width, height, type2));
}

int Zorv_SetMipiParam(void* client, int lanes, int frequency, int option) {
    return traced(setMipiParam(client, lanes, frequency, option));
}

int Zorv_SetGrabTimeout(void* client, int timeout) {
    return traced(setGrabTimeout(client, timeout));
}

int Zorv_SetSensorInterface(void* client, int port) {
    return traced(setSensorInterface(client, port));
}

int Zorv_WriteDiscreteI2c(void* client, int slave, int rate, int mode, unsigned int* addresses,
                          unsigned int* values, unsigned int* aux, unsigned int count) {
    return traced(writeDiscreteI2c(client, slave, rate, mode, addresses, values, aux, count));
}

int Zorv_VideoControl(void* client, int on) {
    return traced(videoControl(client, on));
}

int Zorv_ReadSingleI2c(void* client, int slave, int rate, int mode, int reg, int* value) {
    return traced(readSingleI2c(client, slave, rate, mode, reg, value));
}

int Zorv_WriteSingleI2c(void* client, int slave, int rate, int mode, int reg, int value) {
    return traced(writeSingleI2c(client, slave, rate, mode, reg, value));
}

int Zorv_GetCurrent(void* client, void* a, void* b, void* cc, int n) {
    return traced(getCurrent(client, a, b, cc, n));
}

// The result is recorded after grabFrame() returns, which for a paced frame means after its wait.
int Zorv_GrabFrame(void* client, unsigned char* buffer, int size, unsigned long long* status) {
    return traced(grabFrame(client, buffer, size, status));
}

}  // extern "C"
