#include "stop_signal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <csignal>
#include <pthread.h>
#endif

namespace zorvcap::view {

#if defined(_WIN32)

namespace {

HANDLE stopEvent = nullptr;
HANDLE closedEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event) {
    SetEvent(stopEvent);
    // Windows ends the process when the handler of a console close returns:
    // hold it until the camera and board are closed.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(closedEvent, 4000);
    return TRUE;
}

}  // namespace

StopSignal::StopSignal() {
    stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    closedEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

StopSignal::~StopSignal() {
    closed();
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
}

void StopSignal::wait() { WaitForSingleObject(stopEvent, INFINITE); }

void StopSignal::closed() {
    if (closedEvent) SetEvent(closedEvent);
}

#else

namespace {

sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

StopSignal::StopSignal() {
    // A reader of the printed address that goes away must not end the view.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignal::~StopSignal() = default;

void StopSignal::wait() {
    sigset_t set = stopSignals();
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
}

void StopSignal::closed() {}

#endif

}  // namespace zorvcap::view
