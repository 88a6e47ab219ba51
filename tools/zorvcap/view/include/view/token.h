// The per-run secret every request to the view must carry: drawn from the
// operating system's random source, compared in constant time.
#ifndef ZORVCAP_VIEW_TOKEN_H
#define ZORVCAP_VIEW_TOKEN_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zorvcap::view {

// `bytes` bytes from the system's cryptographic random source; throws
// Error(kInternal) when it cannot deliver.
std::string randomBytes(std::size_t bytes);

// True when a and b are equal; the time taken depends on their lengths only.
bool sameSecret(std::string_view a, std::string_view b);

class AccessToken {
public:
    AccessToken();                                  // 32 random bytes, as hex
    explicit AccessToken(std::string text) : text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    bool matches(std::string_view offered) const { return sameSecret(text_, offered); }

private:
    std::string text_;
};

}  // namespace zorvcap::view

#endif
