#include "series/series_output.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <system_error>

#include "base/errors.h"
#include "capture/frame_name.h"
#include "os/files.h"
#include "series/capture.h"

namespace zorvcap {

namespace {

constexpr std::size_t kLibraryName = zorv::capture::kFrameNameSize - 1;  // less its zero
constexpr std::size_t kFileName = 255;     // one name, on every file system the tool meets
constexpr std::size_t kWindowsPath = 259;  // MAX_PATH, less its zero
const char* const kLockSuffix = "capture.lock";
const char* const kManifestSuffix = "manifest.json";
// Kept back for the manifest: a series that fills the disk still gets one.
constexpr std::size_t kReserveBytes = 1 << 20;

std::size_t nameStart(const std::string& prefix) {
    std::size_t i = prefix.size();
    while (i > 0 && !files::isSeparator(prefix[i - 1])) --i;
    return i;
}

const char* const kInHandPrefix = "f";

// "folder/.zorvcap-XXXXXX/f000000.raw" is as long as this.
std::size_t privateFrameLength(const std::string& folder) {
    return (folder.empty() ? 0 : folder.size() + 1) + std::strlen(".zorvcap-XXXXXXXXXXXX") + 1 +
           frameName(kInHandPrefix, 0).size();
}

}  // namespace

std::string prefixFolder(const std::string& prefix) {
    std::size_t start = nameStart(prefix);
    if (start == 0) return "";
    std::string folder = prefix.substr(0, start);
    // Keep a root ("/") as it is; drop the separator otherwise.
    if (folder.size() > 1 && files::isSeparator(folder.back())) folder.pop_back();
    return folder;
}

std::string resolvePrefix(const std::string& output) {
    if (output.empty()) throw Error(kUsage, "--output: an empty prefix names no file");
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
    for (const std::string& file : {lastFrame, name + kManifestSuffix, name + kLockSuffix})
        if (windowsDeviceName(file))
            throw Error(kUsage, "output prefix: '" + file + "' names a device on Windows");
    std::error_code ec;
    std::string whole = std::filesystem::absolute(prefix, ec).string();
    std::size_t longestPath = whole.size() - name.size() + longest;
    if (!ec && longestPath > kWindowsPath)
        throw Error(kUsage, "output prefix is too long: its paths would have " + std::to_string(longestPath) +
                                " characters, and Windows takes at most " + std::to_string(kWindowsPath));
}

}  // namespace

void checkPrefix(const std::string& prefix, long long count) {
    const std::string name = prefix.substr(nameStart(prefix));
    const std::string lastFrame = frameName(name, count > 0 ? count - 1 : 0);
    std::size_t longest = std::max({lastFrame.size(), name.size() + std::strlen(kManifestSuffix),
                                    name.size() + std::strlen(kLockSuffix)});
    if (longest > kFileName)
        throw Error(kUsage, "output prefix is too long: its file names would have " + std::to_string(longest) +
                                " characters, and a file name has at most " + std::to_string(kFileName));
    const std::string folder = prefixFolder(prefix);
    std::size_t held = privateFrameLength(folder);
    if (held > kLibraryName)
        throw Error(kUsage, "output folder path is too long: the library takes file names of at most " +
                                std::to_string(kLibraryName) + " characters, and the frame in hand would have " +
                                std::to_string(held));
    if (files::windowsPaths()) checkWindowsNames(prefix, name, lastFrame, longest);
}

SeriesOutput::SeriesOutput(const std::string& prefix, std::uint64_t frameBytes) : prefix_(prefix) {
    try {
        open(frameBytes);
    } catch (...) {
        release();
        throw;
    }
}

void SeriesOutput::open(std::uint64_t frameBytes) {
    namespace fs = std::filesystem;
    const std::string& prefix = prefix_;
    const std::string folder = prefixFolder(prefix);
    const std::string here = folder.empty() ? "." : folder;
    std::error_code ec;
    auto status = fs::status(here, ec);
    if (fs::exists(status) && !fs::is_directory(status))
        throw Error(kFile, "output folder " + folder + " is not a folder");
    if (!fs::exists(status)) {
        // Made one level at a time, so exactly the made ones are removed again.
        std::vector<fs::path> missing;
        for (fs::path p = folder; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
            missing.push_back(p);
            if (p == p.parent_path()) break;
        }
        for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
            if (!fs::create_directory(*it, ec) && ec)
                throw Error(kFile, "cannot create output folder " + folder + ": " + ec.message());
            created_.push_back(it->string());
        }
    }

    lockPath_ = prefix + kLockSuffix;
    lock_.acquire(lockPath_, prefix, here);
    private_ = makePrivateFolder(folder, here);
    // Proves the folder takes a frame, and keeps room for the manifest.
    std::string why = whyNoRoom(std::max<std::uint64_t>(frameBytes, kReserveBytes));
    if (!why.empty()) throw Error(kFile, "cannot write into output folder " + here + ": " + why);
    std::FILE* reserve = std::fopen(privatePath("reserve").c_str(), "wb");
    std::vector<char> zeros(kReserveBytes);
    reserve_ = reserve && std::fwrite(zeros.data(), 1, zeros.size(), reserve) == zeros.size();
    if (reserve) reserve_ = std::fclose(reserve) == 0 && reserve_;
}

void SeriesOutput::releaseReserve() {
    if (reserve_) files::remove(privatePath("reserve"));
    reserve_ = false;
}

namespace {

// The errno of a failed stdio write of `left` more bytes into `folder`.
// Windows' C runtime may report a short write to a full disk as EINVAL, with
// no system error kept: there the folder's free space tells.
int writeError(const std::string& folder, std::uint64_t left) {
    const int error = errno ? errno : EIO;
    if (error == EINVAL && files::knownShortOfRoom(folder, left)) return ENOSPC;
    return error;
}

}  // namespace

std::string SeriesOutput::whyNoRoom(std::uint64_t bytes) const {
    const std::string probe = privatePath("probe");
    std::FILE* file = std::fopen(probe.c_str(), "wb");
    if (!file) return files::errnoText(errno);
    std::vector<char> zeros(64 * 1024);
    int error = 0;
    for (std::uint64_t left = bytes; left > 0 && error == 0;) {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        errno = 0;
        if (std::fwrite(zeros.data(), 1, n, file) != n) error = writeError(private_, left);
        left -= n;
    }
    errno = 0;
    if (std::fflush(file) != 0 && error == 0) error = writeError(private_, zeros.size());
    std::fclose(file);
    files::remove(probe);
    return error ? files::errnoText(error) : "";
}

std::string SeriesOutput::tempPrefix() const { return privatePath(kInHandPrefix); }

std::string SeriesOutput::frameInHand() const { return frameName(tempPrefix(), 0); }

std::string SeriesOutput::privatePath(const std::string& name) const {
    return files::inFolder(private_, name);
}

SeriesOutput::~SeriesOutput() { release(); }

void SeriesOutput::release() {
    std::error_code ec;
    if (!private_.empty()) std::filesystem::remove_all(private_, ec);
    private_.clear();
    lock_.release();
    if (!keep_)
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) std::filesystem::remove(*it, ec);
    created_.clear();
}

}  // namespace zorvcap
