// The program phase on the fake board's in-memory bank: a blank memory
// programmed and read back, the same image left alone, other data and bits
// to clear refused without a write, a cut program an ERROR that shows the
// memory, a missing value an ERROR before any write; and the record's otp
// section through JSON and the results store.
#include <gtest/gtest.h>

#include <sstream>

#include "fake_bench.h"
#include "moduletest/otp_program.h"
#include "moduletest/runner.h"
#include "results/record_json.h"
#include "results/store.h"
#include "support/temp_dir.h"

namespace mt = zorvcap::moduletest;
using zorvcap::results::Outcome;
using zorvcap::results::RunRecord;

namespace {

// 8 pages: a magic number, the serial, a table across pages 1 to 7 and a
// CRC-32 over the rest. `extra` adds fields.
std::string planText(const std::string& extra = "", const std::string& phaseKeys = "") {
    // Each entry is (i * 37 + 11) % 251 + 1, so 1 to 251 and never 0: the first is 12, the second
    // 49. Without a zero in the table, pages 1 to 7 all differ from a blank memory and have to be
    // programmed, and a cut inside the table leaves a difference at the very next byte.
    std::string table;
    for (int i = 0; i < 400; ++i) table += (i ? ", " : "") + std::to_string((i * 37 + 11) % 251 + 1);
    // The layout fills 512 bytes, 8 pages of 64: serial in 4 to 19, table in 80 to 479, the CRC in
    // the last four. `phaseKeys` goes in ahead of the measures because a TOML key belongs to the
    // table opened last; after them it would be a key of a measure.
    return "[plan]\nname = \"program\"\nsettings = \"s.ini\"\n"
           "[[phase]]\nname = \"otp\"\nkind = \"program\"\n" + phaseKeys +
           "  [[phase.measure]]\n  name = \"otp_pages_written\"\n  units = \"count\"\n  high = 32\n"
           "  [[phase.measure]]\n  name = \"otp_bytes_differing\"\n  units = \"count\"\n  high = 0\n"
           "[otp]\nsize = 512\nversion = 3\nversion_offset = 2\n"
           "[[otp.field]]\nname = \"magic\"\noffset = 0\nencoding = \"u16\"\nvalue = 0x5A4D\n"
           "[[otp.field]]\nname = \"serial\"\noffset = 4\nencoding = \"ascii\"\nsize = 16\n"
           "[[otp.field]]\nname = \"table\"\noffset = 80\nencoding = \"u8\"\ncount = 400\nvalue = [" + table + "]\n" +
           extra +
           "[[otp.checksum]]\nname = \"crc_all\"\nalgorithm = \"crc32\"\ncovers = [0, 507]\noffset = 508\n";
}

struct Ran {
    RunRecord record;
    std::string printed;
};

// The bench is the caller's, so its memory, cut settings and call counts outlive the run, and a
// second run continues on the same memory.
Ran run(const mt::Plan& plan, fakes::FakeBench& bench) {
    std::ostringstream out;
    mt::RunContext context{"UNIT-7", "bench-7", "abc", "", {}, {}};
    RunRecord r = mt::runPlan(plan, bench, fakes::fakeMeasures(), context, out);
    return {r, out.str()};
}

// Encodes the expected image straight from the plan's layout, with no bench and no run, so that
// what a run leaves in the memory can be compared with it byte for byte.
std::vector<std::uint8_t> imageFor(const mt::Plan& plan, const std::string& serial) {
    return mt::encodeOtp(*plan.otp, mt::otpValuesFor(*plan.otp, {}, serial));
}

std::vector<std::uint8_t> bankOf(const fakes::FakeBench& bench) {
    return {bench.otp.begin(), bench.otp.begin() + 512};
}

std::string hexOf(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char b[3];
    // The comma joins the formatting and the append into one loop body. Each byte becomes two
    // digits, 0x0A as "0a", and the third char of `b` holds the terminator.
    for (std::uint8_t v : bytes) std::snprintf(b, sizeof b, "%02x", v), s += b;
    return s;
}

// Looks in the first phase alone. A missing name is recorded as a failure and gives -1, so the
// test goes on without a crash.
double value(const RunRecord& r, const std::string& name) {
    for (const auto& m : r.phases.at(0).measurements)
        if (m.name == name) return m.value;
    ADD_FAILURE() << "no " << name;
    return -1;
}

// What the memory holds before the run, and what the run must do with it.
TEST(ProgramPhase, WritesOnlyWhatTheMemoryAllows) {
    const mt::Plan plan = mt::parsePlan(planText(), "p.toml");
    const std::vector<std::uint8_t> image = imageFor(plan, "UNIT-7");
    // 192 bytes are pages 0 to 2 (3 * 64); the zeros added after them stand for pages still blank.
    std::vector<std::uint8_t> firstPages(image.begin(), image.begin() + 192);
    firstPages.resize(512, 0);
    std::vector<std::uint8_t> extraBit = image;
    // Picks the lowest clear bit of byte 197, which is table entry 117 and holds 74, 0x4A: bit 0
    // is clear, so the memory gets 0x4B. Programming can set a bit but not clear one, so the image
    // can't be reached from there. The cast back to 8 bits turns the shift past 0x80 into 0, which
    // ends the loop.
    for (std::uint8_t bit = 1; bit; bit = static_cast<std::uint8_t>(bit << 1))
        if (!(image[3 * 64 + 5] & bit)) {
            extraBit[3 * 64 + 5] |= bit;  // set in the memory, clear in the image
            break;
        }
    struct Case {
        const char* what;
        std::vector<std::uint8_t> before;
        Outcome outcome;
        const char* state;
        std::vector<int> pages;
        // UNIT-8 ends in 0x38 and UNIT-7 in 0x37, so bit 3 would have to be cleared. The checksum
        // differs too, but the serial comes first and is the one named.
        const char* field;  // the first differing one named, when refused
    } cases[] = {
        {"blank", std::vector<std::uint8_t>(512, 0), Outcome::Pass, "programmed", {0, 1, 2, 3, 4, 5, 6, 7}, ""},
        {"the same image", image, Outcome::Pass, "unchanged", {}, ""},
        {"cut short after page 2", firstPages, Outcome::Pass, "programmed", {3, 4, 5, 6, 7}, ""},
        {"another unit's image", imageFor(plan, "UNIT-8"), Outcome::Fail, "refused", {}, "field serial"},
        {"a bit to clear", extraBit, Outcome::Fail, "refused", {}, "field table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fakes::FakeBench bench("good");
        std::copy(c.before.begin(), c.before.end(), bench.otp.begin());
        Ran r = run(plan, bench);
        EXPECT_EQ(r.record.outcome, c.outcome) << r.printed;
        ASSERT_EQ(r.record.otp.size(), 1u);
        const auto& bank = r.record.otp[0];
        EXPECT_EQ(bank.state, c.state);
        EXPECT_EQ(bank.pagesWritten, c.pages);
        EXPECT_EQ(bench.calls.otpPrograms, static_cast<int>(c.pages.size()));
        EXPECT_EQ(value(r.record, "otp_pages_written"), static_cast<double>(c.pages.size()));
        EXPECT_EQ(bank.image, hexOf(image));
        ASSERT_TRUE(bank.memory);
        EXPECT_EQ(*bank.memory, hexOf(bankOf(bench)));
        if (c.outcome == Outcome::Pass) {
            EXPECT_EQ(bankOf(bench), image);
            EXPECT_TRUE(mt::decodeOtp(*plan.otp, bankOf(bench)).ok());
            EXPECT_EQ(value(r.record, "otp_bytes_differing"), 0);
            ASSERT_EQ(bank.checksums.size(), 1u);
            EXPECT_EQ(bank.checksums[0].stored, bank.checksums[0].image);
            EXPECT_EQ(bank.checksums[0].computed, bank.checksums[0].image);
        } else {
            EXPECT_EQ(bankOf(bench), c.before);  // nothing written
            EXPECT_EQ(bank.differingField, c.field);
            EXPECT_NE(r.record.phases[0].errorText.find(c.field), std::string::npos) << r.record.phases[0].errorText;
            EXPECT_NE(r.record.phases[0].errorText.find("nothing written"), std::string::npos);
        }
        // The fields as the image holds them, every one.
        ASSERT_EQ(bank.fields.size(), 3u);
        // The serial field is 16 bytes wide but comes back as its six characters, without padding.
        EXPECT_EQ(bank.fields[1].text, "UNIT-7");
        EXPECT_EQ(bank.fields[2].numbers.size(), 400u);
    }
}

// A second run of a programmed unit writes nothing and passes.
TEST(ProgramPhase, SecondRunWritesNothing) {
    const mt::Plan plan = mt::parsePlan(planText(), "p.toml");
    fakes::FakeBench bench("good");
    EXPECT_EQ(run(plan, bench).record.outcome, Outcome::Pass);
    const int programs = bench.calls.otpPrograms;
    Ran again = run(plan, bench);
    EXPECT_EQ(again.record.outcome, Outcome::Pass) << again.printed;
    EXPECT_EQ(bench.calls.otpPrograms, programs);
    EXPECT_EQ(again.record.otp.at(0).state, "unchanged");
}

// A program cut at a page: ERROR, the record shows the page partly
// programmed and the memory as it is; a later run finishes the image.
TEST(ProgramPhase, CutProgramIsAnErrorShowingTheMemory) {
    const mt::Plan plan = mt::parsePlan(planText(), "p.toml");
    const std::vector<std::uint8_t> image = imageFor(plan, "UNIT-7");
    // On a blank memory the 8 pages are programmed in order, so program call n is page n - 1.
    struct Case {
        bool power;
        int at;     // the program cut, 1 = the first page
        int bytes;  // burnt of it
    } cases[] = {{true, 4, 20}, {false, 4, 20}, {true, 1, 0}, {false, 8, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.power ? "power" : "bus") + " at " + std::to_string(c.at));
        fakes::FakeBench bench("good");
        bench.otpCutAt = c.at;
        bench.otpCutBytes = c.bytes;
        bench.otpCutPower = c.power;
        Ran r = run(plan, bench);
        EXPECT_EQ(r.record.outcome, Outcome::Error) << r.printed;
        const auto& phase = r.record.phases.at(0);
        EXPECT_EQ(phase.outcome, Outcome::Error);
        const int page = c.at - 1;
        EXPECT_NE(phase.errorText.find("programming page " + std::to_string(page) + " failed"), std::string::npos)
            << phase.errorText;
        EXPECT_NE(phase.errorText.find("of page " + std::to_string(page)), std::string::npos) << phase.errorText;
        const auto& bank = r.record.otp.at(0);
        EXPECT_EQ(bank.state, "interrupted");
        ASSERT_FALSE(bank.pagesWritten.empty());
        // The page the cut hit counts as written even when none of its bytes were burnt, as in the
        // row with 0 bytes.
        EXPECT_EQ(bank.pagesWritten.back(), page);
        ASSERT_TRUE(bank.memory);
        EXPECT_EQ(*bank.memory, hexOf(bankOf(bench)));
        ASSERT_TRUE(bank.firstDifference);
        // With page 3 cut after 20 bytes the first difference is at 3 * 64 + 20 = 212. That needs
        // an image byte other than zero at this offset, as each row has: a zero would match the
        // blank memory and push the difference further on.
        EXPECT_EQ(*bank.firstDifference, page * 64 + c.bytes);
        EXPECT_GT(value(r.record, "otp_bytes_differing"), 0);

        // Zero takes the cut away, while the bench still holds the partly burnt page. The next run
        // has to begin at that page, since those before it already match the image.
        bench.otpCutAt = 0;
        Ran again = run(plan, bench);
        EXPECT_EQ(again.record.outcome, Outcome::Pass) << again.printed;
        EXPECT_EQ(again.record.otp.at(0).pagesWritten.front(), page);
        EXPECT_EQ(bankOf(bench), image);
    }
}

// A sensor that stays dead after the cut: the record says the memory could not be read.
class DeadAfterCut : public fakes::FakeBench {
public:
    DeadAfterCut() : FakeBench("good") {}
    void powerOn() override {
        // Read before the base class's powerOn, so the first power-on finds 0 and leaves the
        // sensor alive, and a later one leaves it dead. `unpowered` is set after the base call so
        // that the call can't undo it.
        const bool again = calls.powerOn > 0;
        FakeBench::powerOn();
        unpowered = again;
    }
};

TEST(ProgramPhase, UnreadableMemoryAfterACutIsSaid) {
    const mt::Plan plan = mt::parsePlan(planText(), "p.toml");
    DeadAfterCut bench;
    bench.otpCutAt = 2;
    bench.otpCutPower = true;
    Ran r = run(plan, bench);
    EXPECT_EQ(r.record.outcome, Outcome::Error);
    EXPECT_FALSE(r.record.otp.at(0).memory);
    EXPECT_NE(r.record.phases[0].errorText.find("could not be read"), std::string::npos) << r.record.phases[0].errorText;
    // Index 1 is otp_bytes_differing, in the plan's order. With no memory to compare it has no
    // value, and must not pass as 0 differing bytes.
    EXPECT_EQ(r.record.phases[0].measurements.at(1).outcome, Outcome::Unmeasured);
}

TEST(ProgramPhase, MissingCalibrationValueIsAnErrorBeforeAnyWrite) {
    // The added field sits at offset 20, just past the serial, and has no value in the plan; no
    // phase of this plan measures one either.
    const mt::Plan plan = mt::parsePlan(planText("[[otp.field]]\nname = \"wb_r_gr\"\noffset = 20\nencoding = \"u4.12\"\n"),
                                        "p.toml");
    fakes::FakeBench bench("good");
    Ran r = run(plan, bench);
    EXPECT_EQ(r.record.outcome, Outcome::Error);
    EXPECT_NE(r.record.phases[0].errorText.find("wb_r_gr"), std::string::npos) << r.record.phases[0].errorText;
    EXPECT_EQ(bench.calls.otpReads, 0);
    EXPECT_EQ(bench.calls.otpPrograms, 0);
}

TEST(ProgramPhase, PlansThatCannotProgramAreRefused) {
    struct Case {
        std::string plan;
        const char* error;
    } cases[] = {
        {"[plan]\nname = \"p\"\nsettings = \"s.ini\"\n[[phase]]\nname = \"otp\"\nkind = \"program\"\n",
         "p.toml:4: phase otp programs the one-time memory: the plan needs an [otp] layout"},
        {planText("", "on_fail = \"repeat\"\nrepeat = 2\n"), "p.toml:4: phase otp: a program phase is not repeated"},
    };
    for (const Case& c : cases) {
        try {
            mt::parsePlan(c.plan, "p.toml");
            ADD_FAILURE() << "accepted: " << c.error;
        } catch (const mt::PlanError& e) {
            // rfind with position 0 matches at the start alone, so this is a starts-with test: the
            // first error may go on after the expected text.
            EXPECT_EQ(std::string(e.errors().at(0)).rfind(c.error, 0), 0u) << e.errors().at(0);
        }
    }
}

// Every field, the bytes and the checksums come back from JSON and the store.
TEST(ProgramPhase, OtpSectionSurvivesJsonAndTheStore) {
    const mt::Plan plan = mt::parsePlan(planText(), "p.toml");
    fakes::FakeBench bench("good");
    // A cut run rather than a good one, so that the image and the memory differ: on a good run the
    // two are equal, and swapping them on the way through would not show.
    bench.otpCutAt = 3;
    bench.otpCutBytes = 10;
    RunRecord r = run(plan, bench).record;
    ASSERT_EQ(r.otp.size(), 1u);
    auto same = [&](const RunRecord& back) {
        ASSERT_EQ(back.otp.size(), 1u);
        const auto &a = r.otp[0], &b = back.otp[0];
        EXPECT_EQ(b.phase, a.phase);
        EXPECT_EQ(b.state, a.state);
        EXPECT_EQ(b.image, a.image);
        EXPECT_EQ(b.memory, a.memory);
        EXPECT_EQ(b.pagesWritten, a.pagesWritten);
        EXPECT_EQ(b.firstDifference, a.firstDifference);
        EXPECT_EQ(b.differingField, a.differingField);
        EXPECT_EQ(b.detail, a.detail);
        ASSERT_EQ(b.fields.size(), a.fields.size());
        ASSERT_EQ(b.memoryFields.size(), a.memoryFields.size());
        for (std::size_t i = 0; i < a.fields.size(); ++i) {
            EXPECT_EQ(b.fields[i].name, a.fields[i].name);
            EXPECT_EQ(b.fields[i].numbers, a.fields[i].numbers);
            EXPECT_EQ(b.fields[i].text, a.fields[i].text);
            EXPECT_EQ(b.memoryFields[i].numbers, a.memoryFields[i].numbers);
        }
        ASSERT_EQ(b.checksums.size(), 1u);
        EXPECT_EQ(b.checksums[0].image, a.checksums[0].image);
        EXPECT_EQ(b.checksums[0].stored, a.checksums[0].stored);
        EXPECT_EQ(b.checksums[0].computed, a.checksums[0].computed);
    };
    // The JSON goes through text, dumped and parsed again, so the check covers the written form
    // and not just the tree in memory.
    same(zorvcap::results::recordFromJson(nlohmann::json::parse(zorvcap::results::toJson(r).dump())));
    // Declared before the store, so it is destroyed after it: the store is gone before its
    // directory object is.
    zorvtest::TempDir dir;
    auto store = zorvcap::results::ResultsStore::open((dir.path() / "results.db").string());
    store.completeRun(r);
    same(*store.loadRun(r.id));
}

}  // namespace
