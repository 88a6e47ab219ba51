/*
 * Runs the capture subcommand, from its options to its exit status. The options are first turned
 * into a checked request; then the output prefix is claimed, the board opened, the camera started
 * and the run's registers written. The series then runs with a callback that shows progress and
 * warns about sample depth. The board is closed before the result is reported. Failures leave as
 * Error exceptions, while a stop by the user is a note with its own status.
 */
#include "cli/commands.h"

#include <optional>

#include "base/errors.h"
#include "base/text.h"
#include "base/numbers.h"
#include "board/bench.h"
#include "board/run_settings.h"
#include "capture/grab.h"
#include "cli/capture_report.h"
#include "cli/progress.h"
#include "formats/dng.h"
#include "os/files.h"
#include "os/stop_signals.h"
#include "series/capture.h"
#include "series/manifest.h"
#include "series/run_setup.h"
#include "series/series_output.h"

namespace zorvcap {
namespace {

// Numbers stay text until requestFrom parses them, so that an error can name the option and its
// range. The defaults set here are also what the help shows for most options.
struct CaptureOptions {
    BoardOptions board;
    std::string count = "1";
    bool untilStopped = false;
    std::string output = "frames/img_";
    bool png = false;
    bool dng = false;
    std::string blackLevel = std::to_string(kSimulatedBlackLevel);
    std::string bayer = "RGGB";
    std::string bits = "10";
    std::string counter = "stamp";
    std::vector<std::string> set;
    std::string exposure, gain;
};

// The registers this run sets, in the order they are written: --exposure,
// --gain, then every --set as given.
// Exposure and gain go through the bench's lists, at the settings' mode.
std::vector<RegisterSetting> runRegisters(const CaptureOptions& o, const BenchSettings& bench) {
    std::vector<RegisterSetting> writes;
    // Exposure and gain share this upper bound, 2147483647.
    const long long most = 0x7fffffff;
    // Empty means the option was not given, and then nothing is written for it. An explicit 0 is a
    // value and is written.
    if (!o.exposure.empty()) {
        auto w = throughList(bench.exposure.addresses(), parseNumber(o.exposure, "--exposure", 0, most), bench.mode,
                             "--exposure " + o.exposure, "[Exposure_ParaList]");
        writes.insert(writes.end(), w.begin(), w.end());
    }
    if (!o.gain.empty()) {
        auto w = throughList(bench.gain.addresses(), parseNumber(o.gain, "--gain", 0, most), bench.mode,
                             "--gain " + o.gain, "[Gain_ParaList]");
        writes.insert(writes.end(), w.begin(), w.end());
    }
    // These come last, so a --set that names a register already used for exposure or gain is
    // written after it and has the final word.
    for (const auto& s : o.set) writes.push_back(parseRegisterSetting(s, bench.mode));
    return writes;
}

// The request as the options and the settings file give it, checked before
// anything is written or the board is touched.
CaptureRequest requestFrom(const CaptureOptions& o, DngInfo& dng, BenchSettings& bench) {
    requireReadable(o.board.settings, "settings file");
    CaptureRequest req;
    req.prefix = resolvePrefix(o.output);
    req.count = parseNumber(o.count, "--count", 0, 100000000);
    // A count of 0 and --until-stopped mean the same thing from here on. Later code must test
    // untilStopped, since count may still hold the default 1 when only the flag was given.
    req.untilStopped = o.untilStopped || req.count == 0;
    if (o.png) req.derived.push_back(pngPreview());
    readFormatOptions(req.format, o.bits, o.bayer);
    // Needs format.bits, so the format options are read before it. With 10 bits the limit is 1024
    // - 2 = 1022, which keeps the black level below the largest sample, 1023.
    req.info.blackLevel = static_cast<int>(parseNumber(o.blackLevel, "--black-level", 0, (1LL << req.format.bits) - 2));
    dng.blackLevel = req.info.blackLevel;
    req.counter = counterOption(o.counter);
    // An open-ended run has no count to check the prefix against, so it uses the largest one
    // --count accepts.
    checkPrefix(req.prefix, req.untilStopped ? 100000000 : req.count);

    const SensorSetup sensor = readSensorSetup(o.board.settings);
    // The size is stored before it is checked because both error messages quote it, and the
    // counter and DNG checks further down need it too.
    req.format.width = sensor.width;
    req.format.height = sensor.height;
    if (!sensor.hasSize())
        throw Error(kSettings, "settings file " + o.board.settings + " gives no frame size (width " +
                                   std::to_string(req.format.width) + ", height " +
                                   std::to_string(req.format.height) + "); see zorvcap check");
    // The library takes no larger frame: every grab would fail at once.
    if (!sensor.sizeFits())
        throw Error(kSettings, "settings file " + o.board.settings + " gives a frame of " +
                                   std::to_string(req.format.width) + " x " + std::to_string(req.format.height) + ", " +
                                   std::to_string(req.format.frameBytes()) + " bytes, more than SaveImage accepts (" +
                                   std::to_string(zorv::capture::kMostFrameBytes) + "); see zorvcap check");
    checkCounterFits(req.counter, req.format);
    if (o.dng) checkDngFormat(req.format, dng);
    bench = readBenchSettings(o.board.settings);
    // Uses the mode and the register lists, so the bench settings must have been read by now.
    req.info.registers = runRegisters(o, bench);
    req.info.settings = o.board.settings;
    return req;
}

// A start the board refused in part leaves the sensor in no known state:
// stop here and name the call, instead of grabbing until the retry budget
// blames whatever the sensor then does. The board's trace is kept for the
// start alone when nobody asked for it.
void startCamera(BoardBench& board, Tracing& tracing, const std::string& settings) {
    // True only when the trace can be switched on and measured and is not on already. A trace the
    // user asked for is therefore never switched off here.
    const bool traceStart = tracing.hooks.traces() && tracing.hooks.traceSize && !tracing.on;
    if (traceStart) tracing.hooks.setTracing(1);
    // Marks where the trace stands before the start, so that the search for a failed call skips
    // lines from earlier calls.
    const std::size_t startLine = tracing.hooks.traceSize ? tracing.hooks.traceSize() : 0;
    const bool started = board.startCamera();
    if (traceStart) tracing.hooks.setTracing(0);
    if (started) return;
    const std::string failed = tracing.hooks.firstFailure(startLine);
    throw Error(kBoardCall, "the camera did not start: " + (failed.empty() ? "a board call of the start failed" : failed) +
                                "; zorvcap check " + settings + " --board names a register entry the sensor refuses");
}

// Writes in list order and stops at the first refusal. Registers before it keep their new values
// and those after it are not written; the message names the option the entry came from.
void writeRunRegisters(const std::vector<RegisterSetting>& registers, const BoardBench& bench) {
    for (const auto& r : registers) {
        int rc = bench.writeRegister(static_cast<unsigned>(r.address), static_cast<unsigned>(r.value));
        if (rc != 0)
            throw Error(kBoardCall, r.option + ": writing register " + hex(static_cast<std::uint32_t>(r.address), 4) +
                                        " = " + hex(static_cast<std::uint32_t>(r.value)) +
                                        " failed, the board library answered " + std::to_string(rc));
    }
}

// The summary, then the ending as an error or a note; the exit status.
int reportEnding(const CaptureRequest& req, const CaptureResult& result, const std::string& whyNoFrame) {
    std::printf("%s\n", summaryLine(req, result).c_str());
    if (result.derivedLeftOut)
        std::printf("%s (previews or DNG files) left out: %s\n",
                    plural(result.derivedLeftOut, "derived file", "derived files").c_str(),
                    result.ending == Ending::Stopped ? "the stop came before they were made"
                                                     : "the series ended before they were made");
    const std::string folder = prefixFolder(req.prefix);
    if (!result.manifest.empty())
        std::printf("frames in %s, manifest %s\n", folder.empty() ? "." : printable(folder).c_str(),
                    printable(result.manifest).c_str());
    // Standard output is flushed before anything goes to stderr, so the summary comes ahead of the
    // error or note when both reach the same terminal.
    std::fflush(stdout);

    // An empty name means no signal arrived; a stopped series was then ended by its closed output.
    const std::string stoppedBy = StopSignals::name();
    EndingReport report = endingReport(req, result, whyNoFrame, stoppedBy);
    // A failure is thrown, while a stop has error set to false and falls through to be printed as
    // a note and returned as the status.
    if (report.status != kOk && report.error) throw Error(static_cast<Exit>(report.status), report.message);
    if (!report.message.empty()) std::fprintf(stderr, "zorvcap: %s\n", printable(report.message).c_str());
    if (result.ending == Ending::Stopped && stoppedBy.empty()) outputFailureSaid();  // "stopped by a closed output"
    return report.status;
}

// The order of the locals matters. When an exception leaves this function they are destroyed in
// reverse, so the board closes while the trace, the output and the signal handling still exist.
int runCapture(const CaptureOptions& o) {
    // First, so that a signal from here on ends the run cleanly.
    StopSignals signals;
    DngInfo dng;
    BenchSettings settings;
    CaptureRequest req = requestFrom(o, dng, settings);

    // Before the camera starts: the folder takes files, no other capture
    // writes this prefix.
    SeriesOutput output(req.prefix, req.format.frameBytes());
    Tracing tracing(o.board.trace);
    // Held in an optional so that the board can be closed before the report instead of at the end
    // of the function.
    std::optional<BoardBench> open;
    open.emplace(settings, o.board.board);
    BoardBench& board = *open;
    req.info.board = board.name();
    // The camera model needs the board's name, so the DNG output can be added only once the board
    // is open. It follows the PNG preview in the list.
    if (o.dng) {
        dng.model = cameraModel(req.info.board, req.info.settings, req.format);
        req.derived.push_back(dngDerived(dng));
    }
    startCamera(board, tracing, o.board.settings);
    // The run's own values go in after the start, as the help for --set promises, and before the
    // first frame is grabbed.
    writeRunRegisters(req.info.registers, board);
    tracing.flush();

    // A total of 0 stands for a run with no known end.
    Progress progress(req.untilStopped ? 0 : req.count, stdout);
    // A closed output counts as one more stop request on top of the signals: one signal and a
    // closed output make 2. The lambda holds progress by reference, so progress must outlive the
    // series.
    req.stopRequests = [&] { return StopSignals::received() + (progress.outputClosed() ? 1 : 0); };
    bool depthSaid = false;
    CaptureResult result = captureSeries(req, output, tracing.hooks, [&](const FrameRecord& f, const CaptureResult& r) {
        tracing.flush();
        // Warns for the first such frame only, so a wrong --bits does not fill the screen on a
        // long run.
        if (f.samplesAboveBits && !depthSaid) {
            depthSaid = true;
            progress.makeRoom();
            std::fprintf(stderr, "%s\n", depthWarning(req, f).c_str());
            std::fflush(stderr);
        }
        progress.frame(f, r);
    });
    progress.done();
    // Asked while the board is still open, because it needs the board's position. After the reset
    // below, the reference board must not be used.
    const std::string whyNoFrame =
        result.ending == Ending::NeverCame ? tracing.hooks.whyNoFrame(board.position()) : "";
    open.reset();  // camera closed, rails off, before anything else is said
    tracing.flush();
    return reportEnding(req, result, whyNoFrame);
}

}  // namespace

void addCaptureCommand(CLI::App& app, int& status) {
    // The parser keeps references to these fields and fills them after this function has returned.
    // The callback holds a copy of the shared pointer, which keeps them alive until then.
    auto opts = std::make_shared<CaptureOptions>();
    CaptureOptions& cap = *opts;
    auto* capture = app.add_subcommand("capture", "capture frames into raw files, with a manifest");
    capture->add_option("SETTINGS", cap.board.settings, "settings file")->required();
    capture->add_option("-n,--count", cap.count, "frames to capture; 0 captures until stopped (Ctrl-C)")
        ->default_str("1");
    capture->add_flag("--until-stopped", cap.untilStopped, "capture until stopped (Ctrl-C, SIGTERM)");
    capture->add_option("-o,--output", cap.output,
                        "prefix of the file names: PREFIX000000.raw, ... and PREFIXmanifest.json; "
                        "a folder means FOLDER/frame_")
        ->default_str(cap.output);
    addBoardOption(capture, cap.board);
    capture->add_flag("--png", cap.png, "write a PNG preview beside each raw file");
    capture->add_flag("--dng", cap.dng, "write a DNG file beside each raw file, for raw developers");
    capture->add_option("--black-level", cap.blackLevel, "black level of the samples, for the manifest and DNG files")
        ->default_str(cap.blackLevel);
    capture->add_option("--bayer", cap.bayer, "Bayer order for the previews: " + bayerChoices(true, " or "))
        ->default_str(cap.bayer);
    capture->add_option("--bits", cap.bits, "bits per sample")->default_str(cap.bits);
    capture->add_option("--counter", cap.counter,
                        "where frames carry their counter: stamp (words 0 to 3, 8 bits each), "
                        "stamp@WORD (from that word), or none")
        ->default_str(cap.counter);
    capture->add_option("--set", cap.set, "REGISTER=VALUE written after the camera starts, for this run only "
                                          "(repeatable; the settings' slave and mode)");
    capture->add_option("--exposure", cap.exposure,
                        "exposure written through the registers of the settings' [Exposure_ParaList]");
    capture->add_option("--gain", cap.gain, "gain written through the registers of the settings' [Gain_ParaList]");
    addTraceOption(capture, cap.board);
    capture->footer(exitHelp({kOk, kSettings, kUsage, kFile, kNoBoard, kCapture, kBoardCall, kInternal, kStopped}) +
                    "\nStopped, the manifest lists the frames stored.");
    // Runs during parsing, so an Error from runCapture passes out through the parse call and
    // status stays unchanged. The caller's status variable must live at least that long.
    capture->callback([&status, opts] { status = runCapture(*opts); });
}

}  // namespace zorvcap
