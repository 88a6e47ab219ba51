/*
 * Records stop signals in two atomics, a count and the first signal's number, which handlers write
 * and other code reads.
 */
#include "os/stop_signals.h"

#include <atomic>

#include "stop_platform.h"

namespace zorvcap {

namespace {

std::atomic<int> g_received{0};
std::atomic<int> g_first{0};

}  // namespace

void noteStop(int signal) {
    int none = 0;
    // Succeeds only while g_first is 0: SIGINT, then SIGTERM, leaves SIGINT and a count of 2.
    g_first.compare_exchange_strong(none, signal);
    g_received.fetch_add(1);
}

void resetStops() {
    g_received = 0;
    g_first = 0;
}

int firstStop() { return g_first.load(); }

int StopSignals::received() { return g_received.load(); }

void StopSignals::raiseForTest(int signal) { noteStop(signal); }

}  // namespace zorvcap
