// Our profile reader, giving the integer GetPrivateProfileIntA gives for the
// same file: the rules are those of platform/profile_model.cpp. The file is
// read once when the reader is built, in blocks, each line in pieces; only
// the keys of the wanted section are kept, each value as far as it is read.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/profile_model.h"

namespace zorv::platform {

namespace {

// Hands the file to `sink(data, size)` block by block until the sink says
// it has enough; false when the file cannot be opened or read. Regular files
// only, through the platform's settings file.
template <typename Sink>
bool readWhole(const char* path, Sink&& sink) {
    SettingsFile file(path);
    if (!file.isOpen()) return false;
    // Small blocks: the wanted section is near the top of a settings file and
    // reading stops after it, so a large block would be cut into lines for
    // nothing.
    char chunk[4096];
    long long n;
    while ((n = file.read(chunk, sizeof chunk)) > 0 && sink(chunk, static_cast<std::size_t>(n))) {
    }
    return n >= 0;
}

}  // namespace

struct Profile::Impl {
    struct Key {
        std::string name;
        std::string value;
        bool hasValue;
    };
    std::vector<Key> keys;  // of the first section of the wanted name, in file order
};

Profile::Profile(const char* path, const char* section) : impl_(nullptr) {
    if (!path || !section) return;
    try {
        impl_ = new Impl;
        // Line by line in pieces, so a long line costs no more than a short one.
        profile::LineCutter cutter;
        profile::LineDigest digest;
        profile::SectionScan scan(section);
        auto piece = [&](std::string_view text, bool endsLine) {
            if (scan.done()) return;
            digest.add(text);
            if (!endsLine) return;
            profile::LineRead r = digest.finish();
            if (scan.line(r) == profile::SectionScan::Role::Key && r.name.size() <= profile::kLongestName)
                impl_->keys.push_back({std::string(r.name), std::string(r.value), r.hasValue});
        };
        auto block = [&](const char* data, std::size_t n) {
            cutter.feedPieces(data, n, piece);
            return !scan.done();  // the rest of the file is never read
        };
        if (!readWhole(path, block)) {
            delete impl_;  // no file: no keys
            impl_ = nullptr;
            return;
        }
        cutter.finishPieces(piece);
    } catch (const std::bad_alloc&) {
        delete impl_;  // memory short even so reads as no file
        impl_ = nullptr;
    }
}

Profile::~Profile() { delete impl_; }

bool Profile::loaded() const { return impl_ != nullptr; }

unsigned int Profile::getInt(const char* key, int fallback) const {
    const unsigned int none = static_cast<unsigned int>(fallback);
    if (!impl_ || !key || std::strlen(key) > profile::kLongestName) return none;
    for (const Impl::Key& k : impl_->keys) {
        if (!profile::sameName(k.name, key)) continue;
        if (!k.hasValue) return none;
        profile::Conversion c = profile::convert(k.value);
        return c.fallback ? none : c.value;
    }
    return none;
}

}  // namespace zorv::platform
