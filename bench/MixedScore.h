// The benchmarks' mixed score: parts of bars of mixed notes (values,
// chords, beams, ties, tuplets, accidentals, a stored rest) with lyrics,
// slurs and hairpins, each part one bar ahead of the one before.
#pragma once
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "layout/NotationGraphics.h"
#include "layout/ScoreBuilder.h"
#include "layout/Sequence_C2.h"
#include "song/BarStructure.h"
#include "song/MusicTime.h"
#include "song/PartDataUnit.h"
#include "song/SongText.h"
#include "song/SystemsManager.h"

namespace quor::bench {

// Bars of 4/4 that take turns in every part, the next part one bar ahead:
// mixed values, chords, beams, ties (one into the next bar), triplets and
// quintuplets, accidentals and a stored rest. x, y and z stand for the
// octaves below, at and above the part's own.
inline const char* const kMixedBars[] = {
    "Cy/4 Dy/8 Ey/8 F#y/8 Gy/8 Ay/4",
    "Cy+Ey+Gy/2 Bby/8t3 Ay/8t3 Gy/8t3 Fy/16 Ey/16 Dy/8",
    "Ey/8. Fy/16 Gy/16t5 Ay/16t5 By/16t5 Cz/16t5 Dz/16t5 Eby/4 Dy/4",
    "Gy/2~ Gy/8 F#y/8 Ey/4~",
    "Ey/8 Dy/8 Cy+Ey/4 Bx/16 Cy/16 Dy/16 Ey/16 r/4",
};

// The symbols of each of those bars: lyrics (hyphenated in turn), automatic
// slurs (one into the next bar), a slur, and hairpins (one over two bars).
inline const char* const kMixedSymbols[] = {
    "44 - 1 0 0|1 - 1 40 La-",
    "41 - 3 -20 0|1 - 1 40 la",
    "42 - 1 45 0|1 - 1 40 Ah",
    "44 - 3 0 0|1 - 1 40 so-",
    "42 - 2 45 0|1 - 1 40 ng",
};

// The data blocks of those spanning symbols, by kind and beat: lengths in
// ticks, then the kind's own values.
struct TSpanData {
  uint8_t Kind;
  double Beat;
  std::vector<int32_t> Values;
};
inline const TSpanData kMixedSpans[] = {
    {44, 1, {2 * kTicksPerQuarter, 1, 0}},
    {44, 3, {3 * kTicksPerQuarter, 1, 0}},
    {41, 3, {2 * kTicksPerQuarter, 0, -12, -12, 0}},
    {42, 1, {3 * kTicksPerQuarter, 0, 8, 0}},
    {42, 2, {5 * kTicksPerQuarter, 0, 8, 1}},
};

// The part's octave of the staff kind.
inline int32_t OctaveOf(const std::string& clef) { return clef == "bass" ? 3 : clef == "alto" || clef == "tenor" ? 4 : 5; }

inline std::string InOctave(std::string line, int32_t octave) {
  for (char& c : line)
    if (c == 'x' || c == 'y' || c == 'z') c = static_cast<char>('0' + octave + (c - 'y'));
  return line;
}

// parts x bars of the mixed bars, the staff kinds of clefs in turn, barsPerSystem
// bars a system.
template <class Song = Museq_C2>
std::unique_ptr<Song> MixedScore(int32_t bars, int32_t parts, const std::vector<std::string>& clefs,
                                 int32_t barsPerSystem) {
  SetDefaultPageGeometry();
  std::string text;
  for (int32_t p = 1; p <= parts; ++p)
    text += "part " + std::to_string(p) + " " + clefs[static_cast<size_t>(p - 1) % clefs.size()] + " P" +
            std::to_string(p) + "\n";
  for (int32_t b = 0; b < bars; ++b) {
    text += b ? "bar\n" : "bar 4/4\n";
    for (int32_t p = 1; p <= parts; ++p) {
      const size_t k = static_cast<size_t>(b + p) % std::size(kMixedBars);
      std::string line = InOctave(kMixedBars[k], OctaveOf(clefs[static_cast<size_t>(p - 1) % clefs.size()]));
      if (b == bars - 1) std::erase(line, '~');
      text += std::to_string(p) + ": " + line + "\n";
      const std::string symbols = kMixedSymbols[k];
      for (size_t at = 0, end; at != std::string::npos; at = end == std::string::npos ? end : end + 1) {
        end = symbols.find('|', at);
        text += "sym " + std::to_string(p) + " " + symbols.substr(at, end - at) + "\n";
      }
    }
  }
  auto song = test::SongFromText<Song>(text);
  // Staves 60 units apart: a page holds one system of 16 parts.
  for (int32_t i = 0; i < song->Parts->Count(); ++i) song->Parts->PartAt(i)->Height = 60;
  for (barheadtyp* b = song->Head; b; b = b->Next)
    for (int32_t i = 0; i < song->Parts->Count(); ++i)
      for (TSymbolNode* s : ListOf(PartFirstSymbol(b, song->Parts->PartAt(i)->Key)))
        for (const TSpanData& d : kMixedSpans)
          if (s->Kind == d.Kind && s->BeatPos == d.Beat) {
            s->Data = std::make_unique<TMemChunk>();
            s->Data->SetData(d.Values.size() * sizeof(int32_t), d.Values.data());
          }
  test::SetScorePageFormat(*song);
  song->Attributes->StaffBreaks = TBarNumStaffbreaks({0, barsPerSystem});
  song->SetViewMode(true, 0, false);
  return song;
}

// 16 parts of the mixed bars, 5 bars a system, one system a page.
template <class Song = Museq_C2>
std::unique_ptr<Song> SixteenParts(int32_t bars) {
  return MixedScore<Song>(bars, 16, {"treble", "treble", "alto", "bass"}, 5);
}

}  // namespace quor::bench
