/*
 * Registers the capture subcommand and runs it: the options are checked, the board is opened and
 * started, a series of frames is stored, and a manifest is written for it. Parsing the command
 * line fills a shared CaptureOptions, which the callback hands to runCapture. The checks of
 * options and settings come before the Board is made, so bad input ends the run without opening
 * one. An incomplete series is reported as an Error only after the manifest and the summary are
 * out, so the frames that were stored stay described.
 */
#include "commands/commands.h"

#include <filesystem>
#include <system_error>

#include "board.h"
#include "capture.h"
#include "errors.h"
#include "manifest.h"
#include "numbers.h"
#include "progress.h"

namespace zorvcap {
namespace {

struct CaptureOptions {
    BoardOptions board;
    // The numeric options stay text until runCapture, where parseNumber checks the range and gets
    // the option's name for its message.
    std::string count = "1";
    std::string output = "frames/img_";
    bool png = false;
    std::string bayer = "RGGB";
    std::string bits = "10";
};

int runCapture(const CaptureOptions& o) {
    requireReadable(o.board.settings, "settings file");
    CaptureRequest req;
    req.prefix = o.output;
    req.count = parseNumber(o.count, "--count", 0, 100000000);
    req.previews = o.png;
    req.format.bits = static_cast<int>(parseNumber(o.bits, "--bits", 1, 16));
    auto bayer = parseBayer(o.bayer);
    if (!bayer) throw Error(kUsage, "--bayer: '" + o.bayer + "' is none of RGGB, GRBG, GBRG, BGGR, grey");
    req.format.bayer = *bayer;
    checkPrefix(req.prefix, req.count);

    auto keys = readSensorKeys(o.board.settings);
    req.format.width = findKey(keys, "width");
    req.format.height = findKey(keys, "height");
    // Both sides must be positive: width 0 with height 1080 stops here, before a folder is created
    // or the board is opened.
    if (req.format.width <= 0 || req.format.height <= 0)
        throw Error(kSettings, "settings file " + o.board.settings + " gives no frame size (width " +
                                   std::to_string(req.format.width) + ", height " +
                                   std::to_string(req.format.height) + "); see zorvcap check");

    // The prefix "frames/img_" gives the folder "frames"; a bare "img_" gives an empty path, for
    // which nothing is created and the summary shows ".".
    std::filesystem::path folder = std::filesystem::path(req.prefix).parent_path();
    std::error_code ec;
    // An error from is_directory does not count by itself: create_directories sets ec anew, and
    // only its failure ends the run.
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) throw Error(kFile, "cannot create output folder " + folder.string() + ": " + ec.message());
    }

    // Declared before the Board, so it exists while the board is opened and is destroyed after it.
    Tracing tracing(o.board.trace);
    Board board(o.board.settings, o.board.board);
    board.startCamera();
    tracing.flush();

    Progress progress(req.count, stdout);
    CaptureResult result = captureSeries(req, tracing.hooks, [&](const FrameRecord& f, const CaptureResult& r) {
        tracing.flush();
        progress.frame(f, r);
    });
    progress.done();
    tracing.flush();

    SeriesInfo info{o.board.settings, board.name(), req.format};
    std::string manifest = manifestPath(req.prefix);
    // Comes before the failure checks below, so a series that broke off still gets its manifest.
    writeManifest(manifest, info, result);

    std::string failed = result.failedAttempts < 0 ? "unknown" : std::to_string(result.failedAttempts);
    // The + 1 counts the manifest just written: when filesWritten() gives 20, 21 is printed.
    std::printf("%lld of %lld frames stored, %lld files written, %s failed attempts, %.2f s\n",
                result.stored(), req.count, result.filesWritten() + 1, failed.c_str(), result.seconds);
    std::printf("frames in %s, manifest %s\n",
                folder.empty() ? "." : folder.string().c_str(), manifest.c_str());
    std::fflush(stdout);

    if (result.frameNeverCame) {
        // Frames are numbered from 0, so with 5 records the frame that never came is number 5.
        long long n = static_cast<long long>(result.frames.size());
        std::string tries = result.neverCameAttempts < 0 ? "" : " after " + std::to_string(result.neverCameAttempts) + " attempts";
        std::string why = tracing.hooks.whyNoFrame(board.position());
        throw Error(kCapture, "capture failed: frame " + std::to_string(n) + " never came" + tries +
                                  (why.empty() ? " (is the sensor streaming? see zorvcap check and --trace)"
                                               : ": " + why));
    }
    // Reached only when the series was not cut short: 10 records with 8 stored are reported as 2
    // files not written.
    if (result.stored() != static_cast<long long>(result.frames.size()))
        throw Error(kCapture, "capture failed: " +
                                  std::to_string(static_cast<long long>(result.frames.size()) - result.stored()) +
                                  " frame file(s) could not be written under " + req.prefix);
    return kOk;
}

}  // namespace

void addCaptureCommand(CLI::App& app, int& status) {
    // The options are bound by reference and filled at parse time, after this function has
    // returned. The callback's copy of the pointer keeps them alive until then; status is held by
    // reference and must outlive the parse too.
    auto opts = std::make_shared<CaptureOptions>();
    CaptureOptions& cap = *opts;
    auto* capture = app.add_subcommand("capture", "capture frames into raw files, with a manifest");
    capture->add_option("SETTINGS", cap.board.settings, "settings file")->required();
    capture->add_option("-n,--count", cap.count, "frames to capture")->default_str("1");
    capture->add_option("-o,--output", cap.output,
                        "prefix of the file names: PREFIX000000.raw, ... and PREFIXmanifest.json")
        ->default_str(cap.output);
    addBoardOption(capture, cap.board);
    capture->add_flag("--png", cap.png, "write a PNG preview beside each raw file");
    capture->add_option("--bayer", cap.bayer, "Bayer order for the previews: RGGB, GRBG, GBRG, BGGR or grey")
        ->default_str(cap.bayer);
    capture->add_option("--bits", cap.bits, "bits per sample")->default_str(cap.bits);
    addTraceOption(capture, cap.board);
    capture->footer(kExitHelp);
    capture->callback([&status, opts] { status = runCapture(*opts); });
}

}  // namespace zorvcap
