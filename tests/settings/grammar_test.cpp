// What the grammar reports beyond the stored words, for zorvcap's check.
#include <gtest/gtest.h>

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
