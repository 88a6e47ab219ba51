/*
 * Checks, reads and writes files with the same rules on each system, leaving the system calls to
 * the functions of files_platform.h and files.h. An input passes first by its status and then by
 * an open that does not wait, and a refusal is thrown as an Error that names the path. Output goes
 * to a temporary file that replaces the real one only once it is complete. The helpers in `files`
 * report failure through their return values instead of throwing.
 */
#include "os/files.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "base/errors.h"
#include "base/text.h"
#include "files_platform.h"

namespace zorvcap {

namespace {

const char* kindOf(std::filesystem::file_type type) {
    using std::filesystem::file_type;
    switch (type) {
        case file_type::fifo: return "a FIFO or pipe";
        case file_type::character: return "a character device";
        case file_type::block: return "a block device";
        case file_type::socket: return "a socket";
        default: return "no regular file";
    }
}

}  // namespace

// "NUL .txt" is cut to "NUL ", then to "NUL", and matches once in lower case.
bool windowsDeviceName(std::string name) {
    // The part before the first dot, trailing spaces dropped, decides.
    name = name.substr(0, name.find('.'));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "con" || name == "prn" || name == "aux" || name == "nul") return true;
    // Exactly four characters are needed: "com1" is a device, "com10" is not.
    return name.size() == 4 && (name.compare(0, 3, "com") == 0 || name.compare(0, 3, "lpt") == 0) &&
           name[3] >= '0' && name[3] <= '9';
}

// Trailing dots and white space are cut and the first letter is lowered, so that the text fits
// after "name: ". "Permission denied" becomes "permission denied".
std::string fileReason(const std::error_code& ec) {
    if (ec == std::errc::no_such_file_or_directory) return "no such file";
    std::string text = ec.message();
    while (!text.empty() && (text.back() == '.' || std::isspace(static_cast<unsigned char>(text.back()))))
        text.pop_back();
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

// The status follows links, so a link to a device is refused too. A missing path, a folder or a
// failed query passes, and is left to the write itself to report.
void refuseSpecialOutput(const std::string& path, const std::string& what) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return;
    if (std::filesystem::is_regular_file(status) || std::filesystem::is_directory(status)) return;
    throw Error(kUsage, what + " " + printable(path, 300) + " is a device, pipe or socket; give a file name");
}

// symlink_status does not follow links, so a link at `path` stays. Errors are dropped, as this
// runs after a failure that is already being reported.
void removePartialFile(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec)))
        std::filesystem::remove(path, ec);
}

namespace {

// Refuses, by its status and before it is opened (opening a device can act
// on it), what is no regular file.
void requireRegular(const std::string& path, const std::string& shown) {
    files::refuseDeviceName(path, shown);
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    // A missing file may come back with no error code set, so the reason is then supplied here.
    if (ec || !std::filesystem::exists(status))
        throw Error(kFile, shown + ": " + fileReason(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)));
    if (std::filesystem::is_directory(status)) throw Error(kFile, shown + ": is a folder, not a file");
    if (!std::filesystem::is_regular_file(status))
        throw Error(kFile, shown + ": is " + kindOf(status.type()) + ", not a regular file");
}

std::string shownAs(const std::string& path, const std::string& what) {
    return what.empty() ? printable(path, 300) : what + " " + printable(path, 300);
}

}  // namespace

void requireReadable(const std::string& path, const std::string& what) {
    const std::string shown = shownAs(path, what);
    requireRegular(path, shown);
    files::requireOpenable(path, shown);
}

// The status check alone is not enough, since the name may point elsewhere by the time it is
// opened; readRegular checks again on the open file.
std::string readWholeFile(const std::string& path, const std::string& what, std::size_t limit) {
    const std::string shown = shownAs(path, what);
    requireRegular(path, shown);
    std::string bytes;
    files::readRegular(path, shown, limit, bytes);
    return bytes;
}

namespace files {

// Whole MiB are named as such: 16777216 gives "16 MiB", while 1000000 stays in bytes.
std::string tooLarge(std::size_t limit) {
    const std::size_t mib = std::size_t(1) << 20;
    if (limit >= mib && limit % mib == 0) return "is larger than " + std::to_string(limit / mib) + " MiB";
    return "is larger than " + std::to_string(limit) + " bytes";
}

std::string errnoText(int error) { return std::strerror(error); }

// A shorter file gives a shorter vector. One that cannot be opened gives an empty one, just as an
// empty file does.
std::vector<std::uint8_t> readHead(const std::string& path, std::size_t n) {
    std::vector<std::uint8_t> head(n);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return {};
    head.resize(std::fread(head.data(), 1, n, file.get()));
    return head;
}

bool readExactly(const std::string& path, std::size_t n, std::vector<std::uint8_t>& out) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file) return false;
    // One byte more than wanted is asked for, so that a longer file shows: with n = 16, a file of
    // 20 bytes yields 17 and is refused. `out` ends with n bytes even when the result is false.
    out.resize(n + 1);
    std::size_t got = std::fread(out.data(), 1, n + 1, file.get());
    out.resize(n);
    return got == n;
}

std::string writeReplacing(const std::string& temp, const std::string& path, const std::string& text) {
    return writeReplacing(temp, path, [&](std::FILE* out) {
        return std::fwrite(text.data(), 1, text.size(), out) == text.size();
    });
}

// The order matters: the data must be on disk and the file closed before the rename, or `path`
// could name an incomplete file after a crash. The first error is the one kept, since later calls
// may change errno.
std::string writeReplacing(const std::string& temp, const std::string& path,
                           const std::function<bool(std::FILE*)>& write) {
    std::FILE* out = std::fopen(temp.c_str(), "wb");
    if (!out) return errnoText(errno);
    // Cleared so that a `write` that fails without setting errno is not blamed on an older error;
    // EIO is reported instead.
    errno = 0;
    bool ok = write(out) && std::fflush(out) == 0;
    int error = errno;
    if (ok && !flushToDisk(out)) ok = false, error = errno;
    // The file is closed whatever happened before, but a close error counts only if nothing failed
    // earlier.
    if (std::fclose(out) != 0 && ok) ok = false, error = errno;
    if (ok && !replace(temp, path)) ok = false, error = errno;
    if (!ok) remove(temp);
    return ok ? "" : errnoText(error ? error : EIO);
}

// Worked out here rather than by gmtime, whose first call reads the
// system's time-zone files, though UTC needs none.
std::string utcText(std::time_t t, int milliseconds) {
    // Days since 1970-01-01 to the Gregorian date, by 400-year eras of
    // 146097 days counted from 0000-03-01 (so a leap day ends its year).
    const long long seconds = static_cast<long long>(t);
    long long days = seconds / 86400, inDay = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need moving down a day: t = -1 gives day
    // -1 and second 86399, which is 1969-12-31 23:59:59.
    if (inDay < 0) inDay += 86400, days -= 1;
    // Moves the count's start to 0000-03-01. For t = 0 the era is 4, dayOfEra 135080, yearOfEra
    // 369 and dayOfYear 306, which lead to 1970-01-01.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. The last term holds the era's final day,
    // 146096, in year 399 instead of 400.
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months from March run in a pattern of 153 days per five months. Day 306 gives 10, which is
    // January.
    const long long shifted = (5 * dayOfYear + 2) / 153;  // months from March
    const long long day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    const long long month = shifted < 10 ? shifted + 3 : shifted - 9;
    // January and February belong to the year that began the March before, so they add one: 369 +
    // 1600 + 1 = 1970.
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year < 0 || year > 9999) return "";
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03dZ", year, month, day,
                  inDay / 3600, inDay / 60 % 60, inDay % 60, milliseconds);
    return text;
}

}  // namespace files

}  // namespace zorvcap
