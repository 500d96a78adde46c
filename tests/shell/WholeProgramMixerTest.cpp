// The program's mixer window joined to the controller: an imported song's
// channels become the window's strips over a live definition the player
// builds its graph from, the import's initial SysEx lands in the window, and
// a saved song brings the same mixer back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPoint>
#include <QPushButton>
#include <QTabBar>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "WholeProgram.h"
#include "audiofiles/WaveStreams.h"
#include "engine/AsioManager.h"
#include "engine/AudioKernelInterface.h"
#include "engine/AudioRecording.h"
#include "engine/QuorPlayer.h"
#include "engine/CrossOverGate.h"
#include "files/Sequence_D.h"
#include "platform/audio/NullAudio.h"
#include "shell/MidiInputMapperEdit.h"
#include "shell/views/ArrangeViews.h"
#include "shell/views/MixerView.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"
#include "song/RegionCollection.h"
#include "song/SysexList.h"
#include "song/WaveCollection.h"
#include "support/PumpUntil.h"
#include "support/ScratchFolder.h"
#include "support/TestEnv.h"
#include "windows/Arrange.h"
#include "windows/MixElems.h"
#include "windows/MixerControls.h"
#include "windows/SoundMix.h"

namespace quor::test {
namespace {

namespace fs = std::filesystem;

const std::vector<uint8_t> kReset{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// A MIDI file of three tracks, one note each on MIDI channels 1 to 3; the
// first track opens with the GM reset SysEx.
std::vector<uint8_t> ThreePartMidi() {
  std::vector<uint8_t> bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 0x60};
  for (uint8_t channel = 0; channel < 3; ++channel) {
    std::vector<uint8_t> track;
    if (channel == 0) track = {0x00, 0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    const std::vector<uint8_t> note{0x00, static_cast<uint8_t>(0x90 | channel), 0x3C, 0x64, 0x60,
                                    static_cast<uint8_t>(0x80 | channel), 0x3C, 0x00, 0x00, 0xFF, 0x2F, 0x00};
    track.insert(track.end(), note.begin(), note.end());
    const std::vector<uint8_t> head{'M', 'T', 'r', 'k', 0, 0, 0, static_cast<uint8_t>(track.size())};
    bytes.insert(bytes.end(), head.begin(), head.end());
    bytes.insert(bytes.end(), track.begin(), track.end());
  }
  return bytes;
}

size_t FindId(const std::vector<uint8_t>& bytes, const char* id) {
  const auto it = std::search(bytes.begin(), bytes.end(), id, id + 4);
  return it == bytes.end() ? std::string::npos : static_cast<size_t>(it - bytes.begin());
}

// The chunk or form whose id is at the position (its head before it).
std::vector<uint8_t> ChunkAt(const std::vector<uint8_t>& bytes, size_t id, bool form) {
  const size_t head = form ? id - 8 : id;
  const size_t sizeAt = head + 4;
  const uint32_t size =
      bytes[sizeAt] | bytes[sizeAt + 1] << 8 | bytes[sizeAt + 2] << 16 | uint32_t(bytes[sizeAt + 3]) << 24;
  const size_t end = std::min(bytes.size(), head + 8 + size);
  return {bytes.begin() + static_cast<std::ptrdiff_t>(head), bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

// The channels of the window's live definition, each shown as a strip of
// the window.
std::vector<int32_t> ShownChannels(const windows::TSoundMixer& window) {
  std::vector<int32_t> channels;
  if (!window.Def()) return channels;
  for (const Tmxgrp* g : window.Def()->Groups)
    for (const Tpchanctrl* c : g->Channels) {
      const auto* strip = dynamic_cast<const QWidget*>(c->Strip.get());
      if (strip && window.isAncestorOf(strip) && !strip->isHidden()) channels.push_back(c->Index);
    }
  return channels;
}

std::vector<uint8_t> FirstInitialSysex(const windows::TSoundMixer& window) {
  const TSyxList* list = window.DefaultInitialSysex();
  if (!list || list->Count() == 0) return {};
  const TMemChunk* m = list->MessageAt(0);
  return {m->Data(), m->Data() + m->Size()};
}

TEST(WholeProgramMixer, AnImportedSongsStripsLiveInTheMixerWindowAndComeBackFromItsSave) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  auto* view = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
  ASSERT_NE(view, nullptr);
  windows::TSoundMixer& window = view->Window();

  const fs::path dir = ScratchFolder() / "mixerwindow";
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteBytes(dir / "three.mid", ThreePartMidi());
  ASSERT_TRUE(controller->OpenSong(dir / "three.mid"));
  ASSERT_NE(window.Def(), nullptr);
  EXPECT_GE(window.Def()->Groups.Count(), 1);
  const std::vector<int32_t> channels = ShownChannels(window);
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(FirstInitialSysex(window), kReset);
  // The player's graph was built from the window's definition: every
  // channel has its node there.
  for (int32_t c : channels) EXPECT_NE(controller->Player()->ChannelNodeKind(c), 0) << c;
  EXPECT_GE(controller->Player()->TrackCount(), 1);

  const fs::path first = dir / "first.qvr", second = dir / "second.qvr";
  ASSERT_TRUE(controller->SaveSong(first, -1));
  ASSERT_TRUE(controller->OpenSong(first));
  EXPECT_EQ(ShownChannels(window), channels);
  EXPECT_EQ(FirstInitialSysex(window), kReset);
  ASSERT_TRUE(controller->SaveSong(second, -1));
  const std::vector<uint8_t> a = ReadBytes(first), b = ReadBytes(second);
  for (const auto& [id, form] : {std::pair{"MMAP", true}, std::pair{"tmpm", false}, std::pair{"MXLI", true}}) {
    const size_t inA = FindId(a, id), inB = FindId(b, id);
    ASSERT_NE(inA, std::string::npos) << id;
    ASSERT_NE(inB, std::string::npos) << id;
    EXPECT_EQ(ChunkAt(a, inA, form), ChunkAt(b, inB, form)) << id;
  }
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

// A mute made on a strip of the window is kept in the song:
// after a save and an open the channel is muted again, in the muted set the
// player obeys.
TEST(WholeProgramMixer, AStripsMuteComesBackWithTheSavedSong) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  auto* view = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
  ASSERT_NE(view, nullptr);
  windows::TSoundMixer& window = view->Window();
  const fs::path dir = ScratchFolder() / "mixermutes";
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteBytes(dir / "three.mid", ThreePartMidi());
  ASSERT_TRUE(controller->OpenSong(dir / "three.mid"));
  const std::vector<int32_t> channels = ShownChannels(window);
  ASSERT_EQ(channels.size(), 3u);
  auto strip = [&](int32_t id) {
    Tpchanctrl* c = nullptr;
    return window.Channels().TryGet(id, c) ? dynamic_cast<windows::TChanControl*>(c->Strip.get()) : nullptr;
  };
  ASSERT_NE(strip(channels[1]), nullptr);
  {
    windows::TMixerUserChange user;
    strip(channels[1])->SetMute(true);
  }
  EXPECT_TRUE(window.MutedSet.Contains(channels[1]));
  EXPECT_FALSE(window.MutedSet.Contains(channels[0]));

  const fs::path saved = dir / "muted.qvr";
  ASSERT_TRUE(controller->SaveSong(saved, -1));
  ASSERT_TRUE(controller->OpenSong(dir / "three.mid"));
  EXPECT_FALSE(window.MutedSet.Contains(channels[1]));
  ASSERT_TRUE(controller->OpenSong(saved));
  ASSERT_EQ(ShownChannels(window), channels);
  EXPECT_TRUE(strip(channels[1])->Muted());
  EXPECT_TRUE(window.MutedSet.Contains(channels[1]));
  int32_t walked = -1;
  ASSERT_TRUE(window.NextMutedChannel(walked));
  EXPECT_EQ(walked, channels[1]);
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

// Docked beside the arrange window, each channel strip stands at its part's
// track and takes the track's height; the automation labels show only while
// the mixer is docked.
TEST(WholeProgramMixer, DockedStripsStandBesideTheirTracks) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  auto* view = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
  auto* page = dynamic_cast<TArrangePageAdapter*>(controller->ArrangePage());
  ASSERT_NE(view, nullptr);
  ASSERT_NE(page, nullptr);
  ASSERT_NE(controller->ArrangeDesk(), nullptr);
  windows::TSoundMixer& window = view->Window();
  const fs::path dir = ScratchFolder() / "mixerdocked";
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteBytes(dir / "three.mid", ThreePartMidi());
  ASSERT_TRUE(controller->OpenSong(dir / "three.mid"));
  controller->Gate->AutomationItems.LabelFactory = windows::MixerLabelFactory();
  TAutoMxItemRep* automation = controller->Gate->AutomationItems.FindOrAdd("Auto", TGuid{}, 0, 0);
  ASSERT_NE(automation, nullptr);

  controller->ArrangeDesk()->Show();
  ASSERT_TRUE(controller->ArrangeDesk()->DockMixer(&window));
  QApplication::processEvents();
  ASSERT_TRUE(controller->MixerIsDocked());
  // A taller second track moves the strips below it with it.
  page->Window().FindTrackDisplay(window.Def()->Groups[0]->Channels[1]->Parts[0]->PartNumber)->resize(
      page->Window().width(), 150);
  controller->Gate->DoRefreshMixer();
  int32_t checked = 0;
  int32_t lastTop = -1;
  for (const Tmxgrp* g : window.Def()->Groups)
    for (const Tpchanctrl* c : g->Channels) {
      SCOPED_TRACE(c->Index);
      const auto* strip = dynamic_cast<const QWidget*>(c->Strip.get());
      const windows::TChandisplay* track = page->Window().FindTrackDisplay(c->Parts[0]->PartNumber);
      ASSERT_NE(strip, nullptr);
      ASSERT_NE(track, nullptr);
      const int32_t top = track->mapToGlobal(QPoint(0, 0)).y();
      EXPECT_EQ(strip->mapToGlobal(QPoint(0, 0)).y(), top);
      EXPECT_EQ(c->TrackHeight, track->height());
      EXPECT_GT(top, lastTop);
      lastTop = top + track->height() - 1;
      ++checked;
    }
  EXPECT_EQ(checked, 3);
  auto* label = dynamic_cast<QWidget*>(automation->Label.get());
  ASSERT_NE(label, nullptr);
  controller->MixerDockChanged(false);
  EXPECT_TRUE(label->isHidden());
  controller->MixerDockChanged(true);
  EXPECT_FALSE(label->isHidden());
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

// The strip's input map popup, "edit/add new": the input mapping dialog
// comes up, act works it and closes it.
void EditInputMapOfStrip(windows::TChanControl& strip, const std::function<void(TMidiInputMapperForm&)>& act) {
  int shown = 0;
  QTimer timer;
  timer.setInterval(10);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<TMidiInputMapperForm*>(QApplication::activeModalWidget());
    if (!dialog || !dialog->isVisible()) return;
    ++shown;
    timer.stop();
    act(*dialog);
  });
  const windows::TStripRect& r = strip.Elements()[windows::ceInputMap];
  const QPoint at((r.Left + r.Right) / 2, (r.Top + r.Bottom) / 2);
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), QPointF(strip.mapToGlobal(at)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(&strip, &press);
  QMenu* menu = windows::InputMapPopup();
  ASSERT_NE(menu, nullptr);
  ASSERT_FALSE(menu->actions().isEmpty());
  QAction* edit = menu->actions().back();
  ASSERT_EQ(edit->text().toStdString(), "edit/add new");
  menu->hide();
  timer.start();
  edit->trigger();
  timer.stop();
  EXPECT_EQ(shown, 1);
}

// The page chosen in the input mapping dialog opened from a strip is the
// strip's after OK (stored with its settings, so a rebuild keeps it), and
// Exit leaves the strip as it was; a page deleted in the dialog moves the
// strips of the pages after it one page down.
TEST(WholeProgramMixer, TheInputMapPageChosenInTheDialogIsTheStrips) {
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  auto controller = std::make_unique<TQuorMan>(factory);
  auto* view = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
  ASSERT_NE(view, nullptr);
  windows::TSoundMixer& window = view->Window();
  const fs::path dir = ScratchFolder() / "mixerinputmap";
  fs::remove_all(dir);
  fs::create_directories(dir);
  WriteBytes(dir / "three.mid", ThreePartMidi());
  ASSERT_TRUE(controller->OpenSong(dir / "three.mid"));
  const std::vector<int32_t> channels = ShownChannels(window);
  ASSERT_EQ(channels.size(), 3u);
  auto strip = [&](size_t i) {
    Tpchanctrl* c = nullptr;
    return window.Channels().TryGet(channels[i], c) ? dynamic_cast<windows::TChanControl*>(c->Strip.get()) : nullptr;
  };
  auto pages = [&] {
    std::vector<int32_t> p;
    for (size_t i = 0; i < channels.size(); ++i) p.push_back(strip(i) ? strip(i)->InputMapPage() : -1);
    return p;
  };
  ASSERT_EQ(pages(), (std::vector<int32_t>{0, 0, 0}));

  // A second page, made and chosen: OK.
  EditInputMapOfStrip(*strip(0), [](TMidiInputMapperForm& d) {
    d.NewMapButton->click();
    EXPECT_EQ(d.CurrentPage(), 1);
    d.OKButton->click();
  });
  EXPECT_EQ(pages(), (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(controller->Player()->InputMapperCount(), 2);
  EXPECT_EQ(controller->UndoStack().GetUndoCaption(), "midi input map");
  window.RebuildMixer();
  EXPECT_EQ(pages(), (std::vector<int32_t>{1, 0, 0}));

  // A third page made and chosen, then Exit: nothing changes.
  EditInputMapOfStrip(*strip(1), [](TMidiInputMapperForm& d) {
    d.NewMapButton->click();
    d.ExitButton->click();
  });
  EXPECT_EQ(pages(), (std::vector<int32_t>{1, 0, 0}));
  EXPECT_EQ(controller->Player()->InputMapperCount(), 2);

  // From the third strip: page A deleted (B becomes A), OK. The first strip
  // followed its page down; the third has the page left current.
  EditInputMapOfStrip(*strip(2), [](TMidiInputMapperForm& d) {
    EXPECT_EQ(d.CurrentPage(), 0);
    d.DeleteMapButton->click();
    EXPECT_EQ(d.PageCount(), 1);
    d.OKButton->click();
  });
  EXPECT_EQ(pages(), (std::vector<int32_t>{0, 0, 0}));
  EXPECT_EQ(controller->Player()->InputMapperCount(), 1);
  EXPECT_TRUE(prompts.Messages.empty());
  controller.reset();
}

// A song with an audio part added, its strip on the first input, and every
// input of the Null device playing a level of its own: 1/16 on the first,
// 1/8 on the second.
class TStripTakes {
 public:
  TProgramCore core;
  TFakePrompts prompts;
  TWholeProgramFactory factory;
  std::unique_ptr<TQuorMan> controller;
  windows::TSoundMixer* window = nullptr;
  TNullAudioDriver* null = nullptr;

  // Fails the test when the song or the part cannot be made.
  void SetUp(const char* name) {
    QuorRegistry().SetWavDir(MakeTempDir(std::string(name) + "takes").string());
    controller = std::make_unique<TQuorMan>(factory);
    auto* view = dynamic_cast<TMixerWindowView*>(&controller->Mixer());
    ASSERT_NE(view, nullptr);
    window = &view->Window();
    null = dynamic_cast<TNullAudioDriver*>(AsioManager().Driver());
    ASSERT_NE(null, nullptr);
    null->Stop();
    null->SetInputGenerator([](int32_t channel, int64_t, int32_t* samples, int32_t frames) {
      std::fill(samples, samples + frames, (channel + 1) << 27);
    });
    null->Start();
    const fs::path dir = ScratchFolder() / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    WriteBytes(dir / "three.mid", ThreePartMidi());
    ASSERT_TRUE(controller->OpenSong(dir / "three.mid"));
    ASSERT_NO_FATAL_FAILURE(AddAudioPart(key, line));
  }

  ~TStripTakes() {
    if (null) {
      null->Stop();
      null->SetInputGenerator(nullptr);
      null->Start();
    }
    controller.reset();
  }

  // A new audio part whose strip takes the first input alone.
  void AddAudioPart(int32_t& partKey, int32_t& partLine) {
    TSinglePartData* added = controller->AddPart(kPartAudio, {}, {});
    ASSERT_NE(added, nullptr);
    partKey = added->Key;
    partLine = added->Line;
    ASSERT_NE(Strip(partLine), nullptr);
    windows::TMixerUserChange user;
    Strip(partLine)->SetAudioInput1(0);
    Strip(partLine)->SetAudioInput2(-1);
  }

  windows::TChanControl* Strip(int32_t onLine) const {
    Tpchanctrl* c = nullptr;
    return window->Channels().TryGet(onLine, c) ? dynamic_cast<windows::TChanControl*>(c->Strip.get()) : nullptr;
  }

  // Only the parts given are armed.
  void Arm(const std::vector<int32_t>& keys) {
    Museq_D& song = *controller->Song;
    int32_t i = -1;
    TSinglePartData* p = nullptr;
    while (song.Parts->NextPart(i, p))
      p->RecordState = std::find(keys.begin(), keys.end(), p->Key) != keys.end() ? 2 : 0;
    controller->CreateRecordingObjects();
    for (int32_t k : keys) ASSERT_NE(TQuorMan::RecordingObjectOf(*song.Parts->FindPart(k)), nullptr);
  }

  // Records a while; the part's take, from the first sample fed on.
  void RecordTake(int32_t partKey, int32_t& channels, std::vector<float>& fed) {
    Museq_D& song = *controller->Song;
    controller->StartRecording();
    ASSERT_TRUE(controller->IsRecording());
    TQuorAudioGraph& graph = controller->Player()->Graph();
    const int64_t from = graph.GetGraphRefTime();
    ASSERT_TRUE(PumpUntil([&] { return graph.GetGraphRefTime() >= from + 5'000'000; }));
    controller->Stop();
    const TAudioRegion* region = nullptr;
    ASSERT_TRUE(PumpUntil([&] {
      for (barheadtyp* b = song.Head; b && !region; b = b->Next)
        for (TNoteRec* n = PartFirstNote(b, partKey); n && !region; n = n->Next)
          if (n->RegionId) region = song.Regions->RegionById(n->RegionId);
      return region != nullptr;
    }));
    const TAudioWave* wave = song.Waves->WaveByKey(region->WaveKey);
    ASSERT_NE(wave, nullptr);
    int32_t rate = 0;
    int64_t count = 0;
    std::vector<float> s = LoadWaveAsFloat(wave->FileName, rate, channels, count);
    ASSERT_GT(channels, 0);
    size_t first = 0;
    while (first < s.size() && s[first] == 0.0f) first += static_cast<size_t>(channels);
    ASSERT_LT(first, s.size());
    fed.assign(s.begin() + static_cast<std::ptrdiff_t>(first), s.end());
  }

  int32_t key = -1, line = -1;
};

// An armed audio part whose inputs are changed on its strip is armed
// again: its take records what comes in on the inputs it was changed to
// (here a pair in place of one input).
TEST(WholeProgramMixer, AnArmedAudioPartRecordsFromTheInputsItsStripWasChangedTo) {
  TStripTakes t;
  ASSERT_NO_FATAL_FAILURE(t.SetUp("mixerrearm"));
  ASSERT_NO_FATAL_FAILURE(t.Arm({t.key}));
  {
    windows::TMixerUserChange user;
    t.Strip(t.line)->SetAudioInput2(1);
  }
  int32_t channels = 0;
  std::vector<float> s;
  ASSERT_NO_FATAL_FAILURE(t.RecordTake(t.key, channels, s));
  ASSERT_EQ(channels, 2);
  EXPECT_FLOAT_EQ(s[0], 1.0f / 16);
  EXPECT_FLOAT_EQ(s[1], 1.0f / 8);
  EXPECT_FLOAT_EQ(s[s.size() - 2], 1.0f / 16);
  EXPECT_FLOAT_EQ(s[s.size() - 1], 1.0f / 8);
  EXPECT_TRUE(t.prompts.Messages.empty());
}

// Undoing the change of a strip's inputs arms the part again on the inputs
// the undo gave back; an armed part whose strip kept its inputs is left
// armed as it was (its waiting take is not made anew).
TEST(WholeProgramMixer, AfterAnUndoOfItsStripsInputsAnArmedAudioPartRecordsFromTheRestoredOnes) {
  TStripTakes t;
  ASSERT_NO_FATAL_FAILURE(t.SetUp("mixerrearmundo"));
  int32_t otherKey = -1, otherLine = -1;
  ASSERT_NO_FATAL_FAILURE(t.AddAudioPart(otherKey, otherLine));
  ASSERT_NE(otherLine, t.line);
  ASSERT_NO_FATAL_FAILURE(t.Arm({t.key, otherKey}));
  TAudioRecordingObject* other = TQuorMan::RecordingObjectOf(*t.controller->Song->Parts->FindPart(otherKey));
  {
    windows::TMixerUserChange user;
    t.Strip(t.line)->SetAudioInput2(1);
  }
  const fs::path otherTake = other->Take().FileName;
  ASSERT_EQ(t.controller->UndoStack().GetUndoCaption(), "monitor chn");
  t.controller->UndoLast();
  ASSERT_EQ(t.Strip(t.line)->AudioInput1(), 0);
  ASSERT_EQ(t.Strip(t.line)->AudioInput2(), -1);
  EXPECT_EQ(other->Take().FileName, otherTake);
  int32_t channels = 0;
  std::vector<float> s;
  ASSERT_NO_FATAL_FAILURE(t.RecordTake(t.key, channels, s));
  EXPECT_EQ(channels, 1);
  EXPECT_FLOAT_EQ(s.front(), 1.0f / 16);
  EXPECT_FLOAT_EQ(s.back(), 1.0f / 16);
  EXPECT_TRUE(t.prompts.Messages.empty());
}

// An undo that brings a mixer definition back builds the mixer anew; the
// armed part records on the new one, from its strip's inputs.
TEST(WholeProgramMixer, AfterAnUndoThatRebuildsTheMixerAnArmedAudioPartStillRecords) {
  TStripTakes t;
  ASSERT_NO_FATAL_FAILURE(t.SetUp("mixerrearmrebuild"));
  ASSERT_NO_FATAL_FAILURE(t.Arm({t.key}));
  const Tmxgrp* group = t.window->Def()->Groups[0];
  ASSERT_GT(group->Buffers.Count(), 0);
  auto* bus = dynamic_cast<windows::TBusBufControl*>(group->Buffers[0]->Strip.get());
  ASSERT_NE(bus, nullptr);
  {
    windows::TMixerUserChange user;
    bus->SetOutputPair(bus->OutputPair() + 1);
  }
  ASSERT_EQ(t.controller->UndoStack().GetUndoCaption(), "output");
  t.controller->UndoLast();
  int32_t channels = 0;
  std::vector<float> s;
  ASSERT_NO_FATAL_FAILURE(t.RecordTake(t.key, channels, s));
  EXPECT_EQ(channels, 1);
  EXPECT_FLOAT_EQ(s.front(), 1.0f / 16);
  EXPECT_FLOAT_EQ(s.back(), 1.0f / 16);
  EXPECT_TRUE(t.prompts.Messages.empty());
}

}  // namespace
}  // namespace quor::test
