// The gate's audition notes, empty slots and automation items.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "engine/CrossOverGate.h"

using namespace quor;

namespace {

using TSwitch = std::tuple<bool, int32_t, int32_t, int32_t>;  // on, channel, velocity, pitch

// Logs each call of the gate's SwitchNote slot, so the tests can compare both the order and the
// arguments of the switches.
struct GateFixture : ::testing::Test {
  GateFixture() {
    gate.SwitchNote = [this](bool on, int32_t channel, int32_t velocity, int32_t pitch) {
      calls.push_back({on, channel, velocity, pitch});
    };
  }
  TCrossOverGate gate;
  std::vector<TSwitch> calls;
};

TEST_F(GateFixture, ClickingAKeyTwiceRetriggersIt) {
  gate.PitchSet.SwitchNote(true, 0, 100, 60);
  // The note still sounds, so it is switched off before it is switched on again. That off call
  // carries the new click's velocity, 90, not the earlier 100.
  gate.PitchSet.SwitchNote(true, 0, 90, 60);
  EXPECT_EQ(calls, (std::vector<TSwitch>{{true, 0, 100, 60}, {false, 0, 90, 60}, {true, 0, 90, 60}}));
  EXPECT_TRUE(gate.PitchSet.IsSounding(0, 60));
  calls.clear();
  gate.PitchSet.SwitchNote(false, 0, 0, 60);
  EXPECT_EQ(calls, (std::vector<TSwitch>{{false, 0, 0, 60}}));
  EXPECT_FALSE(gate.PitchSet.IsSounding(0, 60));
}

TEST_F(GateFixture, ChannelsAreDifferentMembers) {
  gate.PitchSet.SwitchNote(true, 1, 100, 60);
  EXPECT_TRUE(gate.PitchSet.IsSounding(1, 60));
  EXPECT_FALSE(gate.PitchSet.IsSounding(2, 60));
  gate.PitchSet.SwitchNote(true, 2, 100, 60);
  EXPECT_EQ(calls.size(), 2u);  // no retrigger: another note
  // The channel sits above the low 16 bits, so pitch 60 on channel 2 is 131132 and cannot collide
  // with the same pitch on channel 1.
  EXPECT_EQ(TPitchSet::Member(2, 60), 2 * 65536 + 60);
}

TEST_F(GateFixture, SwitchOffOthersKeepsOnlyTheHeldNotes) {
  for (auto [channel, pitch] : {std::pair{0, 60}, {0, 64}, {3, 60}}) gate.PitchSet.SwitchNote(true, channel, 100, pitch);
  calls.clear();
  // The pair has the pitch first, the reverse of SwitchNote's order. Mixing them up would keep a
  // different note and silence the held one.
  gate.PitchSet.SwitchOffOthers({{64, 0}});  // (pitch, channel)
  EXPECT_EQ(calls, (std::vector<TSwitch>{{false, 0, 0, 60}, {false, 3, 0, 60}}));
  EXPECT_TRUE(gate.PitchSet.IsSounding(0, 64));
  calls.clear();
  // With nothing held, whatever still sounds is switched off.
  gate.PitchSet.SwitchOffOthers({});
  EXPECT_EQ(calls, (std::vector<TSwitch>{{false, 0, 0, 64}}));
  EXPECT_FALSE(gate.PitchSet.IsSounding(0, 64));
}

// An unset slot makes its call do nothing, or answer false or 0, so callers need not check whether
// a slot is filled.
TEST(CrossOverGate, EmptySlotsDoNothingAndAnswerNo) {
  TCrossOverGate gate;
  gate.DoRefreshMixer();
  gate.DoPlay();
  gate.PitchSet.SwitchNote(true, 0, 1, 1);  // no switch slot: still kept
  EXPECT_TRUE(gate.PitchSet.IsSounding(0, 1));
  EXPECT_FALSE(gate.DoMixerDocked());
  EXPECT_FALSE(gate.DoIsAudioPart(1));
  EXPECT_FALSE(gate.DoIsPartVisible(1));
  EXPECT_EQ(gate.DoMixerQuery(3), 0);
  int32_t shown = -1;
  gate.IsPartVisible = [](int32_t part) { return part == 2; };
  // The sign records the show flag: hiding part 4 gives -4, which differs from the starting -1.
  gate.ShowPart = [&](int32_t part, bool show) { shown = show ? part : -part; };
  EXPECT_TRUE(gate.DoIsPartVisible(2));
  gate.DoShowPart(4, false);
  EXPECT_EQ(shown, -4);
}

// Hide and SetVisible(false) log the same word, so the test accepts either way of hiding a label.
class TFakeLabel : public TMixerLabel {
 public:
  explicit TFakeLabel(std::vector<std::string>& log) : log_(log) {}
  void Hide() override { log_.push_back("hide"); }
  void SetPanel(TMixerPanel*) override {}
  void SetCaption(const std::string& caption) override { log_.push_back("caption " + caption); }
  void SetVisible(bool visible) override { log_.push_back(visible ? "show" : "hide"); }

 private:
  std::vector<std::string>& log_;
};

TEST(CrossOverGate, AutomationItemsAreFoundByKeyAndUpdated) {
  TGuid a, b;
  a.Bytes.fill(1);
  b.Bytes.fill(2);
  // Declared before the list, whose labels hold a reference to it, so it outlives them.
  std::vector<std::string> log;
  TAutoMxItemRepList list;
  list.LabelFactory = [&](const std::string&) { return std::make_unique<TFakeLabel>(log); };
  TAutoMxItemRep* first = list.FindOrAdd("Cutoff", a, 1, 2);
  first->Mark = true;
  EXPECT_FALSE(first->HasPChannel());
  // Channel 0 is a real channel, so the unset state must be some other value.
  first->PChannel = 0;
  EXPECT_TRUE(first->HasPChannel());
  // The GUID alone is the key. A second add returns the same item with A and B replaced, and the
  // log shows no caption for "Cutoff again".
  EXPECT_EQ(list.FindOrAdd("Cutoff again", a, 5, 6), first);
  EXPECT_EQ(std::tie(first->A, first->B), std::make_tuple(5, 6));
  list.FindOrAdd("Send", b, 0, 0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FindByKey(b), list.GetItem(1));
  EXPECT_EQ(list.GetItem(2), nullptr);
  list.ClearMarks();
  EXPECT_FALSE(first->Mark);
  list.ShowLabels(false);
  EXPECT_EQ(log, (std::vector<std::string>{"caption Cutoff", "caption Send", "hide", "hide"}));
}

TEST(CrossOverGate, ChannelPositionsAddZeroedRecords) {
  TChanPositions positions;
  // Only its address is used: a record added with a reference counts as linked.
  int strip = 0;
  positions.Add(7, 1, 2, 3, 4, 5, 60);
  positions.AddWithRef(8, 0, 0, 0, 0, 0, 40, &strip);
  ASSERT_EQ(positions.Count(), 2);
  EXPECT_EQ(positions.Item(0).ExpandedHeight, 0);
  // The five numbers between the first argument and the height fill Layout in order, so index 4
  // holds 5.
  EXPECT_EQ(positions.Item(0).Layout[4], 5);
  EXPECT_FALSE(TChanPositions::IsLinked(positions.Item(0)));
  EXPECT_TRUE(TChanPositions::IsLinked(positions.Item(1)));
  EXPECT_EQ(positions.Item(1).Height, 40);
}

}  // namespace
