// The three register lists, read from a settings file by the grammar of
// paralist.h.
#include <algorithm>
#include <cstring>
#include <istream>
#include <streambuf>
#include <vector>

#include "platform/platform.h"
#include "settings/settings.h"

namespace zorv::settings {

namespace {

// The settings file as a stream. The bytes come as they are in the file;
// the grammar itself drops a CR before a line end and stops at ^Z, as text
// mode would on Windows. Block reads go straight into the reader's block.
class FileBuffer final : public std::streambuf {
public:
    explicit FileBuffer(platform::SettingsFile& file) : file_(file) {}
    bool failed() const { return failed_; }

protected:
    int_type underflow() override {
        long long n = fill(small_, sizeof small_);
        if (n <= 0) return traits_type::eof();
        setg(small_, small_, small_ + n);
        return traits_type::to_int_type(*gptr());
    }

    std::streamsize xsgetn(char* into, std::streamsize want) override {
        std::streamsize done = std::min<std::streamsize>(want, egptr() - gptr());
        if (done > 0) {
            std::memcpy(into, gptr(), static_cast<std::size_t>(done));
            gbump(static_cast<int>(done));
        }
        while (done < want) {
            long long n = fill(into + done, static_cast<std::size_t>(want - done));
            if (n <= 0) break;
            done += static_cast<std::streamsize>(n);
        }
        return done;
    }

private:
    long long fill(char* into, std::size_t size) {
        long long n = file_.read(into, size);
        failed_ = failed_ || n < 0;
        return n;
    }

    platform::SettingsFile& file_;
    char small_[512];
    bool failed_ = false;
};

// A copy of one list to read into: the caller's list changes only once the
// whole file has been read.
class Scratch {
public:
    explicit Scratch(const paralist::Target& list)
        : list_(list), addr_(copied(list.addr, list.capacity)), value_(copied(list.value, list.capacity)),
          count_(list.count ? *list.count : 0) {}

    paralist::Target target() {
        return {list_.addr ? addr_.data() : nullptr, list_.value ? value_.data() : nullptr,
                list_.count ? &count_ : nullptr, list_.capacity};
    }

    // Plain copies: no standard algorithm instantiated here joins the exports.
    void commit() const {
        if (!addr_.empty()) std::memcpy(list_.addr, addr_.data(), addr_.size() * sizeof addr_[0]);
        if (!value_.empty()) std::memcpy(list_.value, value_.data(), value_.size() * sizeof value_[0]);
        if (list_.count) *list_.count = count_;
    }

private:
    static std::vector<unsigned int> copied(const unsigned int* words, unsigned int n) {
        return words ? std::vector<unsigned int>(words, words + n) : std::vector<unsigned int>();
    }

    paralist::Target list_;
    std::vector<unsigned int> addr_, value_;
    unsigned int count_;
};

}  // namespace

bool readRegisterLists(const char* path, const paralist::Targets& lists, paralist::Observer* observer) {
    platform::SettingsFile file(path);
    if (!file.isOpen()) return false;
    Scratch main(lists.main), exposure(lists.exposure), gain(lists.gain);
    FileBuffer buffer(file);
    std::istream in(&buffer);
    paralist::readLists(in, {main.target(), exposure.target(), gain.target()}, observer);
    if (buffer.failed() || in.bad()) return false;
    main.commit();
    exposure.commit();
    gain.commit();
    return true;
}

}  // namespace zorv::settings
