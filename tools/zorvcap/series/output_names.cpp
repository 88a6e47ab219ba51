/*
 * Turns an output argument into a file prefix and the prefix into the names a capture writes, and
 * refuses prefixes whose names would be too long. resolvePrefix settles what the argument means.
 * checkPrefix then splits a prefix into folder and bare name and measures the names built from
 * each. Frame names come from the library's own formatter, so the lengths are those of real names.
 * Nothing here creates a file; a refusal is thrown as a usage Error.
 */
#include "series/output_names.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/errors.h"
#include "capture/frame_name.h"
#include "os/files.h"
#include "series/capture.h"
#include "series/manifest.h"

namespace zorvcap {

// The library's own format, so a renamed frame has the name the series gives it.
std::string frameName(const std::string& prefix, long long n) {
    // The first call has no buffer and serves only to get the length; the second fills the name.
    // One byte more is kept for the closing zero, which the returned string leaves out.
    int length = zorv::capture::formatFrameName(nullptr, 0, prefix.c_str(), n);
    std::vector<char> name(static_cast<std::size_t>(length > 0 ? length : 0) + 1);
    zorv::capture::formatFrameName(name.data(), name.size(), prefix.c_str(), n);
    return std::string(name.data(), name.size() - 1);
}

std::string derivedName(const std::string& prefix, long long n, const std::string& suffix) {
    std::string raw = frameName(prefix, n);
    // Drops the four characters of ".raw": f000000.raw with the suffix ".txt" becomes f000000.txt.
    return raw.substr(0, raw.size() - 4) + suffix;
}

std::string lockPath(const std::string& prefix) { return prefix + "capture.lock"; }

namespace {

constexpr std::size_t kLibraryName = zorv::capture::kFrameNameSize - 1;  // less its zero
constexpr std::size_t kFileName = 255;     // one name, on every file system the tool meets
constexpr std::size_t kWindowsPath = 259;  // MAX_PATH, less its zero

std::size_t nameStart(const std::string& prefix) {
    std::size_t i = prefix.size();
    while (i > 0 && !files::isSeparator(prefix[i - 1])) --i;
    // The index just after the last separator: 4 for "out/run_", 0 when there is no separator.
    return i;
}

// "folder/.zorvcap-XXXXXX/f000000.raw" is as long as this.
std::size_t privateFrameLength(const std::string& folder) {
    return (folder.empty() ? 0 : folder.size() + 1) + std::strlen(".zorvcap-XXXXXXXXXXXX") + 1 +
           frameName(kInHandPrefix, 0).size();
}

}  // namespace

std::string prefixFolder(const std::string& prefix) {
    std::size_t start = nameStart(prefix);
    // Empty means the current folder; callers must not put a separator after it.
    if (start == 0) return "";
    std::string folder = prefix.substr(0, start);
    // Keep a root ("/") as it is; drop the separator otherwise.
    if (folder.size() > 1 && files::isSeparator(folder.back())) folder.pop_back();
    return folder;
}

std::string resolvePrefix(const std::string& output) {
    // Must come first: back() on an empty string is undefined.
    if (output.empty()) throw Error(kUsage, "--output: an empty prefix names no file");
    // A closing separator means a folder even if it does not exist yet, so the disk is not asked.
    if (files::isSeparator(output.back())) return output + "frame_";
    std::error_code ec;
    auto status = std::filesystem::status(output, ec);
    if (std::filesystem::is_directory(status)) return output + "/frame_";
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status))
        throw Error(kUsage, "--output " + output +
                                " is a device, pipe or socket; give a folder or a prefix for file names");
    return output;
}

namespace {

// Windows takes device names in any folder, and at most 259 characters in
// a whole path.
void checkWindowsNames(const std::string& prefix, const std::string& name, const std::string& lastFrame,
                       std::size_t longest) {
    for (const std::string& file : {lastFrame, manifestPath(name), lockPath(name)})
        if (windowsDeviceName(file))
            throw Error(kUsage, "output prefix: '" + file + "' names a device on Windows");
    std::error_code ec;
    std::string whole = std::filesystem::absolute(prefix, ec).string();
    // The absolute path ends in the bare name, so that length is swapped for the longest one: 40
    // characters with a name of 4 and a longest of 17 give 53.
    std::size_t longestPath = whole.size() - name.size() + longest;
    if (!ec && longestPath > kWindowsPath)
        throw Error(kUsage, "output prefix is too long: its paths would have " + std::to_string(longestPath) +
                                " characters, and Windows takes at most " + std::to_string(kWindowsPath));
}

}  // namespace

void checkPrefix(const std::string& prefix, long long count) {
    const std::string name = prefix.substr(nameStart(prefix));
    // Frames count from 0, so the last of 10 is number 9. It has the most digits and so the
    // longest name.
    const std::string lastFrame = frameName(name, count > 0 ? count - 1 : 0);
    std::size_t longest = std::max({lastFrame.size(), manifestPath(name).size(), lockPath(name).size()});
    if (longest > kFileName)
        throw Error(kUsage, "output prefix is too long: its file names would have " + std::to_string(longest) +
                                " characters, and a file name has at most " + std::to_string(kFileName));
    const std::string folder = prefixFolder(prefix);
    // Depends on the folder alone, since the frame in hand has a fixed short name.
    std::size_t held = privateFrameLength(folder);
    if (held > kLibraryName)
        throw Error(kUsage, "output folder path is too long: the library takes file names of at most " +
                                std::to_string(kLibraryName) + " characters, and the frame in hand would have " +
                                std::to_string(held));
    if (files::windowsPaths()) checkWindowsNames(prefix, name, lastFrame, longest);
}

}  // namespace zorvcap
