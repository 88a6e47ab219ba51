// stop_signals.h on POSIX systems: SIGINT, SIGTERM and SIGHUP stop a
// capture; SIGPIPE and SIGXFSZ turn into failed writes.
#include <csignal>

#include "os/stop_signals.h"
#include "stop_platform.h"

namespace zorvcap {

namespace {

struct sigaction g_old[5];
const int kCaught[] = {SIGINT, SIGTERM, SIGHUP};
const int kIgnored[] = {SIGPIPE, SIGXFSZ};

extern "C" void onSignal(int signal) { noteStop(signal); }

}  // namespace

StopSignals::StopSignals() {
    resetStops();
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
}

StopSignals::~StopSignals() {
    // SIGPIPE and SIGXFSZ stay ignored: the summary and the manifest are
    // still to be written after the series, and must fail as writes too.
    int i = 0;
    for (int s : kCaught) sigaction(s, &g_old[i++], nullptr);
}

void StopSignals::finished() {}

const char* StopSignals::name() {
    switch (firstStop()) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "";
    }
}

}  // namespace zorvcap
