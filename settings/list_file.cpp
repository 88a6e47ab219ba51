// The three register lists, read from a settings file by the grammar of
// paralist.h.
#include <algorithm>
#include <cstring>
#include <istream>
#include <streambuf>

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

}  // namespace

bool readRegisterLists(const char* path, const paralist::Targets& lists, paralist::Observer* observer) {
    platform::SettingsFile file(path);
    if (!file.isOpen()) return false;
    FileBuffer buffer(file);
    std::istream in(&buffer);
    paralist::readLists(in, lists, observer);
    return !buffer.failed() && !in.bad();
}

}  // namespace zorv::settings
