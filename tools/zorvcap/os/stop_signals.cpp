#include "os/stop_signals.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zorvcap {

namespace {

std::atomic<int> g_received{0};
std::atomic<int> g_first{0};

void note(int signal) {
    int none = 0;
    g_first.compare_exchange_strong(none, signal);
    g_received.fetch_add(1);
}

#if defined(_WIN32)
HANDLE g_finished = nullptr;

// Runs on a thread of its own. For a closing console the process ends when
// this returns, so it waits (the system allows about five seconds) until
// the manifest is in place.
BOOL WINAPI onConsoleEvent(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: note(SIGINT); return TRUE;
    case CTRL_BREAK_EVENT: note(SIGBREAK); return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        note(SIGTERM);
        if (g_finished) WaitForSingleObject(g_finished, 4500);
        return TRUE;
    default: return FALSE;
    }
}

void (*g_oldTerm)(int) = SIG_DFL;
#else
struct sigaction g_old[5];
const int kCaught[] = {SIGINT, SIGTERM, SIGHUP};
const int kIgnored[] = {SIGPIPE, SIGXFSZ};
#endif

extern "C" void onSignal(int signal) { note(signal); }

}  // namespace

StopSignals::StopSignals() {
    g_received = 0;
    g_first = 0;
#if defined(_WIN32)
    g_finished = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
    g_oldTerm = std::signal(SIGTERM, onSignal);
#else
    struct sigaction catchIt {};
    catchIt.sa_handler = onSignal;
    sigemptyset(&catchIt.sa_mask);
    // Restarted calls: a signal must not cut the frame in hand short.
    catchIt.sa_flags = SA_RESTART;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    int i = 0;
    for (int s : kCaught) sigaction(s, &catchIt, &g_old[i++]);
    for (int s : kIgnored) sigaction(s, &ignore, &g_old[i++]);
#endif
}

StopSignals::~StopSignals() {
#if defined(_WIN32)
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    std::signal(SIGTERM, g_oldTerm);
    finished();
#else
    // SIGPIPE and SIGXFSZ stay ignored: the summary and the manifest are
    // still to be written after the series, and must fail as writes too.
    int i = 0;
    for (int s : kCaught) sigaction(s, &g_old[i++], nullptr);
#endif
}

void StopSignals::finished() {
#if defined(_WIN32)
    if (g_finished) SetEvent(g_finished);
#endif
}

int StopSignals::received() { return g_received.load(); }

const char* StopSignals::name() {
    switch (g_first.load()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
#if defined(_WIN32)
    case SIGBREAK: return "Ctrl-Break";
#else
    case SIGHUP: return "SIGHUP";
#endif
    default: return "";
    }
}

void StopSignals::raiseForTest(int signal) { note(signal); }

}  // namespace zorvcap
