// Waiting for the user to stop the view: Ctrl-C or SIGTERM on POSIX systems,
// Ctrl-C, Ctrl-Break and closing the console on Windows.
#ifndef ZORVCAP_VIEW_STOP_SIGNAL_H
#define ZORVCAP_VIEW_STOP_SIGNAL_H

namespace zorvcap::view {

class StopSignal {
public:
    // Call before any other thread starts: on POSIX systems the signals are
    // blocked in every thread and taken by wait() alone.
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    // Returns once a stop was asked for.
    void wait();
    // Tells a waiting console close that the closing is done (Windows).
    void closed();
};

}  // namespace zorvcap::view

#endif
