// The score defaults that the songs the build writes start with: the
// standard percussion key map of the drum display and the notation settings
// (staff breaks, lyric distances, chord symbols, bar numbers, beams, page
// formats). Shared by the build-time song writers.
#pragma once
#include <algorithm>
#include <cstring>

#include "song/SongFonts.h"
#include "song/SystemsManager.h"

namespace quor::tools {

enum TDrumKind : int { kBass, kSnare, kTom, kClosedHat, kOpenHat, kPedalHat, kRide, kCrash, kOther };

struct TDrumKey {
  int Key;
  const char* Name;
  TDrumKind Kind;
};

// The standard percussion key map.
inline constexpr TDrumKey kDrumKeys[] = {
    {35, "Acoustic Bass Dr", kBass}, {36, "Bass Drum 1", kBass},     {37, "Side Stick", kSnare},
    {38, "Acoustic Snare", kSnare},  {39, "Hand Clap", kOther},      {40, "Electric Snare", kSnare},
    {41, "Low Floor Tom", kTom},     {42, "Closed Hi-Hat", kClosedHat}, {43, "High Floor Tom", kTom},
    {44, "Pedal Hi-Hat", kPedalHat}, {45, "Low Tom", kTom},          {46, "Open Hi-Hat", kOpenHat},
    {47, "Low-Mid Tom", kTom},       {48, "Hi-Mid Tom", kTom},       {49, "Crash Cymbal 1", kCrash},
    {50, "High Tom", kTom},          {51, "Ride Cymbal 1", kRide},   {52, "Chinese Cymbal", kCrash},
    {53, "Ride Bell", kRide},        {54, "Tambourine", kOther},     {55, "Splash Cymbal", kCrash},
    {56, "Cowbell", kOther},         {57, "Crash Cymbal 2", kCrash}, {58, "Vibraslap", kOther},
    {59, "Ride Cymbal 2", kRide},    {60, "Hi Bongo", kOther},       {61, "Low Bongo", kOther},
    {62, "Mute Hi Conga", kOther},   {63, "Open Hi Conga", kOther},  {64, "Low Conga", kOther},
    {65, "High Timbale", kOther},    {66, "Low Timbale", kOther},    {67, "High Agogo", kOther},
    {68, "Low Agogo", kOther},       {69, "Cabasa", kOther},         {70, "Maracas", kOther},
    {71, "Short Whistle", kOther},   {72, "Long Whistle", kOther},   {73, "Short Guiro", kOther},
    {74, "Long Guiro", kOther},      {75, "Claves", kOther},         {76, "Hi Wood Block", kOther},
    {77, "Low Wood Block", kOther},  {78, "Mute Cuica", kOther},     {79, "Open Cuica", kOther},
    {80, "Mute Triangle", kOther},   {81, "Open Triangle", kOther},
};

// Toms from low to high: 41 43 45 47 48 50 at -2 .. +3.
inline int TomPosition(int key) {
  switch (key) {
    case 41: return -2;
    case 43: return -1;
    case 45: return 0;
    case 47: return 1;
    case 48: return 2;
    default: return 3;
  }
}

inline void FillDrumBlock(TDrumInformation::TBlock& b) {
  b.fill(0);
  for (const TDrumKey& d : kDrumKeys) {
    int position = 0, head = 1, stem = 1, group = 1;
    switch (d.Kind) {
      case kBass: position = -3; stem = -1; group = 2; break;
      case kSnare: position = 1; break;
      case kTom: position = TomPosition(d.Key); break;
      case kClosedHat: position = 5; head = 2; break;
      case kOpenHat: position = 5; head = 3; break;
      case kPedalHat: position = -5; head = 2; stem = -1; group = 2; break;
      case kRide: position = 4; head = 2; break;
      case kCrash: position = 6; head = 2; break;
      case kOther: break;
    }
    const auto p = static_cast<size_t>(d.Key);
    b[p] = static_cast<uint8_t>(static_cast<int8_t>(position));
    b[128 + p] = static_cast<uint8_t>(head);
    const auto s = static_cast<uint16_t>(static_cast<int16_t>(stem));
    b[256 + 2 * p] = static_cast<uint8_t>(s);
    b[256 + 2 * p + 1] = static_cast<uint8_t>(s >> 8);
    b[512 + p] = static_cast<uint8_t>(group);
    const size_t n = std::min<size_t>(std::strlen(d.Name), 16);
    b[640 + 17 * p] = static_cast<uint8_t>(n);
    std::memcpy(&b[640 + 17 * p + 1], d.Name, n);
  }
}


// Both drum display sets hold the standard key map.
inline void FillDrumInformation(TDrumInformation& drums) {
  while (drums.Count() < 2) drums.NewBlock();
  for (int32_t set = 0; set < 2; ++set) FillDrumBlock(*drums.Item(set));
}

// The notation settings of a new score, on the default page formats.
inline void SetScoreDefaults(TSongAttributes& a) {
  a.StaffBreaks = TBarNumStaffbreaks({0, 4});
  a.LyricDistToStaff = 7;
  a.LyricLineDist = 5;
  a.ChordSymbolY = -36;
  a.BarNumberMode = 1;
  DefaultPageFormats(a.ScorePageFormat, a.PartPageFormat);
  // Beams follow the line of their notes (slopes in units per unit): a
  // slope under 0.035 (about 2 degrees) reads as flat and is drawn flat,
  // one over 0.25 (about 14 degrees) is cut back so that a wide leap does
  // not draw a steep beam; a second (one staff step) keeps its beam flat,
  // and the beam stays two spaces clear of the notes nearest it.
  a.MinBeamAngle = 0.035;
  a.MaxBeamAngle = 0.25;
  a.MinPitchInterval = 1;
  a.MinStemLength = 12;
}

}  // namespace quor::tools
