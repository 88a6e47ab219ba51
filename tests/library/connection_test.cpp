// Finding boards and binding them to slots, through the CV_ functions (the
// library object) and through a caller's own object.
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ZorvDLL.h"
#include "support/sim_fixture.h"

using zorvtest::SimTest;
using zorvtest::trace;

namespace {

// Checks enumeration, opening and closing against the simulated boards by three kinds of evidence:
// the returned code, the client pointers in the object's slots, and the trace of board calls. A
// test may first script a board call's result or clear the trace, then makes the call and
// compares. Clearing comes first where calls are counted, because constructing an object and
// opening a device are themselves traced. The library object behind the CV_ functions outlives a
// single test, so tests that need known slots build their own ZorvDLL.
class ConnectionTest : public SimTest {};

TEST_F(ConnectionTest, EnumerationSuccessIsOneAndListsEveryBoard) {
    const char* wanted[] = {"bench-A", "bench-B", "bench-C"};
    ZorvSim_SetBoards(3, wanted);
    char* names[4] = {};
    int count = 4;
    EXPECT_EQ(CV_EnumerateDevice(names, &count), 1);
    ASSERT_EQ(count, 3);
    for (int i = 0; i < 3; ++i) EXPECT_STREQ(names[i], wanted[i]);
    // There is room for four names but only three boards, so the unused entry must keep its null.
    EXPECT_EQ(names[3], nullptr);
}

TEST_F(ConnectionTest, EnumerationNeverWritesPastTheCallersEntries) {
    ZorvSim_SetBoards(5, nullptr);
    char* names[3] = {};
    char* guard = reinterpret_cast<char*>(&names);
    char* sentinel[2] = {guard, guard};
    int count = 2;
    EXPECT_EQ(CV_EnumerateDevice(names, &count), 1);
    // Five boards exist and the caller offers two entries: the count comes back as the two names
    // stored, not as the number of boards.
    EXPECT_EQ(count, 2);
    // The array has one entry more than the count admits, so a third name written by the library
    // would show here.
    EXPECT_EQ(names[2], nullptr);
    EXPECT_EQ(sentinel[0], guard);
}

TEST_F(ConnectionTest, EnumerationErrorComesBackUnchanged) {
    // Negative, small positive and very large codes: an error is whatever differs from the board
    // library's 0, not just a negative number.
    for (int code : {-7, 2, 0x40000000}) {
        ZorvSim_Script("Zorv_EnumerateDevice", ZORVSIM_NEXT, 1, code);
        char* names[4];
        int count = 4;
        EXPECT_EQ(CV_EnumerateDevice(names, &count), code);
    }
}

TEST_F(ConnectionTest, OpenBindsResetsAndReturnsTheResetResult) {
    ZorvSim_ClearTrace();
    EXPECT_EQ(CV_OpenDevice("ZorvSim-1", 2), 0);
    // The order matters: the client is looked up by name through the controller, then asked
    // whether it is open, and reset last.
    std::vector<std::string> expected = {
        "Zorv_GetDeviceClient(ctl1, \"ZorvSim-1\", ptr)",
        "Zorv_IsOpen(board1)",
        "Zorv_ResetDevice(board1)",
    };
    auto got = trace();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // The library object's controller is the first one handed out.
        EXPECT_EQ(got[i].substr(got[i].find('(')), expected[i].substr(expected[i].find('(')))
            << got[i];
    }
    // The scripted reset result reaches the caller as it is, so a failed reset can be told from a
    // success.
    ZorvSim_Script("Zorv_ResetDevice", ZORVSIM_NEXT, 1, -42);
    EXPECT_EQ(CV_OpenDevice("ZorvSim-1", 2), -42);
}

// An unknown name on a slot bound before is a failure, not the old board's reset.
TEST_F(ConnectionTest, OpenThatCannotBindFailsAndEmptiesTheSlot) {
    ZorvDLL o;
    // The slot must hold a board first; otherwise the null expected after the failed open would
    // prove nothing.
    ASSERT_EQ(o.OpenDevice("ZorvSim-1", 0), 0);
    ZorvSim_ClearTrace();
    int result = o.OpenDevice("no-such-board", 0);
    EXPECT_NE(result, 0);
    EXPECT_NE(result, CV_E_ARGUMENT);  // the board library's own code
    EXPECT_EQ(o.clients[0], nullptr);
    auto got = trace();
    // A failed lookup ends the open at once: one call, with no query or reset sent to the board
    // bound before.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("Zorv_GetDeviceClient(", 0), 0u) << got[0];
    EXPECT_EQ(o.CloseDevice(nullptr, 0), CV_E_ARGUMENT);  // nothing left to reach

    // Here the name is a known one and the lookup itself is scripted to fail, on a slot that was
    // empty from the start.
    ZorvSim_Script("Zorv_GetDeviceClient", ZORVSIM_NEXT, 1, -9);
    ASSERT_EQ(o.OpenDevice("ZorvSim-1", 1), -9);
    EXPECT_EQ(o.clients[1], nullptr);
}

TEST_F(ConnectionTest, SameBoardOnTwoSlotsAndCloseKeepsTheSlotBound) {
    ZorvDLL o;
    ASSERT_EQ(o.OpenDevice("ZorvSim-0", 0), 0);
    ASSERT_EQ(o.OpenDevice("ZorvSim-0", 3), 0);
    EXPECT_EQ(o.clients[0], o.clients[3]);
    EXPECT_EQ(o.clients[0], ZorvSim_ClientOf(0));
    EXPECT_EQ(o.clients[1], nullptr);

    // The slot index alone picks the board, which is why a null name is accepted here and a wrong
    // one two lines below.
    EXPECT_EQ(o.CloseDevice(nullptr, 0), 0);
    EXPECT_EQ(o.clients[0], ZorvSim_ClientOf(0));
    EXPECT_EQ(o.CloseDevice("ignored", 0), 0);  // still reaches the board
    ZorvSimBoardState s;
    ASSERT_EQ(ZorvSim_GetBoardState(0, &s), 0);
    // Opening and closing each reset the board once: two opens on slots 0 and 3 plus two closes of
    // slot 0 make 4.
    EXPECT_EQ(s.resets, 4);
}

TEST_F(ConnectionTest, RebindingASlotReplacesItsBoard) {
    ZorvDLL o;
    ASSERT_EQ(o.OpenDevice("ZorvSim-0", 1), 0);
    ASSERT_EQ(o.OpenDevice("ZorvSim-1", 1), 0);
    EXPECT_EQ(o.clients[1], ZorvSim_ClientOf(1));
}

TEST_F(ConnectionTest, UnknownBoardNameGivesTheBoardLibrarysCode) {
    ZorvDLL o;
    EXPECT_EQ(o.OpenDevice("no-such-board", 0), ZORVSIM_E_NO_BOARD);
    EXPECT_EQ(o.clients[0], nullptr);
    // Without a client there is nothing to reset, so the lookup's code is the one returned.
    EXPECT_EQ(ZorvSim_CallCount("Zorv_ResetDevice"), 0);
}

TEST_F(ConnectionTest, CallerObjectsActOnThemselves) {
    ZorvDLL o;
    ASSERT_EQ(o.OpenDevice("ZorvSim-0", 1), 0);
    EXPECT_EQ(o.clients[1], ZorvSim_ClientOf(0));
    // The library object's slot 1 was not bound in this world, so whatever it
    // holds, it is not o's board.
    ZorvSim_ClearTrace();
    // The result is not checked: it depends on whether an earlier test left this slot bound.
    CV_CloseDevice(nullptr, 1);
    for (const std::string& line : trace()) EXPECT_EQ(line.find("board0"), std::string::npos) << line;
}

// Every unusable argument: the documented result and no board call at all.
TEST_F(ConnectionTest, UnusableArgumentsAreRefusedWithoutABoardCall) {
    ZorvDLL o;  // its slots are all unbound
    // One slot is bound, so a refused index cannot be put down to an object that has no board at
    // all.
    ASSERT_EQ(o.OpenDevice("ZorvSim-0", 0), 0);
    char* names[4];
    int count = 4;
    struct Case {
        std::string what;
        std::function<int()> call;
    };
    std::vector<Case> cases = {
        {"enumerate null names", [&] { return o.EnumerateDevice(nullptr, &count); }},
        {"enumerate null count", [&] { return o.EnumerateDevice(names, nullptr); }},
        {"CV enumerate null names", [&] { return CV_EnumerateDevice(nullptr, &count); }},
        {"CV enumerate null count", [&] { return CV_EnumerateDevice(names, nullptr); }},
        {"open null name", [&] { return o.OpenDevice(nullptr, 1); }},
        {"CV open null name", [] { return CV_OpenDevice(nullptr, 1); }},
        {"close unbound", [&] { return o.CloseDevice("x", 2); }},
    };
    // Opening and closing, through the object and the CV_ function, at every
    // index outside the four slots.
    const std::function<int(int)> slotCalls[][2] = {
        {[&](int i) { return o.OpenDevice("ZorvSim-0", i); }, [](int i) { return CV_OpenDevice("ZorvSim-0", i); }},
        {[&](int i) { return o.CloseDevice("x", i); }, [](int i) { return CV_CloseDevice("x", i); }},
    };
    // Laid out like slotCalls, so that the same [op][via] pair picks a call and its label.
    const char* const slotNames[][2] = {{"open", "CV open"}, {"close", "CV close"}};
    // Two operations, two routes and four indexes add 16 cases to the 7 above. The lambda copies
    // op, via and i because they change before it runs; slotCalls may be held by reference since
    // it outlives the cases.
    for (std::size_t op = 0; op < 2; ++op)
        for (std::size_t via = 0; via < 2; ++via)
            for (int i : {-1, 4, INT_MIN, INT_MAX})
                cases.push_back({std::string(slotNames[op][via]) + " " + std::to_string(i),
                                 [&slotCalls, op, via, i] { return slotCalls[op][via](i); }});
    for (const Case& c : cases) {
        ZorvSim_ClearTrace();
        EXPECT_EQ(c.call(), CV_E_ARGUMENT) << c.what;
        // A null function name counts calls to any board function.
        EXPECT_EQ(ZorvSim_CallCount(nullptr), 0) << c.what;
    }
    // The refused open with a null name aimed at slot 1, so a slot filled in spite of the refusal
    // would show here.
    for (void* client : {o.clients[1], o.clients[2], o.clients[3]}) EXPECT_EQ(client, nullptr);
}

}  // namespace
