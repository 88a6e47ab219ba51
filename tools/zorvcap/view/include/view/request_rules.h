// Which requests the view answers. A page that writes sensor registers and
// switches rails is a target for any other page the browser has open, so:
// the Host must name this server (no DNS rebinding), every request carries
// the run's token (query parameter or cookie), and a request that changes
// anything is a POST whose Origin is this page's own. A browser's request
// made for another page (Sec-Fetch-Site other than same-origin or none) is
// refused whatever it carries: cookies do not tell ports apart.
#ifndef ZORVCAP_VIEW_REQUEST_RULES_H
#define ZORVCAP_VIEW_REQUEST_RULES_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "view/token.h"

namespace zorvcap::view {

// What a rule looks at, as the request carried it (empty when absent).
struct RequestFacts {
    std::string_view method;   // "GET", "POST", ...
    std::string_view target;   // "/path?query"
    std::string_view host;
    std::string_view origin;
    std::string_view cookie;
    bool hasOrigin = false;
    std::string_view fetchSite;  // Sec-Fetch-Site, as browsers send it
    bool repeatedHost = false;   // more than one Host header
};

enum class Verdict {
    Pass,
    WrongHost,     // Host missing or not this server
    NoToken,       // no token offered
    WrongToken,    // a token that is not this run's
    WrongOrigin,   // a POST from another origin, or without one
    WrongMethod,   // neither GET, HEAD nor POST
    RepeatedHost,  // two Host headers: not HTTP/1.1
    CrossSite,     // a browser asked on behalf of another page
};

class RequestRules {
public:
    // `bindAddress` as listened on; "localhost", 127.0.0.1 and [::1] always
    // count as this server too.
    RequestRules(AccessToken token, const std::string& bindAddress, unsigned short port);

    Verdict judge(const RequestFacts& request) const;

    // The cookie holding the token: named for the port, so two runs on one
    // machine keep apart (cookies do not tell ports apart).
    const std::string& cookieName() const { return cookieName_; }
    const AccessToken& token() const { return token_; }
    const std::vector<std::string>& hosts() const { return hosts_; }

private:
    AccessToken token_;
    std::vector<std::string> hosts_;  // "host:port", lower case
    std::string cookieName_;
};

// "/a/b" of "/a/b?x=1".
std::string_view pathOf(std::string_view target);

// The value of query parameter `name` in a target, if given.
std::optional<std::string_view> queryParameter(std::string_view target, std::string_view name);

// The value of cookie `name` in a Cookie header, if given.
std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name);

// HTTP status and a short text for a refusal.
int statusOf(Verdict verdict);
const char* reasonOf(Verdict verdict);

}  // namespace zorvcap::view

#endif
