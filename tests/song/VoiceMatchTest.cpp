#include "song/VoiceMatch.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

TEST(VoiceMatch, VoiceNumbersAreCompatibleWhenOneIsUnsetOrBothEqual) {
  struct Case { int a, b; bool compatible; };
  for (const Case& c : {Case{0, 0, true}, Case{0, 3, true}, Case{5, 0, true}, Case{2, 2, true},
                        Case{1, 2, false}, Case{15, 14, false}}) {
    EXPECT_EQ(VoicesCompatible(c.a, c.b), c.compatible) << c.a << "/" << c.b;
    TNoteRec x{}, y{};
    SetNoteVoice(x, c.a);
    SetNoteVoice(y, c.b);
    EXPECT_EQ(VoicesCompatible(x, y), c.compatible) << c.a << "/" << c.b;
  }
}

TEST(VoiceMatch, DrumInstrumentsShareALineByStemGroupElseByPosition) {
  TDrumInformation::TBlock block{};
  block[kDrumStemGroupOffset + 36] = 2;  // bass drum, group 2
  block[kDrumStemGroupOffset + 38] = 2;  // snare, group 2
  block[kDrumStemGroupOffset + 42] = 3;  // closed hi-hat, group 3
  block[kDrumNotePositionOffset + 36] = 10;
  block[kDrumNotePositionOffset + 42] = 10;  // same line, other group
  block[kDrumNotePositionOffset + 49] = 4;   // crash, no group
  block[kDrumNotePositionOffset + 57] = 4;   // crash 2, no group, same line
  block[kDrumNotePositionOffset + 51] = 5;   // ride, no group
  struct Case { int a, b; bool share; };
  for (const Case& c : {Case{36, 38, true}, Case{36, 42, false}, Case{49, 57, true},
                        Case{49, 51, false}, Case{36, 49, false}, Case{-1, 36, false},
                        Case{36, 128, false}}) {
    EXPECT_EQ(DrumNotesShareLine(block, c.a, c.b), c.share) << c.a << "/" << c.b;
  }
}

}  // namespace
}  // namespace quor
