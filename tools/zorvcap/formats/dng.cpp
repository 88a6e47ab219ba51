#include "formats/dng.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/errors.h"
#include "base/text.h"
#include "formats/tiff_ifd.h"
#include "os/files.h"
#include "os/staged_file.h"

namespace zorvcap {

namespace {

// Tags, in the order they appear in a directory.
enum Tag : std::uint16_t {
    kNewSubFileType = 254, kImageWidth = 256, kImageLength = 257, kBitsPerSample = 258,
    kCompression = 259, kPhotometric = 262, kMake = 271, kModel = 272, kStripOffsets = 273,
    kOrientation = 274, kSamplesPerPixel = 277, kRowsPerStrip = 278, kStripByteCounts = 279,
    kXResolution = 282, kYResolution = 283, kPlanarConfiguration = 284, kResolutionUnit = 296,
    kSoftware = 305, kDateTime = 306, kSubIfds = 330,
    kCfaRepeatPatternDim = 33421, kCfaPattern = 33422, kExifIfd = 34665,
    kExifVersion = 36864, kDateTimeOriginal = 36867, kOffsetTime = 36880, kOffsetTimeOriginal = 36881,
    kSubSecTime = 37520, kSubSecTimeOriginal = 37521,
    kDngVersion = 50706, kDngBackwardVersion = 50707, kUniqueCameraModel = 50708,
    kCfaPlaneColor = 50710, kCfaLayout = 50711, kBlackLevel = 50714, kWhiteLevel = 50717,
    kColorMatrix1 = 50721, kAsShotNeutral = 50728, kCalibrationIlluminant1 = 50778,
};

enum Photometric : std::uint16_t { kRgb = 2, kCfa = 32803 };
constexpr std::uint16_t kD65 = 21;
constexpr std::uint32_t kPreviewSide = 256;  // longest side of the preview, at most

// Colour (0 red, 1 green, 2 blue) at each place of the 2x2 cell, row by row.
std::array<std::uint8_t, 4> cellColours(Bayer bayer) {
    switch (bayer) {
        case Bayer::GRBG: return {1, 0, 2, 1};
        case Bayer::GBRG: return {1, 2, 0, 1};
        case Bayer::BGGR: return {2, 1, 1, 0};
        default: return {0, 1, 1, 2};
    }
}

// XYZ to linear sRGB under D65: the simulated sensor's channels are taken
// as sRGB primaries, so its colour bars develop as the colours they are.
const std::vector<std::pair<std::int32_t, std::int32_t>> kXyzToCamera = {
    {32405, 10000}, {-15371, 10000}, {-4985, 10000},
    {-9693, 10000}, {18760, 10000},  {416, 10000},
    {556, 10000},   {-2040, 10000},  {10572, 10000},
};

// Rows y, and y + 1 when `rows` is 2, of 16-bit words, one after the other;
// valid until the next call.
using RowSource = std::function<const std::uint8_t*(std::size_t y, std::size_t rows)>;

// The preview: one pixel per `step` x `step` block, from the 2x2 cell at the
// block's corner.
struct PreviewShape {
    std::uint32_t width = 1, height = 1, step = 1;
    bool colour = false;
    std::size_t bytes() const { return std::size_t{width} * height * 3; }
};

PreviewShape previewShape(const RawFormat& f) {
    const std::uint32_t w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
    PreviewShape p;
    p.colour = w >= 2 && h >= 2;
    p.step = (std::max(w, h) + kPreviewSide - 1) / kPreviewSide;
    if (p.colour) p.step = std::max<std::uint32_t>(2, p.step + (p.step & 1));
    // Blocks whose cell lies wholly inside the frame.
    const std::uint32_t cw = p.colour ? w - 1 : w, ch = p.colour ? h - 1 : h;
    p.width = (cw - 1) / p.step + 1;
    p.height = (ch - 1) / p.step + 1;
    return p;
}

// A sample's preview level: black level off, scaled to the white level,
// sRGB-encoded. Each level is worked out when a sample first needs it and
// kept, by sample value up to 12 bits, else by the 1025 steps of the scale:
// a preview meets few of them, and each costs a pow.
class Levels {
public:
    Levels(int bits, int black)
        : black_(static_cast<unsigned>(black)),
          // Multiply and shift instead of a division per sample.
          scale_((std::uint64_t{1024} << 32) / (((1u << bits) - 1) - black_)),
          byValue_(bits <= 12),
          known_(byValue_ ? std::size_t{1} << bits : 1025, kUnknown) {}
    std::uint8_t operator()(unsigned v) {
        std::int16_t& e = known_[byValue_ ? v : step(v)];
        if (e == kUnknown) e = encode(step(v));
        return static_cast<std::uint8_t>(e);
    }

private:
    static constexpr std::int16_t kUnknown = -1;
    std::size_t step(unsigned v) const {
        v = v > black_ ? v - black_ : 0;
        return std::min<std::uint64_t>(1024, (v * scale_) >> 32);
    }
    static std::int16_t encode(std::size_t step) {
        double v = static_cast<double>(step) / 1024.0;
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        return static_cast<std::int16_t>(std::lround(v * 255));
    }
    unsigned black_;
    std::uint64_t scale_;
    bool byValue_;
    std::vector<std::int16_t> known_;
};

// Draws the preview into `out` (shape.bytes() bytes). Reads only the rows it needs.
void drawPreview(const RowSource& rows, const RawFormat& f, int black, const PreviewShape& shape, std::uint8_t* out) {
    const std::size_t w = static_cast<std::uint32_t>(f.width);
    const unsigned white = (1u << f.bits) - 1;
    Levels level(f.bits, black);
    // Where red, the two greens and blue sit in the cell: word offsets from
    // its top-left sample.
    const auto colours = cellColours(f.bayer);
    std::size_t at[4] = {}, green = 1;
    for (std::size_t k = 0; k < 4; ++k) {
        std::size_t offset = (k >> 1) * w + (k & 1);
        at[colours[k] == 1 ? green++ : colours[k] == 0 ? 0 : 3] = offset;
    }
    const std::size_t red = at[0], green1 = at[1], green2 = at[2], blue = at[3];
    const std::size_t step = shape.step;
    for (std::uint32_t py = 0; py < shape.height; ++py) {
        const std::uint8_t* row = rows(std::size_t{py} * step, shape.colour ? 2 : 1);
        // Stray bits above the sample's are not part of it.
        auto word = [row, white](std::size_t i) {
            return (static_cast<unsigned>(row[2 * i]) | static_cast<unsigned>(row[2 * i + 1]) << 8) & white;
        };
        if (!shape.colour) {
            for (std::uint32_t px = 0; px < shape.width; ++px, out += 3)
                out[0] = out[1] = out[2] = level(word(std::size_t{px} * step));
            continue;
        }
        for (std::size_t cell = 0, px = 0; px < shape.width; ++px, cell += step, out += 3) {
            out[0] = level(word(cell + red));
            out[1] = level((word(cell + green1) + word(cell + green2)) >> 1);
            out[2] = level(word(cell + blue));
        }
    }
}

// "2026:12:23 20:57:49" and "123" from "2026-12-23T20:57:49.123Z"; false
// when the text is not of that form.
bool exifTime(const std::string& iso, std::string& dateTime, std::string& subSeconds) {
    static const char form[] = "dddd-dd-ddTdd:dd:dd";
    if (iso.size() < sizeof form - 1) return false;
    for (std::size_t i = 0; i + 1 < sizeof form; ++i) {
        bool digit = iso[i] >= '0' && iso[i] <= '9';
        if (form[i] == 'd' ? !digit : iso[i] != form[i]) return false;
    }
    dateTime = iso.substr(0, 19);
    dateTime[4] = dateTime[7] = ':';
    dateTime[10] = ' ';
    subSeconds.clear();
    for (std::size_t i = 20; iso.size() > 19 && iso[19] == '.' && i < iso.size() && iso[i] != 'Z'; ++i)
        subSeconds += iso[i];
    return true;
}

// The time tags of IFD0 and of the Exif directory.
void addTimes(TiffIfd& main, TiffIfd& exif, const std::string& iso) {
    std::string dateTime, subSeconds;
    if (!exifTime(iso, dateTime, subSeconds)) return;
    main.ascii(kDateTime, dateTime);
    exif.ascii(kDateTimeOriginal, dateTime);
    exif.ascii(kOffsetTime, "+00:00");
    exif.ascii(kOffsetTimeOriginal, "+00:00");
    if (!subSeconds.empty()) {
        exif.ascii(kSubSecTime, subSeconds);
        exif.ascii(kSubSecTimeOriginal, subSeconds);
    }
}

void addStrip(TiffIfd& ifd, std::uint32_t width, std::uint32_t height, std::uint32_t offset, std::uint32_t bytes) {
    ifd.longs(kImageWidth, {width});
    ifd.longs(kImageLength, {height});
    ifd.shorts(kCompression, {1});
    ifd.longs(kStripOffsets, {offset});
    ifd.longs(kRowsPerStrip, {height});
    ifd.longs(kStripByteCounts, {bytes});
    ifd.shorts(kPlanarConfiguration, {1});
}

}  // namespace

void checkDngFormat(const RawFormat& f, const DngInfo& info) {
    // Raw developers read colour filter arrays; a grey frame names none.
    if (f.bayer == Bayer::Grey)
        throw Error(kUsage, "--bayer: a DNG file needs the Bayer order (" + bayerChoices(false, " or ") + "), not grey");
    if (f.bits < 8 || f.bits > 16)
        throw Error(kUsage, "--bits: a DNG file holds 8 to 16 bits per sample, not " + std::to_string(f.bits));
    const long long white = (1LL << f.bits) - 1;
    if (info.blackLevel < 0 || info.blackLevel >= white)
        throw Error(kUsage, "black level " + std::to_string(info.blackLevel) + " is not below the white level " +
                                std::to_string(white) + " of " + std::to_string(f.bits) + "-bit samples");
    // Offsets in the file are 32-bit; the head is far below 1 MiB.
    const std::uint64_t samples = std::uint64_t{static_cast<std::uint32_t>(f.width)} *
                                  static_cast<std::uint32_t>(f.height) * 2;
    if (f.width <= 0 || f.height <= 0 || samples + (1u << 20) > 0xffffffffULL)
        throw Error(kUsage, "a " + std::to_string(f.width) + "x" + std::to_string(f.height) +
                                " frame does not fit a DNG file (4 GiB at most)");
}

namespace {

// The first IFD: the preview as the picture, and who made the file.
TiffIfd previewIfd(const DngInfo& info) {
    const std::string camera = info.make + " " + info.model;
    TiffIfd main;
    main.longs(kNewSubFileType, {1});
    main.shorts(kBitsPerSample, {8, 8, 8});
    main.shorts(kPhotometric, {kRgb});
    main.ascii(kMake, info.make);
    main.ascii(kModel, info.model);
    main.shorts(kOrientation, {1});
    main.shorts(kSamplesPerPixel, {3});
    main.rationals(kXResolution, {{72, 1}});
    main.rationals(kYResolution, {{72, 1}});
    main.shorts(kResolutionUnit, {2});
    main.ascii(kSoftware, "zorvcap");
    main.bytes(kDngVersion, {1, 4, 0, 0});
    main.bytes(kDngBackwardVersion, {1, 1, 0, 0});
    main.ascii(kUniqueCameraModel, camera);
    main.srationals(kColorMatrix1, kXyzToCamera);
    main.rationals(kAsShotNeutral, {{1, 1}, {1, 1}, {1, 1}});
    main.shorts(kCalibrationIlluminant1, {kD65});
    return main;
}

// The raw samples as a colour filter array.
TiffIfd samplesIfd(const RawFormat& f, const DngInfo& info) {
    TiffIfd frame;
    frame.longs(kNewSubFileType, {0});
    frame.shorts(kBitsPerSample, {16});
    frame.shorts(kPhotometric, {kCfa});
    frame.shorts(kSamplesPerPixel, {1});
    const auto colours = cellColours(f.bayer);
    frame.shorts(kCfaRepeatPatternDim, {2, 2});
    frame.bytes(kCfaPattern, {colours.begin(), colours.end()});
    frame.bytes(kCfaPlaneColor, {0, 1, 2});
    frame.shorts(kCfaLayout, {1});
    frame.longs(kBlackLevel, {static_cast<std::uint32_t>(info.blackLevel)});
    frame.longs(kWhiteLevel, {(1u << f.bits) - 1});
    return frame;
}

// The bytes before the samples with the preview still blank, and where
// the preview goes in them.
struct Head {
    std::vector<std::uint8_t> bytes;
    std::uint32_t previewAt = 0;
    PreviewShape preview;
};

Head blankHead(const RawFormat& f, const DngInfo& info) {
    checkDngFormat(f, info);
    Head head;
    head.preview = previewShape(f);
    TiffIfd main = previewIfd(info);
    TiffIfd exif;
    exif.bytes(kExifVersion, {'0', '2', '3', '2'}, TiffType::Undefined);
    addTimes(main, exif, info.time);

    TiffIfd frame = samplesIfd(f, info);

    // Offsets: every entry that holds one is set (to 0) before the sizes are
    // taken, so setting the real value changes no size.
    const std::uint32_t previewBytes = static_cast<std::uint32_t>(head.preview.bytes());
    const std::uint32_t frameBytes = static_cast<std::uint32_t>(f.frameBytes());
    main.longs(kSubIfds, {0});
    main.longs(kExifIfd, {0});
    addStrip(main, head.preview.width, head.preview.height, 0, previewBytes);
    addStrip(frame, static_cast<std::uint32_t>(f.width), static_cast<std::uint32_t>(f.height), 0, frameBytes);

    const std::uint32_t mainAt = 8;
    const std::uint32_t exifAt = mainAt + static_cast<std::uint32_t>(main.size());
    const std::uint32_t frameAt = exifAt + static_cast<std::uint32_t>(exif.size());
    head.previewAt = frameAt + static_cast<std::uint32_t>(frame.size());
    // Samples on a page boundary: the system copies them file to file whole pages at a time.
    const std::uint32_t samplesAt = (head.previewAt + previewBytes + 4095) & ~4095u;
    if (std::uint64_t{samplesAt} + frameBytes > 0xffffffffULL)
        throw Error(kUsage, "camera model name too long for a DNG file of this frame");
    main.longs(kSubIfds, {frameAt});
    main.longs(kExifIfd, {exifAt});
    main.longs(kStripOffsets, {head.previewAt});
    frame.longs(kStripOffsets, {samplesAt});

    std::vector<std::uint8_t>& out = head.bytes;
    out.assign(2, 'I');  // little-endian
    out.reserve(samplesAt);
    appendU16(out, 42);
    appendU32(out, mainAt);
    main.appendTo(out);
    exif.appendTo(out);
    frame.appendTo(out);
    out.resize(samplesAt, 0);
    return head;
}

}  // namespace

std::vector<std::uint8_t> dngHead(const std::uint8_t* raw, const RawFormat& f, const DngInfo& info) {
    const std::size_t rowBytes = std::size_t{static_cast<std::uint32_t>(f.width)} * 2;
    Head head = blankHead(f, info);
    drawPreview([&](std::size_t y, std::size_t) { return raw + y * rowBytes; }, f, info.blackLevel, head.preview,
                head.bytes.data() + head.previewAt);
    return std::move(head.bytes);
}

void writeDngFile(const std::string& path, const std::uint8_t* raw, const RawFormat& format,
                  const DngInfo& info) {
    std::vector<std::uint8_t> bytes = dngHead(raw, format, info);
    StagedFile file(path);
    file.write(bytes.data(), bytes.size());
    file.write(raw, format.frameBytes());
    file.commit();
}

void convertRawFile(const std::string& rawPath, const RawFormat& format, const DngInfo& info,
                    const std::string& dngPath) {
    Head head = blankHead(format, info);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(rawPath.c_str(), "rb"), std::fclose);
    if (!in) throw Error(kFile, "raw file " + printable(rawPath, 300) + ": cannot be read");
    checkRawSize(rawPath, fileSize(in.get()), format);
    const std::size_t rowBytes = std::size_t{static_cast<std::uint32_t>(format.width)} * 2;
    std::vector<std::uint8_t> rows(2 * rowBytes);
    auto read = [&](std::size_t y, std::size_t n) {
        if (!readAt(in.get(), y * rowBytes, rows.data(), n * rowBytes))
            throw Error(kFile, "raw file " + printable(rawPath, 300) + ": cannot be read");
        return rows.data();
    };
    drawPreview(read, format, info.blackLevel, head.preview, head.bytes.data() + head.previewAt);
    StagedFile file(dngPath);
    file.write(head.bytes.data(), head.bytes.size());
    if (file.copyFrom(in.get(), format.frameBytes()) != format.frameBytes())
        throw Error(kFile, "raw file " + printable(rawPath, 300) + ": cannot be read in full");
    file.commit();
}

std::string cameraModel(const std::string& board, const std::string& settings, const RawFormat& f) {
    std::string sensor = std::filesystem::path(settings).stem().string();
    if (sensor.empty())
        sensor = std::to_string(f.width) + "x" + std::to_string(f.height) + " " + std::to_string(f.bits) + "-bit " +
                 bayerName(f.bayer);
    return (board.empty() ? "unknown board" : board) + ", " + sensor;
}

std::string fileTime(const std::string& path) {
    long long seconds = 0, nanoseconds = 0;
    if (!files::modifiedTime(path, seconds, nanoseconds)) return "";
    return files::utcText(static_cast<std::time_t>(seconds), static_cast<int>(nanoseconds / 1000000));
}

}  // namespace zorvcap
