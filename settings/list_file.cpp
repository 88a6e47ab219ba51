// The three register lists, read from a settings file by the grammar of
// paralist.h.
#include <istream>
#include <memory>
#include <streambuf>

#include "platform/platform.h"
#include "settings/settings.h"

namespace zorv::settings {

namespace {

// The settings file as a stream, in blocks. The bytes come as they are in
// the file; the grammar itself drops a CR before a line end and stops at ^Z,
// as text mode would on Windows.
class FileBuffer final : public std::streambuf {
public:
    explicit FileBuffer(platform::SettingsFile& file) : file_(file), block_(new char[kBlock]) {}
    bool failed() const { return failed_; }

protected:
    int_type underflow() override {
        long long n = file_.read(block_.get(), kBlock);
        if (n <= 0) {
            failed_ = failed_ || n < 0;
            return traits_type::eof();
        }
        setg(block_.get(), block_.get(), block_.get() + n);
        return traits_type::to_int_type(*gptr());
    }

private:
    static constexpr std::size_t kBlock = 65536;
    platform::SettingsFile& file_;
    std::unique_ptr<char[]> block_;
    bool failed_ = false;
};

}  // namespace

bool readRegisterLists(const char* path, const paralist::Targets& lists) {
    platform::SettingsFile file(path);
    if (!file.isOpen()) return false;
    FileBuffer buffer(file);
    std::istream in(&buffer);
    paralist::readLists(in, lists);
    return !buffer.failed() && !in.bad();
}

}  // namespace zorv::settings
