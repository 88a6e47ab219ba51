// zorvcap: capture frames from a test board, look at them, reach single
// sensor registers and check settings files. Every failure ends as one line
// on stderr and an exit status of errors.h.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "ZorvDLL.h"
#include "board.h"
#include "capture.h"
#include "errors.h"
#include "manifest.h"
#include "numbers.h"
#include "preview.h"
#include "progress.h"
#include "settings_report.h"
#include "simhooks.h"

namespace zorvcap {
namespace {

const char* const kExitHelp =
    "Exit status: 0 done, 1 settings errors (check) or settings unusable, 2 bad arguments,\n"
    "3 file missing or unreadable, 4 no such board, 5 capture failed, 6 board refused a call,\n"
    "70 internal error.";

// Options shared by the commands that talk to a board.
struct BoardOptions {
    std::string board = "0";
    std::string settings;
    bool trace = false;
};

void addBoardOption(CLI::App* cmd, BoardOptions& o) {
    cmd->add_option("-b,--board", o.board, "board name, or its position in 'zorvcap list'")
        ->default_str("0");
}

void addTraceOption(CLI::App* cmd, BoardOptions& o) {
    cmd->add_flag("--trace", o.trace, "print the board library calls (simulated board only)");
}

// Trace lines are printed as they appear; without --trace the simulated
// board keeps none, so long captures do not pile them up.
struct Tracing {
    SimHooks hooks = findSimHooks();
    TracePrinter printer{hooks};
    bool on = false;

    explicit Tracing(bool wanted) : on(wanted) {
        if (hooks.traces()) hooks.setTracing(wanted ? 1 : 0);
        if (wanted && !hooks.traces())
            std::fprintf(stderr, "zorvcap: note: this board library keeps no call trace\n");
    }
    void flush() {
        if (on) printer.flush();
    }
};

int findKey(const std::vector<KeyValue>& keys, const char* name) {
    for (const auto& k : keys)
        if (k.name == name) return static_cast<int>(k.value);
    return 0;
}

// ---- list ------------------------------------------------------------------
int runList() {
    auto boards = listBoards();
    for (std::size_t i = 0; i < boards.size(); ++i) std::printf("%zu  %s\n", i, boards[i].c_str());
    return kOk;
}

// ---- capture ---------------------------------------------------------------
struct CaptureOptions {
    BoardOptions board;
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
    if (req.format.width <= 0 || req.format.height <= 0)
        throw Error(kSettings, "settings file " + o.board.settings + " gives no frame size (width " +
                                   std::to_string(req.format.width) + ", height " +
                                   std::to_string(req.format.height) + "); see zorvcap check");

    std::filesystem::path folder = std::filesystem::path(req.prefix).parent_path();
    std::error_code ec;
    if (!folder.empty() && !std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) throw Error(kFile, "cannot create output folder " + folder.string() + ": " + ec.message());
    }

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
    writeManifest(manifest, info, result);

    std::string failed = result.failedAttempts < 0 ? "unknown" : std::to_string(result.failedAttempts);
    std::printf("%lld of %lld frames stored, %lld files written, %s failed attempts, %.2f s\n",
                result.stored(), req.count, result.filesWritten() + 1, failed.c_str(), result.seconds);
    std::printf("frames in %s, manifest %s\n",
                folder.empty() ? "." : folder.string().c_str(), manifest.c_str());
    std::fflush(stdout);

    if (result.frameNeverCame) {
        long long n = static_cast<long long>(result.frames.size());
        std::string tries = result.neverCameAttempts < 0 ? "" : " after " + std::to_string(result.neverCameAttempts) + " attempts";
        std::string why = tracing.hooks.whyNoFrame(board.position());
        throw Error(kCapture, "capture failed: frame " + std::to_string(n) + " never came" + tries +
                                  (why.empty() ? " (is the sensor streaming? see zorvcap check and --trace)"
                                               : ": " + why));
    }
    if (result.stored() != static_cast<long long>(result.frames.size()))
        throw Error(kCapture, "capture failed: " +
                                  std::to_string(static_cast<long long>(result.frames.size()) - result.stored()) +
                                  " frame file(s) could not be written under " + req.prefix);
    return kOk;
}

// ---- reg -------------------------------------------------------------------
struct RegOptions {
    BoardOptions board;
    std::string chip, address, value, mode;
    bool readBack = false;
    bool yes = false;
};

struct RegTarget {
    int chip, address, mode;
};

RegTarget parseTarget(const RegOptions& o) {
    RegTarget t;
    t.chip = static_cast<int>(parseNumber(o.chip, "chip address", 0, 0x3ff));
    t.address = static_cast<int>(parseNumber(o.address, "register address", 0, 0x7fffffff));
    if (o.mode.empty()) {
        t.mode = 3;
        if (!o.board.settings.empty()) {
            requireReadable(o.board.settings, "settings file");
            t.mode = findKey(readSensorKeys(o.board.settings), "mode");
        }
    } else {
        t.mode = static_cast<int>(parseNumber(o.mode, "mode", 0, 0x7fffffff));
    }
    return t;
}

void openForRegisters(Board& board, const BoardOptions& o) {
    if (!o.settings.empty()) board.startCamera();
}

int readRegister(const RegTarget& t, int& value) {
    value = 0;
    return CV_ReadSensorReg(t.chip, t.address, &value, t.mode, Board::kIndex);
}

std::string where(const RegTarget& t) {
    return "register " + hex(static_cast<std::uint32_t>(t.address), 4) + " of chip " +
           hex(static_cast<std::uint32_t>(t.chip));
}

int runRegRead(const RegOptions& o) {
    RegTarget t = parseTarget(o);
    Tracing tracing(o.board.trace);
    Board board(o.board.settings, o.board.board);
    openForRegisters(board, o.board);
    int value = 0;
    int rc = readRegister(t, value);
    tracing.flush();
    if (rc != 0)
        throw Error(kBoardCall, "reading " + where(t) + " failed: the board library answered " + std::to_string(rc));
    std::printf("%s\n", hex(static_cast<std::uint32_t>(value)).c_str());
    return kOk;
}

int runRegWrite(const RegOptions& o) {
    RegTarget t = parseTarget(o);
    int value = static_cast<int>(static_cast<std::uint32_t>(parseNumber(o.value, "value", -0x80000000LL, 0xffffffffLL)));
    Tracing tracing(o.board.trace);
    Board board(o.board.settings, o.board.board);
    openForRegisters(board, o.board);
    int rc = CV_WriteSensorReg(t.chip, t.address, value, t.mode, Board::kIndex);
    tracing.flush();
    if (rc != 0)
        throw Error(kBoardCall, "writing " + where(t) + " failed: the board library answered " + std::to_string(rc));
    if (!o.readBack) return kOk;
    int back = 0;
    rc = readRegister(t, back);
    tracing.flush();
    if (rc != 0)
        throw Error(kBoardCall, "reading back " + where(t) + " failed: the board library answered " + std::to_string(rc));
    if (back != value)
        throw Error(kBoardCall, "data mismatch at " + where(t) + ": wrote " + hex(static_cast<std::uint32_t>(value)) +
                                    ", read back " + hex(static_cast<std::uint32_t>(back)));
    std::printf("Value %s written, readback matched\n", hex(static_cast<std::uint32_t>(value)).c_str());
    return kOk;
}

// ---- current ---------------------------------------------------------------
int runCurrent(const BoardOptions& o) {
    Tracing tracing(o.trace);
    Board board(o.settings, o.board);
    if (!o.settings.empty()) board.startCamera();
    // The five rails: current in uA, voltage in mV, and the sum, as the
    // simulated board fills them; a real board library may differ.
    int currents[5] = {};
    int voltages[5] = {};
    int total = 0;
    int rc = CV_GetCurrent(currents, voltages, &total, 5, Board::kIndex);
    tracing.flush();
    if (rc != 0) throw Error(kBoardCall, "current readout failed: the board library answered " + std::to_string(rc));
    for (int i = 0; i < 5; ++i) std::printf("rail %d  %5d mV  %8d uA\n", i, voltages[i], currents[i]);
    std::printf("total            %8d uA\n", total);
    return kOk;
}

// ---- info and check --------------------------------------------------------
int runInfo(const std::string& path) {
    requireReadable(path, "settings file");
    SettingsReport r = examineSettings(path);
    std::printf("settings %s\n[Sensor]\n", path.c_str());
    for (const auto& k : r.keys)
        std::printf("  %-10s %-8lld%s\n", k.name.c_str(), k.value, k.fromFile ? "" : "(default)");
    std::printf("register lists\n");
    for (const auto& l : r.lists) {
        std::string where = l.headerLine ? "header at line " + std::to_string(l.headerLine) : "no header";
        std::printf("  %-20s %4u of %4u entries  (%s)\n", l.header, l.count, l.capacity, where.c_str());
    }
    if (r.errors() || r.warnings())
        std::printf("%d error(s), %d warning(s): see zorvcap check %s\n", r.errors(), r.warnings(), path.c_str());
    return kOk;
}

int runCheck(const std::string& path) {
    requireReadable(path, "settings file");
    SettingsReport r = examineSettings(path);
    for (const auto& f : r.findings) {
        const char* sev = f.severity == Severity::Error ? "error" : "warning";
        if (f.line > 0)
            std::printf("%s:%d: %s: %s\n", path.c_str(), f.line, sev, f.message.c_str());
        else
            std::printf("%s: %s: %s\n", path.c_str(), sev, f.message.c_str());
    }
    std::printf("%s: %d error(s), %d warning(s)\n", path.c_str(), r.errors(), r.warnings());
    return r.errors() ? kSettings : kOk;
}

// ---- preview ---------------------------------------------------------------
struct PreviewOptions {
    std::string raw, output, width, height, bits = "10", bayer = "RGGB", manifest;
    bool grey = false;
};

int runPreview(const PreviewOptions& o) {
    requireReadable(o.raw, "raw file");
    RawFormat f;
    std::string bayer = o.bayer;
    if (!o.manifest.empty()) {
        requireReadable(o.manifest, "manifest");
        nlohmann::json m;
        try {
            std::ifstream in(o.manifest, std::ios::binary);
            m = nlohmann::json::parse(in);
            f.width = m.at("width").get<int>();
            f.height = m.at("height").get<int>();
            f.bits = m.at("bits_per_pixel").get<int>();
            bayer = m.at("bayer").get<std::string>();
        } catch (const nlohmann::json::exception& e) {
            throw Error(kFile, "manifest " + o.manifest + " is not a zorvcap manifest: " + e.what());
        }
    }
    if (!o.width.empty()) f.width = static_cast<int>(parseNumber(o.width, "--width", 1, 65535));
    if (!o.height.empty()) f.height = static_cast<int>(parseNumber(o.height, "--height", 1, 65535));
    if (o.manifest.empty() || o.bits != "10") f.bits = static_cast<int>(parseNumber(o.bits, "--bits", 1, 16));
    if (f.width <= 0 || f.height <= 0)
        throw Error(kUsage, "preview needs --width and --height (or --manifest)");
    auto b = parseBayer(o.grey ? "grey" : bayer);
    if (!b) throw Error(kUsage, "--bayer: '" + bayer + "' is none of RGGB, GRBG, GBRG, BGGR, grey");
    f.bayer = *b;
    std::string out = o.output;
    if (out.empty()) {
        std::filesystem::path p(o.raw);
        out = p.replace_extension(".png").string();
    }
    previewFile(o.raw, f, out);
    std::printf("%s\n", out.c_str());
    return kOk;
}

int run(int argc, char** argv) {
    CLI::App app{"zorvcap: capture frames from a camera-module test board, look at them, "
                 "reach sensor registers and check settings files."};
    app.footer(kExitHelp);
    app.require_subcommand(1);
    // Paths such as /data/x.ini are arguments, not Windows-style options.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", "zorvcap 0.1.0");

    int status = kOk;

    auto* list = app.add_subcommand("list", "list the boards found");
    list->callback([&] { status = runList(); });

    CaptureOptions cap;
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
    capture->callback([&] { status = runCapture(cap); });

    auto* reg = app.add_subcommand("reg", "read or write one sensor register");
    reg->require_subcommand(1);
    RegOptions rd, wr;
    auto* regRead = reg->add_subcommand("read", "print one register in hexadecimal, as i2cget does");
    auto* regWrite = reg->add_subcommand("write", "write one register, as i2cset does");
    for (auto [cmd, o] : {std::pair{regRead, &rd}, std::pair{regWrite, &wr}}) {
        addBoardOption(cmd, o->board);
        cmd->add_option("-s,--settings", o->board.settings,
                        "settings file: power the sensor and start it first (needed on a real board)");
        cmd->add_flag("-y", o->yes, "accepted for i2c-tools habits; zorvcap never asks");
        addTraceOption(cmd, o->board);
        cmd->add_option("CHIP-ADDRESS", o->chip, "sensor slave address, e.g. 0x6a or 106")->required();
        cmd->add_option("DATA-ADDRESS", o->address, "register address, e.g. 0x0100")->required();
        if (cmd == regWrite) {
            cmd->add_option("VALUE", o->value, "value to write")->required();
            cmd->add_flag("-r", o->readBack, "read the register back and compare");
        }
        cmd->add_option("MODE", o->mode, "register access mode (default: the settings' mode, else 3)");
        cmd->footer(kExitHelp);
    }
    regRead->callback([&] { status = runRegRead(rd); });
    regWrite->callback([&] { status = runRegWrite(wr); });

    BoardOptions cur;
    auto* current = app.add_subcommand("current", "print the board's current readout");
    addBoardOption(current, cur);
    current->add_option("-s,--settings", cur.settings, "settings file: power the sensor and start it first");
    addTraceOption(current, cur);
    current->footer(kExitHelp);
    current->callback([&] { status = runCurrent(cur); });

    std::string infoPath, checkPath;
    auto* info = app.add_subcommand("info", "show the settings as the library will use them");
    info->add_option("SETTINGS", infoPath, "settings file")->required();
    info->callback([&] { status = runInfo(infoPath); });
    auto* check = app.add_subcommand("check", "report everything the library would do silently with a settings file");
    check->add_option("SETTINGS", checkPath, "settings file")->required();
    check->footer("Exit status: 0 no errors (warnings allowed), 1 errors found, 3 file missing or unreadable.");
    check->callback([&] { status = runCheck(checkPath); });

    PreviewOptions pv;
    auto* preview = app.add_subcommand("preview", "turn a raw frame into a PNG");
    preview->add_option("RAW", pv.raw, "raw frame file")->required();
    preview->add_option("-o,--output", pv.output, "PNG file (default: RAW with .png)");
    preview->add_option("--width", pv.width, "frame width in pixels");
    preview->add_option("--height", pv.height, "frame height in pixels");
    preview->add_option("--bits", pv.bits, "bits per sample")->default_str(pv.bits);
    preview->add_option("--bayer", pv.bayer, "Bayer order: RGGB, GRBG, GBRG, BGGR or grey")->default_str(pv.bayer);
    preview->add_flag("--grey", pv.grey, "no demosaic: samples as grey levels");
    preview->add_option("--manifest", pv.manifest, "take width, height, bits and Bayer order from a capture manifest");
    preview->footer(kExitHelp);
    preview->callback([&] { status = runPreview(pv); });

    // CLI11 would only say that a command is missing.
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const auto* sub : app.get_subcommands({})) known = known || sub->check_name(argv[1]);
        if (!known) throw Error(kUsage, std::string("unknown command '") + argv[1] + "' (see --help)");
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        throw Error(kUsage, std::string(e.what()) + " (see --help)");
    }
    return status;
}

}  // namespace
}  // namespace zorvcap

int main(int argc, char** argv) {
    try {
        return zorvcap::run(argc, argv);
    } catch (const zorvcap::Error& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zorvcap: error: %s\n", e.what());
        return e.status();
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "zorvcap: internal error: %s\n", e.what());
        return zorvcap::kInternal;
    } catch (...) {
        std::fprintf(stderr, "zorvcap: internal error\n");
        return zorvcap::kInternal;
    }
}
