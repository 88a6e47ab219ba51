/*
 * Reads a module's one-time memory through a board and prints it raw (dump) or decoded by a test
 * plan's layout (decode). Both commands go through readModuleBank, which powers and starts the
 * sensor before reading; decode first takes the layout from the plan. Failures to read the plan or
 * the module are thrown as Error, while a bank that reads but does not check is still printed and
 * ends with kFailed.
 */
#include "cli/commands.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "board/bench.h"
#include "board/otp.h"
#include "base/numbers.h"
#include "moduletest/otp_report.h"
#include "moduletest/plan.h"

namespace zorvcap {
namespace {

namespace mt = moduletest;

// Serves both commands; dump leaves plan empty and does not read it.
struct OtpDecodeOptions {
    BoardOptions board;
    std::string plan;
};

// The plan's layout; its errors each on a line of stderr, as test lists them.
mt::OtpLayout layoutOf(const std::string& planPath) {
    mt::Plan plan;
    try {
        plan = mt::readPlan(planPath);
    } catch (const mt::PlanFileError& e) {
        // A plan file that cannot be read and a plan with mistakes in it get different statuses,
        // kFile here and kUsage below.
        throw Error(kFile, e.what());
    } catch (const mt::PlanError& e) {
        // Prints all errors but the last, which is thrown and so reported as the command's own
        // failure. With three errors, two are printed here and the third is thrown. Writing the
        // test as i + 1 < size avoids subtracting from an unsigned size.
        for (std::size_t i = 0; i + 1 < e.errors().size(); ++i) std::cerr << e.errors()[i] << '\n';
        throw Error(kUsage, e.errors().back());
    }
    if (!plan.otp) throw Error(kUsage, planPath + " declares no [otp] layout");
    // A layout larger than the memory could never be filled by a read, so it is refused here, with
    // the plan's line, before a board is touched.
    if (plan.otp->bankSize > static_cast<std::size_t>(otp::kBankBytes))
        throw Error(kUsage, planPath + ":" + std::to_string(plan.otp->line) + ": the layout's bank of " +
                                std::to_string(plan.otp->bankSize) + " bytes is larger than the module's " +
                                std::to_string(otp::kBankBytes));
    return *plan.otp;
}

// Returns the whole bank or throws. The bench is local, so it lasts just as long as the read and
// is gone before the bytes are printed.
std::vector<std::uint8_t> readModuleBank(const OtpDecodeOptions& o) {
    BenchSettings settings = readBenchSettings(o.board.settings);
    BoardBench bench(settings, o.board.board);
    // The memory is read through the running sensor, so the start must succeed first.
    if (!bench.startCamera()) throw Error(kBoardCall, "the sensor did not start, so its OTP cannot be read");
    std::vector<std::uint8_t> bank;
    const otp::Outcome read = otp::readBank({settings.slave, Board::kIndex}, bank);
    // The bank holds the bytes read before the failure, so its size divided by the page size gives
    // the failing page, counted from 0: two full pages in the bank mean that page 2 failed.
    if (!read.ok())
        throw Error(kBoardCall, "reading OTP page " + std::to_string(bank.size() / otp::kPageBytes) +
                                    " failed: " + read.text());
    return bank;
}

// As reg dump prints 8-bit registers: 16 bytes a row by their offset in
// the memory, with their characters.
void printBank(const std::vector<std::uint8_t>& bank) {
    std::printf("       0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f    0123456789abcdef\n");
    for (std::size_t row = 0; row < bank.size(); row += 16) {
        // substr(2) drops the prefix before the hex digits, so the second row starts with 0010:
        // and its bytes line up under the header.
        std::string line = hex(static_cast<std::uint32_t>(row), 4).substr(2) + ":", text;
        // The second condition ends the last row early when the bank's size is no multiple of 16.
        for (std::size_t c = 0; c < 16 && row + c < bank.size(); ++c) {
            int v = bank[row + c];
            line += " " + hex(static_cast<std::uint32_t>(v), 2).substr(2);
            // The values 0 and 0xff show as a dot, other bytes outside printable ASCII as a
            // question mark, and the rest as themselves: 0x41 gives A, 0x07 gives a question mark.
            // The order matters, since 0 and 0xff would also meet the second test.
            text += v == 0 || v == 0xff ? '.' : v < 32 || v >= 127 ? '?' : static_cast<char>(v);
        }
        std::printf("%s    %s\n", line.c_str(), text.c_str());
    }
}

int runOtpDump(const OtpDecodeOptions& o) {
    // Set up before the bench is opened, so that the calls made while powering and starting the
    // sensor are covered too.
    Tracing tracing(o.board.trace);
    const std::vector<std::uint8_t> bank = readModuleBank(o);
    // Flushed before printing, so the trace of the calls comes ahead of the dump.
    tracing.flush();
    printBank(bank);
    return kOk;
}

int runOtpDecode(const OtpDecodeOptions& o) {
    // Read before the board is opened, so a bad plan fails without powering the sensor.
    const mt::OtpLayout layout = layoutOf(o.plan);
    Tracing tracing(o.board.trace);
    const std::vector<std::uint8_t> bank = readModuleBank(o);
    tracing.flush();
    const mt::OtpDecoded decoded = mt::decodeOtp(layout, bank);
    if (o.board.json) std::printf("%s\n", mt::otpDecodedJson(layout, decoded).dump(2).c_str());
    else std::printf("%s", mt::otpDecodedText(layout, decoded).c_str());
    // An empty text means that all checks held. The values have been printed by now, so a failed
    // check changes the status and adds a line on stderr but hides nothing.
    const std::string problem = mt::otpProblem(layout, decoded);
    if (problem.empty()) return kOk;
    // Pushes the values out before the unbuffered stderr line, so that the two appear in order
    // when both go to one place.
    std::fflush(stdout);
    std::fprintf(stderr, "zorvcap: the module's OTP does not check: %s\n", problem.c_str());
    return kFailed;
}

}  // namespace

void addOtpCommands(CLI::App& app, int& status) {
    // otp's other commands may have made the group already.
    CLI::App* group = nullptr;
    // An empty filter makes CLI11 return all subcommands, not just those parsed; at registration
    // none has been parsed yet. Adding a second otp would be refused as a duplicate name.
    for (CLI::App* sub : app.get_subcommands({}))
        if (sub->get_name() == "otp") group = sub;
    if (!group) {
        group = app.add_subcommand("otp", "read the module's one-time memory");
        group->require_subcommand(1);
    }
    // Each subcommand has its own options object, so the values of one cannot leak into the other.
    auto dump = std::make_shared<OtpDecodeOptions>();
    auto* dumper = group->add_subcommand("dump", "print the whole memory as reg dump prints registers");
    dumper->add_option("SETTINGS", dump->board.settings, "settings file that powers and starts the sensor")->required();
    addBoardOption(dumper, dump->board);
    addVerboseOption(dumper, dump->board);
    dumper->footer(exitHelp({kOk, kUsage, kFile, kNoBoard, kBoardCall, kInternal}));
    dumper->callback([&status, dump] { status = runOtpDump(*dump); });

    auto opts = std::make_shared<OtpDecodeOptions>();
    auto* decode = group->add_subcommand("decode", "read the module's OTP bank and decode it by a plan's [otp] layout");
    decode->add_option("SETTINGS", opts->board.settings, "settings file of the sensor")->required();
    decode->add_option("--plan", opts->plan, "the test plan whose [otp] section lays the bank out")->required();
    addBoardOption(decode, opts->board);
    addVerboseOption(decode, opts->board);
    addJsonOption(decode, opts->board.json);
    decode->footer("Every checksum of the layout is checked; status 1 when one fails or the version byte is not "
                   "the layout's (the values are printed all the same).\n\n" +
                   exitHelp({kOk, kFailed, kUsage, kFile, kNoBoard, kBoardCall, kInternal}));
    decode->callback([&status, opts] { status = runOtpDecode(*opts); });
}

}  // namespace zorvcap
