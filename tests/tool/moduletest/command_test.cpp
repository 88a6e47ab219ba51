// The test command in-process on one fake board: exit statuses, refusals
// before any board is touched, and where the records go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "base/text.h"
#include "fake_bench.h"
#include "moduletest/golden_command.h"
#include "moduletest/junit.h"
#include "moduletest/plan.h"
#include "moduletest/runner.h"
#include "os/sha256.h"
#include "moduletest/test_command.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;

namespace {

// One row of the Command table, filled by position. The status must match exactly, while says is
// searched for anywhere in stderr. The station comes last with a default, so that only the row
// about a bad station has to spell it out.
struct Case {
    const char* what;
    std::vector<std::string> boards;
    // May be shorter than boards or empty: the example plan then still passes, while a plan that
    // reads no serial itself is refused.
    std::vector<std::string> serials;
    const char* plan;  // null: the example plan
    bool record;       // --record given
    int status;
    const char* says;  // on stderr ("" : nothing)
    const char* station = "st";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

// The fixture holds no state: each row builds its own options and temporary folder, so rows can
// run in any order.
class Command : public ::testing::TestWithParam<Case> {};

// Runs one row through runTestCommand with a fake bench and fake measures, then checks the status,
// stderr and, for refusals, that no bench was asked for.
TEST_P(Command, ExitStatusAndMessage) {
    const Case& c = GetParam();
    zorvtest::TempDir dir;
    mt::TestOptions o;
    // An inline plan is written as plan.toml because the bad plan row expects that name and the
    // line number in the message, "plan.toml:2:".
    o.plan = c.plan ? dir.write("plan.toml", c.plan) : ZORV_EXAMPLE_PLAN;
    o.boards = c.boards;
    o.serials = c.serials;
    o.outDir = dir.file("out");
    o.station = c.station;
    if (c.record) o.record = dir.file("rec.json");
    // The order gives the positions: "0" stands for good. The row naming both "0" and "good"
    // therefore names one board twice and must be refused.
    o.listBoards = [] { return std::vector<std::string>{"good", "marginal"}; };
    int opened = 0;
    // Counts the benches asked for. The counter is captured by reference and has to outlive the
    // command's run.
    o.openBench = [&](const std::string&, const std::string& board) {
        ++opened;
        return std::make_unique<fakes::FakeBench>(board);
    };
    o.measures = fakes::fakeMeasures();
    std::ostringstream out, err;
    EXPECT_EQ(mt::runTestCommand(o, out, err), c.status) << out.str() << err.str();
    // An empty text is a demand of its own: stderr must then stay empty, even for a failed unit or
    // a board fault, which show in the exit status.
    if (*c.says) {
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    } else {
        EXPECT_EQ(err.str(), "");
    }
    // Refused commands never reach a board.
    if (c.status == zorvcap::kUsage || c.status == zorvcap::kFile) {
        // kBoardCall is left out of this check because it is also the status of a fault on a board
        // that was opened.
        EXPECT_EQ(opened, 0);
    }
}

// A single power phase and no phase that could read an identity, so without a serial in the
// options there is none to record. The s.ini it names is not written by the test, and the refusal
// is still the one about the serial.
const char* const kNoSerialPlan = "[plan]\nname = \"n\"\nsettings = \"s.ini\"\n[[phase]]\nname = \"p\"\nkind = \"power\"\n";

// A region the fake finds no edge in: the unit is neither passed nor failed.
const char* const kNoEdgePlan = R"([plan]
name = "n"
settings = "s.ini"
[region.blank]
x = 0.2
y = 0.2
size = 0.2
[[phase]]
name = "edge"
kind = "conditions"
scene = "slanted_edge"
light = 0.04
frames = 1
[[phase]]
name = "sharpness"
kind = "image"
on_fail = "continue"
  [[phase.measure]]
  name = "mtf50"
  units = "cy/px"
  regions = ["blank"]
  low = 0.1
)";

// Several rows sit on a limit: five boards against at most 4, a serial of 65 bytes refused beside
// one of 64 accepted. The byte 0xff can't occur in UTF-8, and 0xc3 opens a two-byte character that
// '(' does not continue; the messages show such bytes escaped. The row with two boards and one
// record uses good and good#2, two different names, so that the refusal of a board named twice
// does not answer first.
INSTANTIATE_TEST_SUITE_P(
    Table, Command,
    ::testing::Values(Case{"pass", {"good"}, {}, nullptr, false, zorvcap::kOk, ""},
                      Case{"fail", {"defective"}, {}, nullptr, false, zorvcap::kFailed, ""},
                      Case{"board fault", {"fault"}, {}, nullptr, false, zorvcap::kBoardCall, ""},
                      Case{"marginal passes", {"marginal"}, {"SN-9"}, nullptr, true, zorvcap::kOk, ""},
                      Case{"no edge to measure", {"good"}, {"SN-1"}, kNoEdgePlan, false, zorvcap::kUnmeasured, ""},
                      Case{"bad plan", {"good"}, {}, "[plan]\nname = 1\n", false, zorvcap::kUsage,
                           "plan.toml:2: name must be a string"},
                      Case{"no serial anywhere", {"good"}, {}, kNoSerialPlan, false, zorvcap::kUsage,
                           "the plan reads no serial"},
                      Case{"five boards", {"a", "b", "c", "d", "e"}, {}, nullptr, false, zorvcap::kUsage,
                           "at most 4 boards"},
                      Case{"board twice", {"good", "good"}, {}, nullptr, false, zorvcap::kUsage, "named twice"},
                      Case{"more serials", {"good"}, {"A", "B"}, nullptr, false, zorvcap::kUsage, "more serials"},
                      Case{"record of two", {"good", "good#2"}, {}, nullptr, true, zorvcap::kUsage,
                           "one record file for one board"},
                      Case{"board by position and name", {"0", "good"}, {}, nullptr, false, zorvcap::kUsage,
                           "board good named twice (as 0 and good)"},
                      Case{"serial not UTF-8", {"good"}, {"SN\xff"}, nullptr, false, zorvcap::kUsage,
                           "'SN\\xff' is not UTF-8"},
                      Case{"station not UTF-8", {"good"}, {"SN-1"}, nullptr, false, zorvcap::kUsage,
                           "--station: 'st\\xc3(' is not UTF-8", "st\xc3("},
                      Case{"serial too long", {"good"}, {std::string(65, 'S')}, nullptr, false, zorvcap::kUsage,
                           "longer than 64 bytes"},
                      Case{"longest serial", {"good"}, {std::string(64, 'S')}, nullptr, false, zorvcap::kOk,
                           ""}));

// Only the plan is set: the missing file has to be reported without needing boards, serials or a
// bench. The whole of stderr is compared, so one extra line would fail.
TEST(CommandFiles, MissingPlanIsAFileError) {
    mt::TestOptions o;
    o.plan = "/nonexistent/plan.toml";
    std::ostringstream out, err;
    EXPECT_EQ(mt::runTestCommand(o, out, err), zorvcap::kFile);
    EXPECT_EQ(err.str(), "/nonexistent/plan.toml: no such file\n");
}

// The library takes any file as settings (every key its default), so a
// file that gives no frame size is refused, named, before a board is opened.
TEST(CommandFiles, SettingsFileWithoutASensorSizeIsRefused) {
    // Each row lacks a usable size in another way: the plan file in place of settings, an empty
    // file, keys before any section, keys under the wrong section, a height of zero, and sides
    // that are positive but give 10,000,000,000 pixels.
    const struct {
        const char* settings;  // "": the plan itself
        const char* text;
    } cases[] = {
        {"", ""},
        {"empty.ini", ""},
        {"outside.ini", "width=1920\nheight=1080\n[Other]\n"},
        {"other.ini", "[Other]\nwidth=1920\nheight=1080\n"},
        {"zero.ini", "[Sensor]\nwidth=1920\nheight=0\n"},
        {"huge.ini", "[Sensor]\nwidth=100000\nheight=100000\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        zorvtest::TempDir dir;
        // For the first row only the path is formed here; the file comes into being when the plan
        // is written just below. The plan then names itself as its settings.
        const std::string settings = *c.settings ? dir.write(c.settings, c.text) : dir.file("plan.toml");
        mt::TestOptions o;
        // The settings path stands in single quotes, a TOML literal string, so backslashes in a
        // Windows path are not read as escapes.
        o.plan = dir.write("plan.toml", "[plan]\nname = \"n\"\nsettings = '" + settings +
                                            "'\n[[phase]]\nname = \"p\"\nkind = \"power\"\n");
        // The plan has only a power phase, so without a serial here the command would have the
        // missing serial to refuse as well.
        o.serials = {"SN-1"};
        o.outDir = dir.file("out");
        std::ostringstream out, err;
        EXPECT_EQ(mt::runTestCommand(o, out, err), zorvcap::kFile) << out.str() << err.str();
        EXPECT_EQ(err.str(), o.plan + ": its settings file " + settings +
                                 " is no settings file of a sensor: its [Sensor] section gives no usable width and "
                                 "height (see zorvcap check)\n");
        EXPECT_EQ(out.str(), "");
        // A refusal leaves nothing behind, not even an empty output folder.
        EXPECT_FALSE(std::filesystem::exists(dir.file("out")));
    }
}

// The options carry no measures, so the image functions the example plan asks for are absent. That
// shows from the plan alone, and the run must end before openBench is called.
TEST(CommandFiles, MissingImageFunctionRefusedBeforeAnyBoard) {
    mt::TestOptions o;
    o.plan = ZORV_EXAMPLE_PLAN;
    // The return type is spelled out because the body returns only nullptr, from which a pointer
    // to Bench could not be deduced.
    o.openBench = [](const std::string&, const std::string&) -> std::unique_ptr<mt::Bench> {
        ADD_FAILURE() << "board opened";
        return nullptr;
    };
    std::ostringstream out, err;
    EXPECT_EQ(mt::runTestCommand(o, out, err), zorvcap::kBoardCall);
    EXPECT_NE(err.str().find("this build has no function for levels"), std::string::npos) << err.str();
}

// One passing unit followed through to its files: the record's name, its hashes, its attachments
// and the paths by which it refers to other files.
TEST(CommandFiles, RecordAndJunitWhereAskedWithThePlansHash) {
    zorvtest::TempDir dir;
    mt::TestOptions o;
    o.plan = ZORV_EXAMPLE_PLAN;
    o.boards = {"good"};
    // Separators, dots and a space make the two uses of a serial differ: the record and the
    // callback must keep it as given, the file name must not.
    o.serials = {"../../etc/SN 1"};
    o.outDir = dir.file("out");
    o.junit = dir.file("j.xml");
    o.openBench = [](const std::string&, const std::string& b) { return std::make_unique<fakes::FakeBench>(b); };
    o.measures = fakes::fakeMeasures();
    std::vector<std::string> finished;
    o.finished = [&](const zorvcap::results::RunRecord& r) { finished.push_back(r.serial); };
    std::ostringstream out, err;
    ASSERT_EQ(mt::runTestCommand(o, out, err), zorvcap::kOk) << err.str();
    EXPECT_EQ(finished, std::vector<std::string>{"../../etc/SN 1"});
    std::vector<std::filesystem::path> records;
    // Attachments lie in the same folder, so records are told apart by their extension. The count
    // is asserted before records[0] is used below.
    for (const auto& e : std::filesystem::directory_iterator(dir.path() / "out"))
        if (e.path().extension() == ".json") records.push_back(e.path());
    ASSERT_EQ(records.size(), 1u);
    // The serial names the file, its separators made harmless.
    EXPECT_EQ(records[0].filename().string().rfind("_._.._etc_SN_1_", 0), 0u) << records[0];
    std::ifstream in(records[0]);
    nlohmann::json j = nlohmann::json::parse(in);
    EXPECT_EQ(j["serial"], "../../etc/SN 1");
    // The hash is taken over the text of the plan file as readPlanFile gives it, so even an edited
    // comment in the plan changes it.
    EXPECT_EQ(j["plan_hash"], zorvcap::sha256Hex(mt::readPlanFile(ZORV_EXAMPLE_PLAN)));
    EXPECT_EQ(j["outcome"], "PASS");
    // The defect map, the through-focus curve and the regions' overlay, each
    // named by serial, run and phase.
    ASSERT_EQ(j["attachments"].size(), 3u);
    EXPECT_NE(j["attachments"][0]["path"].get<std::string>().find("flat_field_defect_map.pgm"), std::string::npos);
    // Paths lead from the record's folder, with '/' on every system.
    const std::filesystem::path beside = records[0].parent_path();
    // The fake's defect map is a whole PGM file of one pixel: width 1, height 1, maximum 255 and
    // the single sample 1.
    EXPECT_EQ(j["attachments"][0]["sha256"], zorvcap::sha256Hex("P5 1 1 255\n\x01"));
    EXPECT_NE(j["attachments"][1]["path"].get<std::string>().find("focus_focus_curve.svg"), std::string::npos);
    EXPECT_NE(j["attachments"][2]["path"].get<std::string>().find("sharpness_overlay.png"), std::string::npos);
    for (const auto& a : j["attachments"]) {
        const std::string path = a["path"].get<std::string>();
        EXPECT_EQ(path.find('/'), std::string::npos) << path;  // beside the record
        // Binary mode matters: a text stream on Windows would translate line ends and the digest
        // would no longer match.
        std::ifstream f(beside / path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        EXPECT_EQ(a["sha256"], zorvcap::sha256Hex(bytes)) << path;
    }
    ASSERT_EQ(j["focus_curves"].size(), 1u);
    // The curve is kept as numbers in the record as well as drawn in the SVG attachment.
    EXPECT_EQ(j["focus_curves"][0]["points"].size(), 16u);
    const std::string plan = j["plan"]["path"].get<std::string>();
    EXPECT_EQ(plan.find('\\'), std::string::npos) << plan;
    // Relative where a relative path leads there: not across drives on Windows.
    const bool sameDrive = std::filesystem::absolute(beside).root_name() ==
                           std::filesystem::absolute(ZORV_EXAMPLE_PLAN).root_name();
    EXPECT_EQ(std::filesystem::path(plan).is_absolute(), !sameDrive) << plan;
    // Joining also works for an absolute plan path, since the path operator then drops the left
    // side. Both sides are made canonical because a relative path may climb through "..".
    EXPECT_EQ(std::filesystem::weakly_canonical(beside / plan), std::filesystem::weakly_canonical(ZORV_EXAMPLE_PLAN));
    EXPECT_EQ(j["plan"]["sha256"], j["plan_hash"]);
    const std::string settings = j["settings"]["path"].get<std::string>();
    EXPECT_EQ(j["settings"]["sha256"], zorvcap::sha256Hex(zorvtest::readFile((beside / settings).string())));
    EXPECT_EQ(j["board"]["name"], "Fake-good");
    EXPECT_EQ(j["board"]["slot"], 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("j.xml")));
    EXPECT_NE(out.str().find("record: "), std::string::npos);
}

// A record or JUnit file is renamed into place, which would replace a
// device or pipe with a regular file.
TEST(CommandFiles, DeviceOrPipeAsOutputRefusedBeforeAnyBoard) {
    zorvtest::TempDir dir;
#ifdef _WIN32
    // No such files are set up for Windows, so the loop below has nothing to do there.
    const std::vector<std::string> specials = {};
#else
    const std::string fifo = dir.file("fifo");
    // Opening a pipe for writing waits until something reads it. Nothing does here, so a command
    // that opened its output before refusing it would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<std::string> specials = {"/dev/null", fifo};
#endif
    auto noBoard = [](const std::string&, const std::string&) -> std::unique_ptr<mt::Bench> {
        ADD_FAILURE() << "board opened";
        return nullptr;
    };
    for (const std::string& target : specials) {
        // The same target goes once into record and once into junit, since each option needs its
        // own refusal.
        for (bool junit : {false, true}) {
            mt::TestOptions o;
            o.plan = ZORV_EXAMPLE_PLAN;
            o.outDir = dir.file("out");
            (junit ? o.junit : o.record) = target;
            o.openBench = noBoard;
            std::ostringstream out, err;
            EXPECT_EQ(mt::runTestCommand(o, out, err), zorvcap::kUsage) << target;
            EXPECT_NE(err.str().find("is a device, pipe or socket"), std::string::npos) << err.str();
        }
        // zorvcap golden -o, written once every golden module is measured.
        mt::GoldenOptions g;
        // The golden command gets the calibration plan, which lies in the same folder as the
        // example plan.
        g.plan = (std::filesystem::path(ZORV_EXAMPLE_PLAN).parent_path() / "module-1080p-calibrate.toml").string();
        g.out = target;
        g.openBench = noBoard;
        std::ostringstream out, err;
        EXPECT_EQ(mt::runGoldenCommand(g, out, err), zorvcap::kUsage) << target;
        EXPECT_NE(err.str().find("-o " + target + " is a device, pipe or socket"), std::string::npos) << err.str();
    }
#ifndef _WIN32
    // The message alone does not prove the files were left alone. Had one been renamed over, stat
    // would now report a regular file in place of the pipe or the character device.
    struct stat st {};
    ASSERT_EQ(stat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
#endif
}

// Whatever the serial, the record's and the attachment's names fit a
// file name's 255 bytes, and differ for serials that differ only late.
TEST(CommandFiles, LongNamesAreCutWithAHash) {
    // A name that fits and has only harmless characters comes back unchanged, with no hash added.
    EXPECT_EQ(mt::fileSafe("SN-1", 64), "SN-1");
    // The two names differ only in their 301st byte, far beyond the cut, so a plain cut to 64
    // bytes would make them equal.
    const std::string a = std::string(300, 'A') + "1", b = std::string(300, 'A') + "2";
    EXPECT_EQ(mt::fileSafe(a, 64).size(), 64u);
    EXPECT_NE(mt::fileSafe(a, 64), mt::fileSafe(b, 64));
    // The first 55 bytes survive, which leaves nine of the 64 to tell the names apart.
    EXPECT_EQ(mt::fileSafe(a, 64).substr(0, 55), std::string(55, 'A'));
    // 119 two-byte characters: 238 bytes of '_' in a name.
    std::string wide;
    for (int i = 0; i < 119; ++i) wide += "\xc3\xa9";
    // runPlan is called directly because the command itself refuses serials over 64 bytes; these
    // have 238 and 250.
    for (const std::string& serial : {wide, std::string(250, 'S')}) {
        zorvtest::TempDir dir;
        fakes::FakeBench bench("good");
        std::ostringstream out;
        mt::RunContext context{serial, "st", "abc", dir.path().string(), {}, {}};
        zorvcap::results::RunRecord r =
            mt::runPlan(mt::readPlan(ZORV_EXAMPLE_PLAN), bench, fakes::fakeMeasures(), context, out);
        EXPECT_EQ(r.outcome, zorvcap::results::Outcome::Pass) << out.str();
        ASSERT_EQ(r.attachments.size(), 3u);
        for (const zorvcap::results::Attachment& file : r.attachments) {
            EXPECT_TRUE(std::filesystem::is_regular_file(file.path));
            // The limit holds for the last part of the path, so the folder's length is left out.
            EXPECT_LE(std::filesystem::path(file.path).filename().string().size(), 255u);
        }
    }
}

// JUnit XML is XML 1.0: what it cannot carry (control bytes, U+FFFE and
// U+FFFF, bytes that are no UTF-8) becomes '?', so the file stays well formed.
TEST(Junit, TextXmlCannotCarryBecomesAQuestionMark) {
    zorvcap::results::RunRecord r;
    r.serial = "SN\x1b[2J\xef\xbf\xbe";
    // Five bytes, five question marks: a control byte, 0xff, and the three bytes of an encoded
    // surrogate, which UTF-8 does not allow and which are replaced one by one.
    r.station = "st\x01\xff\xed\xa0\x80";
    r.planName = "plan \xef\xbf\xbf\xc3\xa9\xf0\x9f\x93\xb7\t<&>";
    r.outcome = zorvcap::results::Outcome::Pass;
    std::ostringstream xml;
    mt::writeJunit({r}, xml);
    const std::string text = xml.str();
    // Steps through the output a character at a time and looks at each leading byte; continuation
    // bytes lie above 0x7f and can't be control characters.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << "byte " << int(c) << " at " << i;
        const std::size_t n = zorvcap::utf8Sequence(text, i);
        // Has to stop the test: a length of zero would leave i where it is and the loop would
        // never end.
        ASSERT_GT(n, 0u) << "no UTF-8 at " << i;
        i += n;
    }
    EXPECT_EQ(text.find("\xef\xbf\xbe"), std::string::npos);
    EXPECT_EQ(text.find("\xef\xbf\xbf"), std::string::npos);
    // The name joins serial and plan with a space. The tab and the two valid characters pass
    // unchanged, and the markup characters are escaped rather than replaced.
    EXPECT_NE(text.find("name=\"SN?[2J? plan ?\xc3\xa9\xf0\x9f\x93\xb7\t&lt;&amp;&gt;\""), std::string::npos) << text;
    EXPECT_NE(text.find("value=\"st?????\""), std::string::npos) << text;
}

// The record tests compare hashes with the result of this same function, so an error in it would
// go unnoticed there. These two fixed digests tie it to the standard.
TEST(Sha256, KnownDigests) {
    EXPECT_EQ(zorvcap::sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(zorvcap::sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace

// One machine is one station under every system: Windows gives its name in
// capitals, a Linux host name may carry its domain.
TEST(CommandStation, DefaultIsTheHostNameLowerCasedToItsFirstDot) {
    // Where nothing is left before the first dot, as in ".hidden", the result is the same
    // "unknown" as for an empty name. Hyphens and underscores are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"VM", "vm"}, {"vm", "vm"}, {"Line-3.plant.example", "line-3"}, {"STATION_2", "station_2"}, {"", "unknown"},
        {".hidden", "unknown"},
    };
    for (const auto& [host, station] : cases) EXPECT_EQ(mt::defaultStation(host), station) << host;
}
