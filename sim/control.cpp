// The simulator's control API for tests and tools.
#include "sim/world.h"

using zorvsim::world;

namespace {
using Guard = std::lock_guard<std::mutex>;
}

extern "C" {

void ZorvSim_Reset(void) {
    Guard g(world().lock);
    world().reset();
}

int ZorvSim_SetBoards(int count, const char* const* names) {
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

const char* ZorvSim_TraceLine(size_t i) {
    Guard g(world().lock);
    const auto& trace = world().trace();
    return i < trace.size() ? trace[i].c_str() : nullptr;
}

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

int ZorvSim_GetBoardState(int board, ZorvSimBoardState* out) {
    Guard g(world().lock);
    const auto& boards = world().boards;
    if (!out || board < 0 || board >= static_cast<int>(boards.size())) return ZORVSIM_E_ARGUMENT;
    *out = boards[static_cast<std::size_t>(board)].state;
    return 0;
}

}  // extern "C"
