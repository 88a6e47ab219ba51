// A capture stops between frames, never inside one. SIGINT, SIGTERM and
// SIGHUP (on Windows Ctrl-C, Ctrl-Break and closing the console) become a
// request the series looks at after the frame in hand; SIGPIPE and SIGXFSZ
// are ignored, so a closed output or a file-size limit shows as a failed
// write (EPIPE, EFBIG) that the capture turns into a stop of its own.
#ifndef ZORVCAP_OS_STOP_SIGNALS_H
#define ZORVCAP_OS_STOP_SIGNALS_H

namespace zorvcap {

class StopSignals {
public:
    StopSignals();   // installs the handlers; one object at a time
    ~StopSignals();  // puts the previous handlers back
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Signals received since the handlers were installed (later ones only
    // count: the capture is already closing).
    static int received();
    static bool requested() { return received() > 0; }
    static const char* name();  // of the first one, "" when none

    // Tells a console-close handler on Windows that the files are in place,
    // so it may let the system end the process.
    void finished();

    // For tests: behaves as if `signal` had arrived.
    static void raiseForTest(int signal);
};

}  // namespace zorvcap

#endif
