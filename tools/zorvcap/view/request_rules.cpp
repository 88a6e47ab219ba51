/*
 * Decides from a request's headers and target alone whether it may be answered. The constructor
 * fixes the accepted host names and the cookie name for one port; judge() then runs its checks in
 * a set order and returns the first failure, which statusOf() and reasonOf() turn into an answer.
 * The parsing helpers return views into the caller's text, so that text must outlive them.
 */
#include "view/request_rules.h"

#include <algorithm>
#include <cctype>

namespace zorvcap::view {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    // The cast matters: tolower() is undefined for negative char values other than EOF.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// IPv6 addresses appear in brackets in Host and Origin.
std::string hostPart(const std::string& address) {
    // "::1" becomes "[::1]", so the port's colon stays distinct from those of the address.
    return address.find(':') != std::string::npos ? "[" + address + "]" : address;
}

}  // namespace

RequestRules::RequestRules(AccessToken token, const std::string& bindAddress, unsigned short port)
    : token_(std::move(token)), cookieName_("zorvview_" + std::to_string(port)) {
    const std::string suffix = ":" + std::to_string(port);
    for (const std::string& h : {std::string("localhost"), std::string("127.0.0.1"),
                                 std::string("::1"), bindAddress}) {
        std::string entry = lower(hostPart(h)) + suffix;
        if (!h.empty() && std::find(hosts_.begin(), hosts_.end(), entry) == hosts_.end())
            hosts_.push_back(entry);
    }
}

Verdict RequestRules::judge(const RequestFacts& r) const {
    if (r.repeatedHost) return Verdict::RepeatedHost;
    // Kept for the Origin check below: a page opened as localhost must also post to localhost, not
    // to 127.0.0.1.
    const std::string host = lower(trim(r.host));
    // A missing Host fails here too, since every entry holds at least a port.
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) return Verdict::WrongHost;
    // Clients other than browsers send no Sec-Fetch-Site; the token still holds them.
    const std::string site = lower(trim(r.fetchSite));
    // "none" is what browsers send when the user opens the address directly, as with a typed one
    // or a bookmark.
    if (!site.empty() && site != "same-origin" && site != "none") return Verdict::CrossSite;

    auto offered = queryParameter(r.target, "token");
    // The cookie counts only when the query has no token; a wrong token in the query is refused
    // even beside a good cookie.
    if (!offered) offered = cookieValue(r.cookie, cookieName_);
    if (!offered) return Verdict::NoToken;
    if (!token_.matches(*offered)) return Verdict::WrongToken;

    // These pass without an Origin check, so whatever serves a GET or HEAD must change nothing.
    if (r.method == "GET" || r.method == "HEAD") return Verdict::Pass;
    // Coming after the token check, this tells only holders of the token that a method is not
    // allowed.
    if (r.method != "POST") return Verdict::WrongMethod;
    // Browsers send Origin with every POST; one that is missing or another
    // page's is refused.
    if (!r.hasOrigin || lower(trim(r.origin)) != "http://" + host) return Verdict::WrongOrigin;
    return Verdict::Pass;
}

std::string_view pathOf(std::string_view target) {
    // Without a '?' find() gives npos, and substr() then returns the whole target.
    return target.substr(0, target.find('?'));
}

// The first match wins, and the value is returned as it stands, without percent-decoding. A bare
// "token" without '=' counts as given but empty, so judge() answers WrongToken rather than
// NoToken.
std::optional<std::string_view> queryParameter(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view item = query.substr(0, amp);
        auto eq = item.find('=');
        if (item.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        // Needed before the step below: npos + 1 wraps to 0, which would remove nothing and loop
        // forever.
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::optional<std::string_view> cookieValue(std::string_view header, std::string_view name) {
    while (!header.empty()) {
        auto semi = header.find(';');
        std::string_view item = trim(header.substr(0, semi));
        auto eq = item.find('=');
        // Unlike a query parameter, an item without '=' is skipped. Names are compared with case,
        // as cookieName() spells them.
        if (eq != std::string_view::npos && trim(item.substr(0, eq)) == name)
            return trim(item.substr(eq + 1));
        if (semi == std::string_view::npos) break;
        header.remove_prefix(semi + 1);
    }
    return std::nullopt;
}

int statusOf(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return 200;
        case Verdict::WrongHost: return 421;
        case Verdict::NoToken: return 401;
        case Verdict::WrongToken: return 403;
        case Verdict::WrongOrigin: return 403;
        case Verdict::WrongMethod: return 405;
        case Verdict::RepeatedHost: return 400;
        case Verdict::CrossSite: return 403;
    }
    // Reached only by a value outside the enum; the switch has no default, so compilers can warn
    // when a new verdict lacks a case.
    return 400;
}

const char* reasonOf(Verdict verdict) {
    switch (verdict) {
        case Verdict::Pass: return "";
        case Verdict::WrongHost: return "this server answers only to its own address";
        case Verdict::NoToken: return "no access token: open the address zorvcap view printed";
        case Verdict::WrongToken: return "wrong access token: open the address zorvcap view printed";
        case Verdict::WrongOrigin: return "changes are accepted only from the view's own page";
        case Verdict::WrongMethod: return "method not allowed";
        case Verdict::RepeatedHost: return "more than one Host header";
        case Verdict::CrossSite: return "requests are answered only for the view's own page";
    }
    // The texts are string literals, so the pointer stays valid and is not to be freed.
    return "refused";
}

}  // namespace zorvcap::view
