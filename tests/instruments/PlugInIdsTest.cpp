/*
 * Checks how a port GUID is built from a plug-in's name and how four characters pack into one
 * number, each against literal results.
 */
#include <gtest/gtest.h>

#include "instruments/PlugInIds.h"

namespace quor {
namespace {

TEST(PlugInIds, PortGuidHoldsElevenNameBytesAndThePlugInKind) {
  struct Case {
    std::string_view name;
    const char* text;
  } cases[] = {
      {"", "{00000000-0000-0000-0000-000000000001}"},
      {"ab", "{00000000-6261-0000-0000-000000000001}"},
      {"Kars-vst-long-name", "{00000000-614B-7372-2D76-73742D6C6F01}"},
  };
  for (const Case& c : cases) EXPECT_EQ(GuidToString(MakePlugInPortGuid(c.name)), c.text) << c.name;
}

TEST(PlugInIds, FourCharacterCodesAreBigEndian) {
  static_assert(MakeFourCCBigEndian('C', 'c', 'n', 'K') == 0x43636E4Bu);
  EXPECT_EQ(MakeFourCCBigEndian('F', 'x', 'C', 'k'), 0x4678436Bu);
  // A char of 0xFF may be negative; sign extension must not spill into the other bytes.
  EXPECT_EQ(MakeFourCCBigEndian('\xFF', 0, 0, 1), 0xFF000001u);
}

}  // namespace
}  // namespace quor
