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
#include "os/files.h"
#include "series/output_names.h"

namespace zorvcap {

namespace {

// Kept back for the manifest: a series that fills the disk still gets one.
constexpr std::size_t kReserveBytes = 1 << 20;

}  // namespace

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

    lockPath_ = lockPath(prefix);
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
