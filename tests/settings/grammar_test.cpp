// What the grammar reports beyond the stored words, for zorvcap's check.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "settings/paralist.h"

namespace {

using zorv::paralist::classify;
using zorv::paralist::LineKind;
using zorv::paralist::List;

TEST(HexConversion, ReportsDigitsAndClamping) {
    using zorv::paralist::toNumber;
    EXPECT_FALSE(toNumber("zz").digits);
    EXPECT_FALSE(toNumber("").digits);
    EXPECT_TRUE(toNumber("0").digits);
    EXPECT_FALSE(toNumber("7fffffff").clamped);
    EXPECT_TRUE(toNumber("80000000").clamped);
    EXPECT_FALSE(toNumber("-80000000").clamped);
    EXPECT_TRUE(toNumber("-80000001").clamped);
    EXPECT_EQ(toNumber("123456789abcdef0123").value, 0x7FFFFFFF);
    EXPECT_EQ(toNumber(" \xA0" "5").value, 0);  // no byte above 0x7F is white space
}

TEST(LineKinds, EachStepHasItsKind) {
    EXPECT_EQ(classify("//x").kind, LineKind::Comment);
    EXPECT_EQ(classify("]x").kind, LineKind::BracketFirst);
    EXPECT_EQ(classify("x]").kind, LineKind::NoComma);
    EXPECT_EQ(classify("   // x").kind, LineKind::NoComma);
    EXPECT_EQ(classify("").kind, LineKind::Empty);
    EXPECT_EQ(classify("//").kind, LineKind::Comment);
    EXPECT_EQ(classify("[x//").kind, LineKind::OtherSection);
    EXPECT_EQ(classify(";a,b").kind, LineKind::Skipped);
    auto h = classify("ab[Exposure_ParaList]cd");
    EXPECT_EQ(h.kind, LineKind::Header);
    EXPECT_EQ(h.list, List::Exposure);
    EXPECT_EQ(h.text, "[Exposure_ParaList]");
    auto p = classify(" 1 , 2 , 3 ");
    EXPECT_EQ(p.kind, LineKind::Pair);
    EXPECT_EQ(p.address, " 1 ");
    EXPECT_EQ(p.value, " 2 ");
}

}  // namespace

namespace {

using zorv::paralist::Step;

struct Recorder : zorv::paralist::Observer {
    std::vector<Step> steps;
    std::vector<std::string> texts;  // the steps' views end with the call
    std::uint64_t endOffset = 0;
    bool ctrlZ = false;
    int ends = 0;
    void step(const Step& s) override {
        steps.push_back(s);
        texts.emplace_back(s.text);
    }
    void end(std::uint64_t offset, bool z) override {
        endOffset = offset;
        ctrlZ = z;
        ++ends;
    }
};

struct StepExpected {
    std::uint64_t offset;
    const char* text;
    Step::Action action;
    List list;
    unsigned index;
};

struct ObserverCase {
    const char* what;
    std::string text;
    std::vector<StepExpected> steps;
    std::uint64_t end;
    bool ctrlZ;
};

TEST(ListReaderSteps, EachLineSaysWhatTheReaderDid) {
    const ObserverCase cases[] = {
        {"header, pairs, a full list, another section and a pair outside",
         "[Gain_ParaList]\r\n1,2\r\n[Exposure_ParaList]\n[x]\n3,4",
         {{0, "[Gain_ParaList]", Step::Opens, List::Gain, 0},
          {17, "1,2", Step::Stored, List::Gain, 0},
          {22, "[Exposure_ParaList]", Step::Opens, List::Exposure, 0},
          {42, "[x]", Step::Ends, List::Exposure, 0},
          {46, "3,4", Step::Outside, List::None, 0}},
         49, false},
        {"a header again says how many entries it drops; beyond the capacity is full",
         "[ParaList]\n1,1\n2,2\n[ParaList]\n3,3\n4,4\n5,5\n",
         {{0, "[ParaList]", Step::Opens, List::Main, 0},
          {11, "1,1", Step::Stored, List::Main, 0},
          {15, "2,2", Step::Stored, List::Main, 1},
          {19, "[ParaList]", Step::Opens, List::Main, 2},
          {30, "3,3", Step::Stored, List::Main, 0},
          {34, "4,4", Step::Stored, List::Main, 1},
          {38, "5,5", Step::Full, List::Main, 0}},
         42, false},
        {"a CR alone stays inside the line: the pairs after it are lost", "[ParaList]\r1,2\r3,4\n5,6\r\n",
         {{0, "[ParaList]\r1,2\r3,4", Step::Opens, List::Main, 0}, {19, "5,6", Step::Stored, List::Main, 0}}, 24, false},
        {"^Z ends the input", "[ParaList]\n1,2\n\x1a\n3,4\n",
         {{0, "[ParaList]", Step::Opens, List::Main, 0}, {11, "1,2", Step::Stored, List::Main, 0}}, 15, true},
    };
    for (const ObserverCase& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned int addr[2][3] = {}, value[2][3] = {}, counts[3] = {};
        unsigned int gainAddr[10] = {}, gainValue[10] = {};
        zorv::paralist::Targets lists;
        lists.main = {addr[0], value[0], &counts[0], 2};
        lists.exposure = {addr[1], value[1], &counts[1], 3};
        lists.gain = {gainAddr, gainValue, &counts[2], 10};
        std::istringstream in(c.text);
        Recorder r;
        zorv::paralist::readLists(in, lists, &r);
        ASSERT_EQ(r.steps.size(), c.steps.size());
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(c.steps[i].text);
            EXPECT_EQ(r.steps[i].offset, c.steps[i].offset);
            EXPECT_EQ(r.texts[i], c.steps[i].text);
            EXPECT_EQ(r.steps[i].action, c.steps[i].action);
            EXPECT_EQ(r.steps[i].list, c.steps[i].list);
            EXPECT_EQ(r.steps[i].index, c.steps[i].index);
        }
        EXPECT_EQ(r.ends, 1);
        EXPECT_EQ(r.endOffset, c.end);
        EXPECT_EQ(r.ctrlZ, c.ctrlZ);
    }
}

TEST(ListReaderSteps, StoredStepsCarryTheWordsStored) {
    unsigned int addr[4] = {}, value[4] = {}, count = 0;
    zorv::paralist::Targets lists;
    lists.main = {addr, value, &count, 4};
    std::istringstream in("[ParaList]\n-1,0xFFFFFFFF\n0x10,zz\n");
    Recorder r;
    zorv::paralist::readLists(in, lists, &r);
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_EQ(r.steps[1].address, 0xFFFFFFFFu);
    EXPECT_EQ(r.steps[1].value, 0x7FFFFFFFu);
    EXPECT_EQ(r.steps[2].address, 0x10u);
    EXPECT_EQ(r.steps[2].value, 0u);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(addr[1], 0x10u);
}

}  // namespace
