// stop_signals.h on Windows: Ctrl-C, Ctrl-Break, a closing console and
// SIGTERM stop a capture.
#include <csignal>

#include <windows.h>

#include "os/stop_signals.h"
#include "stop_platform.h"

namespace zorvcap {

namespace {

HANDLE g_finished = nullptr;

// Runs on a thread of its own. For a closing console the process ends when
// this returns, so it waits (the system allows about five seconds) until
// the manifest is in place.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: noteStop(SIGINT); return TRUE;
    case CTRL_BREAK_EVENT: noteStop(SIGBREAK); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        noteStop(SIGTERM);
        if (g_finished) WaitForSingleObject(g_finished, 4500);
        return TRUE;
    default: return FALSE;
    }
}

void (*g_oldTerm)(int) = SIG_DFL;

extern "C" void onSignal(int signal) { noteStop(signal); }

}  // namespace

StopSignals::StopSignals() {
    resetStops();
    g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    g_oldTerm = std::signal(SIGTERM, onSignal);
}

StopSignals::~StopSignals() {
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::signal(SIGTERM, g_oldTerm);
    finished();
}

void StopSignals::finished() {
    if (g_finished) SetEvent(g_finished);
}

const char* StopSignals::name() {
    switch (firstStop()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGBREAK: return "Ctrl-Break";
    default: return "";
    }
}

}  // namespace zorvcap
