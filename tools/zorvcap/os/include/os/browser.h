// Opening the page in the user's default browser, where the system has one.
#ifndef ZORVCAP_OS_BROWSER_H
#define ZORVCAP_OS_BROWSER_H

#include <string>

namespace zorvcap {

class BrowserLauncher {
public:
    BrowserLauncher() = default;
    ~BrowserLauncher();  // removes the hand-over file, if any
    BrowserLauncher(const BrowserLauncher&) = delete;
    BrowserLauncher& operator=(const BrowserLauncher&) = delete;

    // True when a default browser can be started here (a desktop session).
    static bool available();
    // Starts the browser on `url`; false when it could not be started.
    bool open(const std::string& url);

private:
    std::string folder_;   // private folder of the hand-over file (POSIX)
};

}  // namespace zorvcap

#endif
