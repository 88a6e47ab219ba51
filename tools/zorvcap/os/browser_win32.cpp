// browser.h on Windows: the shell opens the address.
#include "os/browser.h"

#include <windows.h>
#include <shellapi.h>

namespace zorvcap {

BrowserLauncher::~BrowserLauncher() = default;

bool BrowserLauncher::available() { return true; }

bool BrowserLauncher::open(const std::string& url) {
    auto result = reinterpret_cast<INT_PTR>(ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace zorvcap
