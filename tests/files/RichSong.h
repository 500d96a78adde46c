// A rich song for the song-file tests (several parts, ties within and
// across bars, every kind of bar event, symbols, passages, an audio wave
// with regions, fonts, a score definition, attributes, notes), the fake
// mixer window and player that write the engine's chunks, and the fake
// that takes them back when a song is opened.
#pragma once
#include <cstdlib>
#include <memory>

#include <QTextDocument>

#include "audiofiles/WaveStreams.h"
#include "files/FilesFixture.h"
#include "files/SaveAndLoad.h"
#include "files/SongOpen.h"
#include "files/SongFileFixture.h"
#include "files/WordPadUnit.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/SongFixture.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "song/WaveCollection.h"
#include "support/TestFiles.h"

namespace quor::test {

// A 16-bit (or float) sine WAV of the given frames.
inline void MakeWave(const std::filesystem::path& file, int32_t frames, int32_t channels = 2, int32_t bits = 16,
                     int32_t rate = 44100) {
  std::vector<float> s(static_cast<size_t>(frames * channels));
  for (size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
  SaveFloatAsWave(file, s.data(), rate, channels, bits, static_cast<int64_t>(s.size()));
}

// Writes what it holds: a mixer map form, strip settings and positions.
class TFakeMixer : public TSongMixer, public TMixerMapWriter {
 public:
  TFakeMixer() {
    TMemoryStream s;
    int64_t form = RiffWriteListHeader(s, "RIFF", "MMAP");
    const uint8_t head[] = {1, 2, 3, 4, 5};
    RiffWriteChunk(s, "mhdr", head, sizeof head);
    RiffPatchSize(s, form);
    MapForm = s.TakeBytes();
    Tmp.Channels = {{{1, 2, 3, 4, 5}}, {{-1, 0, 7, 8, 9}}};
    Tmp.MixBuffers = {{{10, 20, 30, 40, 50}}};
    Positions.Items = {{{1, 2, 3, 4}, {7, 8, 9}}, {{0, 0, 0, 0}, {}}};
  }
  bool WriteMixerList(TStream& s) override {
    WriteMixerPositions(s, Positions);
    return true;
  }
  void WriteSettings(TStream& s) override { WriteMixerSettings(s, *this, Tmp); }
  void WriteMixerMap(TStream& s) override { s.WriteBuffer(MapForm.data(), MapForm.size()); }
  const TMixerTmpSettings& TmpSettings() const override { return Tmp; }

  std::vector<uint8_t> MapForm;
  TMixerTmpSettings Tmp;
  TMixGrpTrackPositions Positions;
};

class TFakeInputMaps : public TInputMapWriter {
 public:
  TFakeInputMaps() {
    Pages.push_back(std::make_unique<TInputMapPage>());
    TInputMapEntryRec remap{0x01003C00, GuidOf(7), 0, 64, 3};
    TInputMapEntryRec automation{0x00030700, GuidOf(8), 1, 0, 0};
    automation.SetParamIndex(0x0102);
    Pages[0]->Entries = {remap, automation};
    Pages[0]->Fixed = {{259, GuidOf(9)}};
    Pages.push_back(std::make_unique<TInputMapPage>());
  }
  void WriteInputMaps(TStream& s) override {
    for (size_t i = 0; i < Pages.size(); ++i) WriteInputMapPage(s, static_cast<int32_t>(i), *Pages[i]);
  }
  TInputMapPages Pages;
};

// Takes what the open step hands on and can write it again.
class TFakeMixerLoader : public TSongMixerLoader {
 public:
  void InstallInputMaps(TInputMapPages pages) override { Maps.Pages = std::move(pages); }
  void LoadMixer(const std::filesystem::path& mapFile, std::unique_ptr<TMixGrpTrackPositions> positions,
                 std::unique_ptr<TMixerTmpSettings> settings) override {
    MapFile = mapFile;
    Mixer.MapForm = mapFile.empty() ? std::vector<uint8_t>() : FileBytes(mapFile);
    if (!mapFile.empty()) std::filesystem::remove(mapFile);
    Mixer.Positions = positions ? *positions : TMixGrpTrackPositions();
    Mixer.Tmp = settings ? *settings : TMixerTmpSettings();
  }
  std::filesystem::path MapFile;
  TFakeMixer Mixer;
  TFakeInputMaps Maps;
};

inline void AddRichEvents(barheadtyp* bar, int i) {
  TBarEventRec* cursor = nullptr;
  for (uint8_t type : {kEvPolyPressure, kEvController, kEvChannelPressure, kEvPitchBend, kEvPartParam,
                       kEvDrumParam, kEvAutomation, kEvProgram, kEvSysex, kEvTempo}) {
    std::unique_ptr<TBarEventRec> ev;
    if (type == kEvTempo) {
      ev = NewTempoEvent(90 + i, 96 * i, 0);
    } else {
      ev = NewBarEvent(type, type * 3, i % 2, 40 + type, 0, 24 * type, 0);
      if (type == kEvProgram) SetProgramEventValue(*ev, 0x00010203 + i, 5);
      if (type == kEvSysex) {
        const uint8_t msg[] = {0xF0, 0x43, uint8_t(i), 0xF7};
        SetBarEventData(*ev, msg, sizeof msg);
      }
    }
    InsertBarEvent(bar, cursor, std::move(ev));
  }
}

// Four bars of 4/4 and one of 3/4; part 0 (piano) and part 1 (bass) have
// notes, part 2 is an audio part with a clip on the wave.
template <class Song = Museq_A>
std::unique_ptr<Song> MakeRichSong(const std::filesystem::path& folder) {
  auto song = MakeSong<Song>(5);
  song->BarByIndex(4)->Numerator = 3;
  song->InitialTempo->SetTempo(112.5);
  song->PlayArea->A = 3;
  song->PlayArea->B = -2;
  song->Parts->AddNewPart(kPartMidi, 0, "Piano");
  song->Parts->AddNewPart(kPartMidi, 1, "Bass");
  song->Parts->AddNewPart(kPartAudio, 2, "Vocals");
  int i = 0;
  TNoteRec* previous = nullptr;
  for (barheadtyp* b = song->Head; b; b = b->Next, ++i) {
    for (uint8_t s = 0; s < 3; ++s) {
      TNoteRec* n = AddNote(b, 0, s, 1, 4, static_cast<uint8_t>(60 + s + i));
      n->Velocity = static_cast<uint8_t>(70 + s);
      n->StartOffset = -s;
      n->Spelling = 1;
    }
    AddNote(b, 1, 0, 2, 4, 36)->Spelling = 1;
    // A tie from the last note of the bar before into this bar's first.
    TNoteRec* first = PartFirstNote(b, 0);
    if (previous) {
      previous->TieNext = first;
      first->TiePrev = previous;
    }
    previous = first->Next->Next;
    AddRichEvents(b, i);
    auto sym = NewSymbolNode(false);
    sym->Kind = 5;
    sym->SubKind = 'p';
    sym->Y = -20;
    PartSlot(b, 0, true)->FirstSymbol = sym.release();
  }
  song->Passages->AddPassage(0, "Intro", 0, 0, 0, 1, 384);

  const std::filesystem::path wave = folder / "take1.wav";
  MakeWave(wave, 22050);
  const int32_t key = ImportWaveFile(*song->Waves, 0, wave);
  song->Regions->AddRegion(key, "Take 1", 0, 0, 2500000);
  song->Regions->AddRegion(key, "Take 1 end", 2500000, 0, 2500000);

  song->Fonts->PredefinedCount = 1;
  TSongFontRec font;
  font.SetKindName("Lyrics");
  InitSongFontRec(-14, nullptr, font.LogFont);
  font.LogFont.SetFace("Arial");
  song->Fonts->FontTable = {font, font};
  (*song->DrumInfo->Item(0))[5] = 42;
  song->Systems->PlacePart(0, 0, 0);
  song->Systems->PlacePart(0, 1, 1);
  song->Systems->AddSuppressedRange(0, 1, 2, 3);
  song->Attributes->MainTitle = "Rich";
  song->Attributes->Composer = "Someone";
  return song;
}

}  // namespace quor::test
