// The controller's parts and lines over fake windows and a real song:
// adding and deleting parts as undo steps, the renumbering of an older
// song's lines and of the mixer's channels, the initial instruments built
// from the lines' program values, the values no line needs, and the
// properties window's change of a part's line.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FakeViews.h"
#include "WholeProgram.h"
#include "base/CommonList.h"
#include "base/LangTable.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/CrossOverGate.h"
#include "engine/MixerDefineStructs.h"
#include "engine/QuorAudioPath.h"
#include "engine/QuorPlayer.h"
#include "files/FileServices.h"
#include "files/OldSongBuilder.h"
#include "instruments/DLSSummary.h"
#include "instruments/InstrumentCollections.h"
#include "instruments/LoadedCollections.h"
#include "platform/Guid.h"
#include "platform/audio/NullAudio.h"
#include "support/ScratchFolder.h"
#include "files/Sequence_D.h"
#include "song/BarStructure.h"
#include "shell/QuorCEO.h"
#include "song/IniValManager.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const fs::path kMidiFile = fs::path(QUOR_SOURCE_DIR) / "tests/files/data/midi/corpus/good_tempo_map.mid";

class PartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    controller = std::make_unique<TQuorMan>(factory);
    ASSERT_TRUE(controller->OpenSong(kMidiFile));
    song = controller->Song.get();
    ASSERT_GE(song->Parts->Count(), 1);
    controller->UndoStack().ClearUndo();
    page = factory.Page;
    page->Visible = page->Active = true;
    page->ActiveTrack = song->Parts->PartAt(0)->Key;
  }
  void TearDown() override { controller.reset(); }

  // The song's parts replaced by parts of the kinds on the lines.
  void UseParts(const std::vector<std::pair<uint8_t, int32_t>>& parts) {
    Museq_A::TEditGuard edit(*song);
    song->Parts->Clear();
    song->Lines->InitialBand.Clear();
    song->Lines->InitialValues.Clear();
    for (const auto& [kind, line] : parts) AddPart(*song->Parts, *song->Lines, kind, line, "p");
  }
  std::vector<int32_t> Lines() const {
    std::vector<int32_t> lines;
    for (int32_t i = 0; i < song->Parts->Count(); ++i) lines.push_back(song->Parts->PartAt(i)->Line);
    return lines;
  }

  TProgramCore core;
  TFakePrompts prompts;
  TFakeFactory factory;
  std::unique_ptr<TQuorMan> controller;
  Museq_D* song = nullptr;
  TFakeArrangePage* page = nullptr;
};

// ---- adding and deleting parts ----

TEST_F(PartsTest, AddedPartsGetAFreeLineAStripATrackAndAStaffAndAreUndone) {
  const int32_t count = song->Parts->Count();
  const size_t tracks = page->Tracks.size();
  TSinglePartData* midi = controller->AddPart(kPartMidi, {}, {});
  ASSERT_NE(midi, nullptr);
  EXPECT_EQ(midi->Name, LangText(1) + " " + std::to_string(midi->Key));
  for (int32_t i = 0; i < song->Parts->Count(); ++i)
    if (song->Parts->PartAt(i) != midi) EXPECT_NE(song->Parts->PartAt(i)->Line, midi->Line);
  EXPECT_EQ(page->Tracks.size(), tracks + 1);
  EXPECT_GE(song->Systems->IndexOfPart(song->Systems->Current, midi->Key), 0);
  const TInitialInstrument* inst = song->Lines->InitialBand.FindInstrument(midi->Line);
  ASSERT_NE(inst, nullptr);
  EXPECT_EQ(inst->ProgramWord, 0);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "Add part");

  TSinglePartData* audio = controller->AddPart(kPartAudio, {}, {});
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->Kind, kPartAudio);
  EXPECT_EQ(audio->Name, LangText(2) + " " + std::to_string(audio->Key));
  EXPECT_NE(audio->Line, midi->Line);

  const TGuid key = NewGuid();
  TSinglePartData* plugIn = controller->AddPart(kPartPlugIn, "Reverb", key);
  ASSERT_NE(plugIn, nullptr);
  EXPECT_EQ(plugIn->Name, "Reverb");
  EXPECT_EQ(plugIn->PartGuid, key);
  EXPECT_EQ(song->Parts->Count(), count + 3);

  for (int i = 0; i < 3; ++i) controller->UndoLast();
  EXPECT_EQ(song->Parts->Count(), count);
  EXPECT_EQ(page->Tracks.size(), tracks);
  EXPECT_TRUE(controller->UndoStack().Empty());
  EXPECT_TRUE(prompts.Messages.empty());
}

// The active track's group sits on a MIDI device of one 16-channel block:
// new MIDI parts join it until its 15 melodic channels are taken, the next
// one lands in a new group on the built-in sampler's port.
TEST_F(PartsTest, ANewMidiPartWhoseGroupIsFullLandsInANewGroupOnTheDefaultPort) {
  UseParts({{kPartMidi, 0}});
  TMixerDef* def = factory.Mixer->LiveDef();
  ASSERT_NE(def, nullptr);
  factory.Mixer->AddChannelStrip(song->Parts->PartAt(0)->Key, 0, "p");
  Tpchanctrl* channel = nullptr;
  for (Tmxgrp* g : def->Groups)
    for (Tpchanctrl* c : g->Channels)
      if (c->Index == 0) channel = c;
  ASSERT_NE(channel, nullptr);
  TQuorPortRep device;
  device.Port = MakePortRec(MakeMidiDevicePortGuid("Synth", 0));
  def->MoveChannelToGroup(def->Groups.Count(), &device, channel);
  const Tmxgrp* deviceGroup = def->GroupOfChannel(0);
  ASSERT_NE(deviceGroup, nullptr);
  ASSERT_TRUE(IsMidiDevicePortGuid(deviceGroup->Port.PortGuid));
  page->ActiveTrack = song->Parts->PartAt(0)->Key;
  for (int i = 1; i < 15; ++i) {
    TSinglePartData* part = controller->AddPart(kPartMidi, {}, {});
    ASSERT_NE(part, nullptr);
    ASSERT_EQ(def->GroupOfChannel(part->Line), deviceGroup) << "part " << i;
  }
  ASSERT_EQ(deviceGroup->Channels.Count(), 15);
  TSinglePartData* part = controller->AddPart(kPartMidi, {}, {});
  ASSERT_NE(part, nullptr);
  const Tmxgrp* group = def->GroupOfChannel(part->Line);
  ASSERT_NE(group, nullptr);
  EXPECT_NE(group, deviceGroup);
  EXPECT_TRUE(IsDefaultPortGuid(group->Port.PortGuid));
  EXPECT_EQ(group->Channels.Count(), 1);
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST_F(PartsTest, TheGatesAddPartAndDeletePartAreTheControllers) {
  const int32_t count = song->Parts->Count();
  controller->Gate->DoAddPart(kPartMidi);
  ASSERT_EQ(song->Parts->Count(), count + 1);
  const int32_t added = song->Parts->PartAt(song->Parts->Count() - 1)->Key;
  controller->Gate->DoDeletePart(added);
  EXPECT_EQ(song->Parts->Count(), count);
  EXPECT_EQ(song->Parts->FindPart(added), nullptr);
}

TEST_F(PartsTest, TheLastMidiOrAudioPartIsNotDeleted) {
  while (song->Parts->Count() > 1) controller->DeletePart(song->Parts->PartAt(0)->Key);
  ASSERT_TRUE(prompts.Messages.empty());
  // A plug-in part does not count.
  controller->AddPart(kPartPlugIn, "Delay", NewGuid());
  controller->UndoStack().ClearUndo();
  int32_t last = -1;
  for (int32_t i = 0; i < song->Parts->Count(); ++i)
    if (song->Parts->PartAt(i)->Kind != kPartPlugIn) last = song->Parts->PartAt(i)->Key;
  controller->DeletePart(last);
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, LangText(3));
  EXPECT_NE(song->Parts->FindPart(last), nullptr);
  EXPECT_TRUE(controller->UndoStack().Empty());
  // An unknown part: the same text, nothing pushed.
  controller->DeletePart(9999);
  EXPECT_EQ(prompts.Messages.size(), 2u);
  EXPECT_TRUE(controller->UndoStack().Empty());
}

TEST_F(PartsTest, ADeletedPartTakesItsLinesValuesAndInstrumentAndIsUndoneWhole) {
  TSinglePartData* added = controller->AddPart(kPartMidi, {}, {});
  ASSERT_NE(added, nullptr);
  const int32_t key = added->Key, line = added->Line;
  song->Lines->InitialValues.SetValue(line, kIniCatController, 10, 30);
  controller->UndoStack().ClearUndo();
  const int32_t count = song->Parts->Count();
  page->ActiveTrack = key;
  controller->DeletePart(key);
  EXPECT_EQ(song->Parts->FindPart(key), nullptr);
  EXPECT_EQ(song->Lines->InitialBand.FindInstrument(line), nullptr);
  EXPECT_EQ(song->Lines->InitialValues.GetValue(line, kIniCatController, 10), -1);
  EXPECT_EQ(song->Systems->IndexOfPart(song->Systems->Current, key), -1);
  EXPECT_EQ(song->Parts->Count(), count - 1);
  // The neighbour track is active.
  EXPECT_GE(page->ActiveTrack, 0);
  EXPECT_NE(page->ActiveTrack, key);
  controller->UndoLast();
  ASSERT_NE(song->Parts->FindPart(key), nullptr);
  EXPECT_EQ(song->Lines->InitialValues.GetValue(line, kIniCatController, 10), 30);
  EXPECT_NE(song->Lines->InitialBand.FindInstrument(line), nullptr);
}

// ---- lines ----

TEST_F(PartsTest, CompactingLinesNumbersMidiLinesFromZeroAroundNineAndAudioLinesAfterThem) {
  struct Case {
    std::vector<std::pair<uint8_t, int32_t>> parts;
    std::vector<int32_t> lines;
  };
  const std::vector<Case> cases{
      {{{kPartMidi, 3}, {kPartMidi, 9}, {kPartMidi, 12}, {kPartAudio, 3}, {kPartAudio, 40}}, {0, 9, 1, 2, 3}},
      // Lines already in place stay; the counter jumps over 9.
      {{{kPartMidi, 0}, {kPartMidi, 1}, {kPartMidi, 2}}, {0, 1, 2}},
      {{{kPartMidi, 2}, {kPartMidi, 4}, {kPartMidi, 5}, {kPartMidi, 6}, {kPartMidi, 7}, {kPartMidi, 8},
        {kPartMidi, 10}, {kPartMidi, 11}, {kPartMidi, 13}, {kPartMidi, 20}},
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 10}},
      // Audio lines that swap places move once each.
      {{{kPartMidi, 5}, {kPartAudio, 1}, {kPartAudio, 2}}, {0, 1, 2}},
      {{{kPartAudio, 2}, {kPartAudio, 1}}, {1, 0}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    UseParts(cases[i].parts);
    controller->CompactLines();
    EXPECT_EQ(Lines(), cases[i].lines) << "case " << i;
  }
}

// An older song with MIDI parts on lines 3, 9 and 12 and audio parts on
// lines 3 and 20: the import packs the MIDI lines to 0, 9 and 1 and the
// audio lines after them, the audio line's song-wide volume and pan become
// its own, and the lines get their instruments, the values no line needs
// gone.
TEST_F(PartsTest, AnOlderSongsLinesArePackedAndGetTheirInstrumentsOnImport) {
  TOldSongDesc d;
  const std::vector<std::pair<uint8_t, uint8_t>> parts{{0, 3}, {0, 9}, {0, 12}, {1, 3}, {1, 20}};
  for (size_t i = 0; i < parts.size(); ++i) {
    TOldPartDesc p;
    p.Number = static_cast<int>(i);
    p.Name = "Part " + std::to_string(i);
    p.Kind = parts[i].first;
    p.Line = parts[i].second;
    d.Parts.push_back(p);
  }
  d.Bars = {OldBar(1), OldBar(2)};
  d.IniValues = {{12, 13, 0, 0 | (0 << 8) | (40 << 16)},  // program 40
                 {3, 20, 1, 5},                          // instrument kind 5
                 {3, 3, 91, 30},                         // kept: a controller of a MIDI line
                 {3, 14, 0, 1},                          // gone: a category no line keeps
                 {20, 3, 91, 50}};                       // gone: an audio line keeps volume and pan only
  d.GlobalValues = {{20, 12, 1, 80}, {20, 12, 2, 40}};
  const fs::path dir = ScratchFolder() / "olderlines";
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteBytes(dir / "older.sng", BuildOldSong(d).Bytes);
  ASSERT_TRUE(controller->OpenSong(dir / "older.sng"));
  song = controller->Song.get();
  ASSERT_EQ(song->Parts->Count(), 5);
  EXPECT_EQ(Lines(), (std::vector<int32_t>{0, 9, 1, 2, 3}));
  const TLineData& lines = *song->Lines;
  const TIniValManager& v = lines.InitialValues;
  EXPECT_EQ(v.GetValue(0, kIniCatController, 91), 30);
  EXPECT_EQ(v.GetValue(0, 14, 0), -1);
  EXPECT_EQ(v.GetValue(0, 20, 1), -1);
  EXPECT_EQ(v.GetValue(3, kIniCatController, 7), 80);
  EXPECT_EQ(v.GetValue(3, kIniCatController, 10), 40);
  EXPECT_EQ(v.GetValue(3, kIniCatController, 91), -1);
  // One instrument per MIDI line, none for the audio lines.
  ASSERT_EQ(lines.InitialBand.Count(), 3);
  const TInitialInstrument* first = lines.InitialBand.FindInstrument(0);
  const TInitialInstrument* drums = lines.InitialBand.FindInstrument(9);
  const TInitialInstrument* strings = lines.InitialBand.FindInstrument(1);
  ASSERT_TRUE(first && drums && strings);
  EXPECT_EQ(first->ProgramWord, 0);
  EXPECT_EQ(first->Kind, 5);
  EXPECT_EQ(static_cast<uint32_t>(drums->ProgramWord), 0x80000000u);
  EXPECT_EQ(strings->ProgramWord, 40);
  EXPECT_EQ(strings->Kind, 2);
  // The lines' instruments are playable: the player prepared each.
  EXPECT_GE(strings->InstrumentKey, 0);
  EXPECT_TRUE(prompts.Messages.empty());
}

TEST_F(PartsTest, RenumberingALineTakesItsValuesModeAndMidiPartsAlong) {
  UseParts({{kPartMidi, 5}, {kPartMidi, 5}, {kPartAudio, 5}});
  song->Lines->InitialValues.SetValue(5, kIniCatController, 10, 20);
  song->Lines->LineModes.SetMode(5, 1);
  controller->RenumberLine(5, 2);
  EXPECT_EQ(Lines(), (std::vector<int32_t>{2, 2, 5}));
  EXPECT_EQ(song->Lines->InitialValues.GetValue(2, kIniCatController, 10), 20);
  EXPECT_EQ(song->Lines->InitialValues.GetValue(5, kIniCatController, 10), -1);
  EXPECT_EQ(song->Lines->LineModes.GetMode(2), 1);
  EXPECT_EQ(song->Lines->LineModes.GetMode(5), 0);
}

TEST_F(PartsTest, ALineRemapMovesPartsValuesAndInstrumentsEvenWhenLinesSwap) {
  UseParts({{kPartMidi, 1}, {kPartMidi, 2}, {kPartAudio, 3}, {kPartPlugIn, 0}});
  TLineData& lines = *song->Lines;
  lines.InitialBand.FindInstrument(1)->ProgramWord = 11;
  lines.InitialBand.FindInstrument(2)->ProgramWord = 22;
  lines.InitialValues.SetValue(1, kIniCatController, 10, 1);
  lines.InitialValues.SetValue(2, kIniCatController, 10, 2);
  controller->ApplyLineRemap({{1, 2}, {2, 1}, {3, 17}});
  EXPECT_EQ(Lines(), (std::vector<int32_t>{2, 1, 17, 0}));
  EXPECT_EQ(lines.InitialBand.FindInstrument(2)->ProgramWord, 11);
  EXPECT_EQ(lines.InitialBand.FindInstrument(1)->ProgramWord, 22);
  EXPECT_EQ(lines.InitialValues.GetValue(2, kIniCatController, 10), 1);
  EXPECT_EQ(lines.InitialValues.GetValue(1, kIniCatController, 10), 2);
  EXPECT_EQ(lines.InitialValues.GetValue(17, kIniCatController, 7), 100);
}

TEST_F(PartsTest, InitialInstrumentsComeFromTheLinesProgramValues) {
  UseParts({{kPartMidi, 0}, {kPartMidi, 1}, {kPartMidi, 9}, {kPartMidi, 4}, {kPartAudio, 6}});
  TLineData& lines = *song->Lines;
  lines.InitialValues.SetProgram(0, 1, 2, 3);
  lines.InitialValues.SetProgram(1, 255, 255, 40);  // no bank select
  lines.LineModes.SetMode(4, 1);
  lines.InitialBand.Rekey(-1, 30);  // a line no part uses
  // The instrument kind an older song gives a line; 0 or none mean 2.
  lines.InitialValues.SetValue(0, 20, 1, 5);
  lines.InitialValues.SetValue(1, 20, 1, 0);
  lines.InitialValues.SetValue(9, 20, 1, 1);
  controller->BuildInitialInstruments();
  struct Expected {
    uint32_t word;
    int32_t kind;
  };
  const std::map<int32_t, Expected> expected{
      {0, {3u | 2u << 8 | 1u << 16, 5}}, {1, {40u, 2}}, {4, {0x80000000u, 2}}, {9, {0x80000000u, 1}}};
  ASSERT_EQ(lines.InitialBand.Count(), static_cast<int>(expected.size()));
  for (const auto& [line, want] : expected) {
    const TInitialInstrument* inst = lines.InitialBand.FindInstrument(line);
    ASSERT_NE(inst, nullptr) << line;
    EXPECT_EQ(static_cast<uint32_t>(inst->ProgramWord), want.word) << line;
    EXPECT_EQ(inst->Kind, want.kind) << line;
  }
}

TEST_F(PartsTest, PurgingKeepsOnlyTheValuesALineStillNeeds) {
  UseParts({{kPartMidi, 0}, {kPartAudio, 1}});
  TIniValManager& v = song->Lines->InitialValues;
  v.Clear();
  struct Case {
    int32_t line;
    uint16_t category, number;
    int32_t value;
    bool stays;
  };
  const std::vector<Case> cases{
      {0, 3, 7, 90, true},     {0, 3, 91, 40, true},  {0, 2, 1, 5, true},   {0, 5, 0, 5, true},
      {0, 8, 0, 5, true},      {0, 9, 0, 5, true},    {0, 13, 0, 5, false}, {0, 20, 1, 1, false},
      {0, 3, 93, 0, false},    {0, 3, 94, 0, false},  {0, 3, 93, 12, true}, {1, 3, 7, 90, true},
      {1, 3, 10, 64, true},    {1, 3, 91, 40, false}, {1, 2, 1, 5, false},  {5, 3, 7, 90, false},
  };
  for (const Case& c : cases) v.SetValue(c.line, c.category, c.number, c.value);
  controller->PurgeUnusedIniValues();
  for (const Case& c : cases)
    EXPECT_EQ(v.GetValue(c.line, c.category, c.number) == c.value, c.stays)
        << c.line << " " << c.category << " " << c.number;
}

// ---- notices ----

TEST_F(PartsTest, ThePropertiesWindowMovesAPartToAnotherLine) {
  TSinglePartData* part = controller->AddPart(kPartMidi, {}, {});
  ASSERT_NE(part, nullptr);
  const std::array<int32_t, 2> change{part->Key, 77};
  controller->PartChanged(4, &change);
  EXPECT_EQ(part->Line, 77);
  EXPECT_NE(song->Lines->InitialBand.FindInstrument(77), nullptr);
  // Codes the table does not know change nothing.
  controller->PartChanged(3, &change);
  controller->PartChanged(10, nullptr);
  EXPECT_EQ(part->Line, 77);
}

// The notices of the properties window and the drum display dialog: what
// each code reaches.
TEST_F(PartsTest, EachPartNoticeReachesItsWindows) {
  UseParts({{kPartMidi, 0}, {kPartMidi, 9}});
  TSinglePartData* drums = song->Parts->PartAt(1);
  drums->DrumDisplay = 1;
  const int32_t first = song->Parts->PartAt(0)->Key, drumPart = drums->Key;
  song->Parts->PartAt(0)->Name = "Flute";
  const int32_t set = 3;
  struct Case {
    int32_t code;
    const void* data;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases{
      {2, &first, {"page RepaintTrack " + std::to_string(first), "mixer RenameChannel " + std::to_string(first) + " Flute",
                   "notation PartsChanged 1"}},
      {7, nullptr, {"notation PartsChanged 1"}},
      {8, &set, {"drums SelectDisplaySet 3", "drums ScrollToPitch 35", "drums Show"}},
      {9, nullptr, {"page RepaintTrack " + std::to_string(drumPart), "drums RepaintGridOnChange"}},
      {11, nullptr, {"notation PartsChanged 1"}},
      {1, &first, {}},
      {12, nullptr, {}},
  };
  for (const Case& c : cases) {
    factory.Log.clear();
    controller->PartChanged(c.code, c.data);
    EXPECT_EQ(factory.Log, c.log) << "code " << c.code;
  }
}

// A group's port change, refused when the new port cannot take the
// group's channels: the text shown (none when the mixer changed the port).
TEST_F(PartsTest, APortChangeIsRefusedWhenTheNewPortCannotTakeTheGroupsChannels) {
  UseParts({{kPartMidi, 0}, {kPartAudio, 1}});
  const int32_t midiPart = song->Parts->PartAt(0)->Key, audioPart = song->Parts->PartAt(1)->Key;
  TMixerDef* def = factory.Mixer->LiveDef();
  ASSERT_NE(def, nullptr);
  TGuid plugInPort = NewGuid();
  plugInPort.Bytes[15] = 1;
  const TGuid devicePort = MakeMidiDevicePortGuid("Synth", 0);
  std::vector<int32_t> melodic16, melodic15drum1;
  for (int32_t id = 0; melodic16.size() < 16; ++id)
    if (id % 16 != 9) melodic16.push_back(id);
  melodic15drum1.assign(melodic16.begin(), melodic16.begin() + 15);
  melodic15drum1.push_back(9);
  struct Case {
    const char* what;
    std::vector<int32_t> lines;
    bool audio;
    TGuid port;
    int32_t text;  // -1: changed
  };
  const std::vector<Case> cases{
      {"audio to a MIDI device", {1}, true, devicePort, 4},
      {"audio to a port without a group buffer", {1}, true, plugInPort, 5},
      {"audio to the sampler", {1}, true, DefaultPortGuid(), -1},
      {"16 melodic lines to a device of 15", melodic16, false, devicePort, 254},
      {"two drum lines to a device of one block", {9, 25}, false, devicePort, 255},
      {"15 melodic lines and a drum line to a device", melodic15drum1, false, devicePort, -1},
      {"many lines to a plug-in at once", melodic16, false, plugInPort, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::unique_ptr<Tpchanctrl>> channels;
    auto group = std::make_unique<Tmxgrp>();
    for (int32_t line : c.lines) {
      auto channel = std::make_unique<Tpchanctrl>(line);
      auto spec = std::make_unique<TPartSpecClass>();
      spec->PartNumber = c.audio ? audioPart : midiPart;
      channel->Parts.push_back(std::move(spec));
      group->Channels.Add(channel.get());
      channels.push_back(std::move(channel));
    }
    def->Groups.Add(std::move(group));
    const int32_t index = def->Groups.Count() - 1;
    prompts.Messages.clear();
    factory.Log.clear();
    const TQuorMan::TGroupPortChange change{index, c.port};
    controller->PartChanged(5, &change);
    const bool changed =
        std::count(factory.Log.begin(), factory.Log.end(), "mixer ChangePortDevice " + std::to_string(c.lines[0])) == 1;
    if (c.text < 0) {
      EXPECT_TRUE(prompts.Messages.empty());
      EXPECT_TRUE(changed);
    } else {
      ASSERT_EQ(prompts.Messages.size(), 1u);
      EXPECT_EQ(prompts.Messages[0].Text, LangText(c.text));
      EXPECT_FALSE(changed);
    }
    def->Groups.DeleteAndFree(index);
  }
}

// ---- instruments ----

// A song saved with the GM bank, its collection's GUID then changed in the
// file to one no installed collection has: the open names the collection
// once with text 0 and the line plays the default collection.
TEST_F(PartsTest, ACollectionThatIsNotInstalledIsNamedOnceAndTheDefaultOnePlays) {
  TInstrumentCollectionList* list = controller->Collections();
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->DefaultCollection(), nullptr);
  const TGuid installed = list->DefaultCollection()->DLID;
  const fs::path dir = ScratchFolder() / "missingcollection";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "song.qvr";
  ASSERT_TRUE(controller->SaveSong(file, -1));
  std::vector<uint8_t> bytes = ReadBytes(file);
  const TGuid missing = NewGuid();
  size_t replaced = 0;
  for (auto it = bytes.begin(); (it = std::search(it, bytes.end(), installed.Bytes.begin(), installed.Bytes.end())) !=
                                bytes.end();
       ++replaced)
    it = std::copy(missing.Bytes.begin(), missing.Bytes.end(), it);
  ASSERT_GT(replaced, 0u);
  WriteBytes(file, bytes);
  prompts.Messages.clear();
  ASSERT_TRUE(controller->OpenSong(file));
  song = controller->Song.get();
  ASSERT_EQ(prompts.Messages.size(), 1u);
  EXPECT_EQ(prompts.Messages[0].Text, list->DefaultCollection()->Name + LangText(0));
  const TSinglePartData* part = song->Parts->PartAt(0);
  const TInitialInstrument* inst = song->Lines->InitialBand.FindInstrument(part->Line);
  ASSERT_NE(inst, nullptr);
  int32_t key = -1;
  controller->Player()->PrepareProgram(part->Line, inst->ProgramWord, list->DefaultCollection(), key);
  EXPECT_EQ(inst->InstrumentKey, key);
}

// ---- releasing the sounds no line needs ----

// The null audio device stepped by the test once the song is open: blocks
// run only when the test delivers them.
class SteppedPartsTest : public PartsTest {
 protected:
  void SetUp() override {
    PartsTest::SetUp();
    driver = dynamic_cast<TNullAudioDriver*>(AsioManager().Driver());
    ASSERT_NE(driver, nullptr);
    Switch(TNullAudioMode::Stepped);
  }
  void TearDown() override {
    if (driver) Switch(TNullAudioMode::Paced);
    PartsTest::TearDown();
  }
  void Switch(TNullAudioMode mode) {
    driver->Stop();
    driver->SetMode(mode);
    driver->Start();
  }
  void Step(int32_t n) { driver->Step(n); }
  // Runs work while another thread delivers blocks: first what before does
  // (when given), then one block every millisecond until work returns.
  void WithAudio(const std::function<void()>& work, const std::function<void()>& before = {}) {
    std::atomic<bool> done{false};
    std::thread audio([&, this] {
      if (before) before();
      while (!done.load()) {
        Step(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    work();
    done.store(true);
    audio.join();
  }
  static bool Active(int32_t key) { return key >= 0 && FindActiveInstrumentByKey(static_cast<uint32_t>(key)); }
  TNullAudioDriver* driver = nullptr;
};

// The line's old sound stays while the audio thread may still play it (no
// block, then one block after the program was sent), and goes after the
// second; the sounds a program change of the part or the line's new
// program name stay, one no line needs goes.
TEST_F(SteppedPartsTest, ALinesOldSoundIsReleasedOnlyOnceNoBlockCanStillPlayIt) {
  ASSERT_TRUE(SamplerAudioRunning());
  const TSinglePartData* part = song->Parts->PartAt(0);
  const int32_t line = part->Line;
  ASSERT_EQ(controller->Player()->ChannelNodeKind(line), kNodeSampler);
  ASSERT_NE(song->Lines->InitialBand.FindInstrument(line), nullptr);
  const TDLSSummaryClass* gm = controller->Collections()->DefaultCollection();
  ASSERT_NE(gm, nullptr);
  auto keyOfLine = [&] { return song->Lines->InitialBand.FindInstrument(line)->InstrumentKey; };

  WithAudio([&] { controller->SetLineInstrument(line, gm->DLID, 10, -1); });
  const int32_t oldKey = keyOfLine();
  ASSERT_TRUE(Active(oldKey));
  // A program change of the part to program 30, and program 50 made
  // playable but used by nothing.
  int32_t changeKey = -1, strayKey = -1;
  ASSERT_TRUE(controller->Player()->ActivateProgram(30, gm, changeKey));
  ASSERT_TRUE(controller->Player()->ActivateProgram(50, gm, strayKey));
  auto* change = new TBarEventRec;
  change->Type = kEvProgram;
  change->Part = part->Key;
  SetProgramEventValue(*change, 30, changeKey);
  change->Next = song->Head->Events;
  song->Head->Events = change;

  bool beforeAnyBlock = false, afterOneBlock = false;
  WithAudio([&] { controller->SetLineInstrument(line, gm->DLID, 20, -1); },
            [&] {
              // Well past the time a fixed wait would have given the audio.
              std::this_thread::sleep_for(std::chrono::milliseconds(40));
              beforeAnyBlock = Active(oldKey);
              Step(1);
              std::this_thread::sleep_for(std::chrono::milliseconds(40));
              afterOneBlock = Active(oldKey);
            });
  EXPECT_TRUE(beforeAnyBlock);
  EXPECT_TRUE(afterOneBlock);
  EXPECT_FALSE(Active(oldKey));
  EXPECT_TRUE(Active(keyOfLine()));
  EXPECT_TRUE(Active(changeKey));
  EXPECT_FALSE(Active(strayKey));
  // What the release kept is what the song needs.
  TLoadedSoundsList loaded;
  controller->CollectLoadedSounds(loaded);
  std::vector<int32_t> words;
  for (const TLoadedSound* sound : loaded) {
    EXPECT_EQ(sound->SoundGuid, gm->DLID);
    words.push_back(sound->Key);
  }
  auto listed = [&](int32_t word) { return std::find(words.begin(), words.end(), word) != words.end(); };
  EXPECT_TRUE(listed(0));  // the default collection's first program
  EXPECT_TRUE(listed(20));
  EXPECT_TRUE(listed(30));
  EXPECT_FALSE(listed(10));
  EXPECT_FALSE(listed(50));
}

}  // namespace
}  // namespace quor::test
