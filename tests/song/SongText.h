// A song from a short text, so that tests and benchmarks read like the
// music they build. It fills any song object (layout tests pass their own
// song class). One statement a line; a word starting with "#" starts a
// comment.
//
//   title|subtitle|composer|arranger|rights|header <text>
//   beams <min angle> <max angle> <min pitch interval> <min stem length>
//   part <n> <kind> <name>     kind: treble bass grand alto tenor numbered
//                              tab drum audio; n names the part below
//   bar [<num>/<den>] [key <k>] [key <part>=<k>]...
//       a new bar at the end; meter and keys carry over from the bar before
//   <part>[/<voice>][s<staff>]: <item>...
//       the part's notes in the last bar, from its start: each item starts
//       where the one before it ended (graces take no time)
//     note   <pitch>[+<pitch>...]/<value>[.][t<n>][~][!grace][!cue][!rhythm][!a<k>]...
//            pitch: a letter A-G, then #, ##, b or bb, then the octave (C5 is
//            middle C); or n<MIDI number>; value 1, 2, 4 ... 64; "." dotted;
//            t<n> n in the time of the next lower power of two; "~" ties to
//            the next note of the same pitch in the line (or the part's next
//            line); !a<k> articulation k (1-10)
//     rest   r/<value>[.][t<n>]     a stored rest
//     space  s/<value>[.][t<n>]     time without anything
//   sym <part>|bar <kind> <subkind char, =<number> or -> <beat> <y> [<data>]
//       a part-level symbol, or a bar-level one, in the last bar; a text
//       symbol's data holds the text, a clef change's "<code> <staff>";
//       slurs, hairpins, lines, automatic slurs and note-equals-note marks
//       (kinds 41-44, 109) take their data as int32 values, a value ending
//       in "b" being one byte
//
// New songs get the A4 page formats and three bars a system in score view.
// Errors throw std::invalid_argument naming the line.
#pragma once
#include <algorithm>
#include <cstdint>
#include <memory>
#include <numeric>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/Museq.h"
#include "song/NoteFlags.h"
#include "song/NoteNames.h"
#include "song/PartDataUnit.h"
#include "song/SystemsManager.h"

namespace quor::test {

namespace songtext {

struct TFraction {
  int64_t Num = 0, Den = 1;
  TFraction Reduced() const {
    const int64_t g = std::gcd(Num, Den);
    return g ? TFraction{Num / g, Den / g} : *this;
  }
  TFraction operator+(TFraction o) const { return TFraction{Num * o.Den + o.Num * Den, Den * o.Den}.Reduced(); }
  TFraction operator/(TFraction o) const { return TFraction{Num * o.Den, Den * o.Num}.Reduced(); }
  bool operator<(TFraction o) const { return Num * o.Den < o.Num * Den; }
};

[[noreturn]] inline void Fail(int line, const std::string& what) {
  throw std::invalid_argument("song text line " + std::to_string(line) + ": " + what);
}

inline std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

inline int32_t StaffKindOf(const std::string& kind, int line, int32_t& drum, uint8_t& partKind) {
  static const std::map<std::string, int32_t> kinds = {
      {"treble", kStaffTreble},     {"bass", kStaffBass}, {"grand", kStaffGrand}, {"alto", kStaffAlto},
      {"tenor", kStaffTenor},       {"numbered", kStaffNumbered}, {"tab", kStaffTablature},
      {"drum", kStaffTreble},       {"audio", kStaffTreble}};
  const auto it = kinds.find(kind);
  if (it == kinds.end()) Fail(line, "unknown staff kind " + kind);
  drum = kind == "drum" ? 1 : 0;
  partKind = kind == "audio" ? kPartAudio : kPartMidi;
  return it->second;
}

// Value, dots and tuplet of "/4.t3" at s[at]: the length as a fraction of a
// whole note; code is the note value (4 for a quarter).
inline TFraction LengthOf(const std::string& s, size_t& at, int line, int32_t& code, bool& dotted) {
  if (at >= s.size() || s[at] != '/') Fail(line, "a value is missing in " + s);
  ++at;
  size_t used = 0;
  code = std::stoi(s.substr(at), &used);
  if (code <= 0 || code > 64 || (code & (code - 1)) != 0) Fail(line, "bad value in " + s);
  at += used;
  TFraction length{1, code};
  dotted = at < s.size() && s[at] == '.';
  if (dotted) {
    ++at;
    length = TFraction{3, 2 * code};
  }
  if (at < s.size() && s[at] == 't') {
    ++at;
    const int n = std::stoi(s.substr(at), &used);
    at += used;
    if (n < 2 || n > 15) Fail(line, "bad tuplet in " + s);
    int normal = 1;
    while (normal * 2 < n) normal *= 2;
    length = TFraction{length.Num * normal, length.Den * n}.Reduced();
  }
  return length;
}

// "C#5", "Bb3", "n36": pitch and step (255 for a number).
inline void PitchOf(const std::string& p, int line, int32_t& pitch, uint8_t& step) {
  if (p.size() >= 2 && p[0] == 'n') {
    pitch = std::stoi(p.substr(1));
    step = 255;
  } else {
    static const std::string letters = "CDEFGAB";
    const size_t s = p.empty() ? std::string::npos : letters.find(p[0]);
    if (s == std::string::npos) Fail(line, "bad pitch " + p);
    size_t at = 1;
    int alter = 0;
    while (at < p.size() && (p[at] == '#' || p[at] == 'b')) alter += p[at++] == '#' ? 1 : -1;
    if (at >= p.size() || alter < -2 || alter > 2) Fail(line, "bad pitch " + p);
    pitch = 12 * std::stoi(p.substr(at)) + kStepNaturalClass[s] + alter;
    step = static_cast<uint8_t>(s);
  }
  if (pitch < 0 || pitch > 127) Fail(line, "pitch out of range " + p);
}

// A position and length in a bar of barLength as one grid.
inline void PlaceOnGrid(TFraction start, TFraction length, TFraction barLength, int line, uint8_t& s, uint8_t& l,
                        uint8_t& den) {
  const TFraction a = start / barLength, b = length / barLength;
  const int64_t grid = std::lcm(a.Den, b.Den);
  if (grid > 255 || a.Num * (grid / a.Den) + b.Num * (grid / b.Den) > grid)
    Fail(line, "the note does not fit its bar on a grid of at most 255");
  s = static_cast<uint8_t>(a.Num * (grid / a.Den));
  l = static_cast<uint8_t>(b.Num * (grid / b.Den));
  den = static_cast<uint8_t>(grid);
}

}  // namespace songtext

template <class Song>
void SongFromText(Song& song, const std::string& text) {
  using namespace songtext;
  if (!song.Parts) song.InitContainers();
  if (!song.Head) DefaultPageFormats(song.Attributes->ScorePageFormat, song.Attributes->PartPageFormat);
  song.Attributes->StaffBreaks = TBarNumStaffbreaks({0, 3});
  barheadtyp* bar = song.Head;
  while (bar && bar->Next) bar = bar->Next;
  // The parts by the numbers the text gives them.
  std::map<int32_t, int32_t> partKeys;
  auto partOf = [&](const std::string& n, int at) {
    const auto it = partKeys.find(std::stoi(n));
    if (it == partKeys.end()) Fail(at, "no part " + n);
    return it->second;
  };
  // Open ties by part and pitch, across lines and bars.
  std::map<std::pair<int32_t, int32_t>, TNoteRec*> openTies;
  std::istringstream lines(text);
  int line = 0;
  for (std::string raw; std::getline(lines, raw);) {
    ++line;
    // A comment starts with a "#" of its own (C#5 is a pitch).
    size_t hash = 0;
    while ((hash = raw.find('#', hash)) != std::string::npos && hash > 0 && raw[hash - 1] != ' ' &&
           raw[hash - 1] != '\t')
      ++hash;
    std::string s = raw.substr(0, hash);
    s.erase(s.find_last_not_of(" \t\r") + 1);
    std::vector<std::string> w = Words(s);
    if (w.empty()) continue;
    const std::string& head = w[0];
    const std::string rest = s.substr(s.find(head) + head.size());
    const std::string restText = rest.empty() ? rest : rest.substr(rest.find_first_not_of(' ') == std::string::npos
                                                                       ? rest.size()
                                                                       : rest.find_first_not_of(' '));
    TSongAttributes& a = *song.Attributes;
    if (head == "title") {
      a.MainTitle = restText;
    } else if (head == "subtitle") {
      a.SubTitle = restText;
    } else if (head == "composer") {
      a.Composer = restText;
    } else if (head == "arranger") {
      a.Arranger = restText;
    } else if (head == "rights") {
      a.RightsLine = restText;
    } else if (head == "header") {
      a.RefTitle = restText;
    } else if (head == "beams") {
      if (w.size() != 5) Fail(line, "beams takes four values");
      a.MinBeamAngle = std::stod(w[1]);
      a.MaxBeamAngle = std::stod(w[2]);
      a.MinPitchInterval = static_cast<int16_t>(std::stoi(w[3]));
      a.MinStemLength = static_cast<int16_t>(std::stoi(w[4]));
    } else if (head == "part") {
      if (w.size() < 4) Fail(line, "part takes a key, a kind and a name");
      int32_t drum = 0;
      uint8_t kind = kPartMidi;
      const int32_t staffKind = StaffKindOf(w[2], line, drum, kind);
      const std::string name = restText.substr(restText.find(w[2]) + w[2].size() + 1);
      if (partKeys.count(std::stoi(w[1]))) Fail(line, "part " + w[1] + " twice");
      TSinglePartData* p = song.Parts->AddNewPart(kind, drum ? kDrumLine : static_cast<int32_t>(partKeys.size()), name);
      partKeys[std::stoi(w[1])] = p->Key;
      p->StaffKind = staffKind;
      p->DrumDisplay = drum;
      if (staffKind == kStaffGrand) p->Height = 160;
      p->ShortName = name.substr(0, 3) + ".";
      song.Systems->PlacePart(0, p->Key, song.Parts->Count() - 1);
    } else if (head == "bar") {
      uint8_t num = bar ? bar->Numerator : 4, den = bar ? bar->Denominator : 4;
      size_t i = 1;
      if (i < w.size() && w[i].find('/') != std::string::npos) {
        num = static_cast<uint8_t>(std::stoi(w[i]));
        den = static_cast<uint8_t>(std::stoi(w[i].substr(w[i].find('/') + 1)));
        if (!ValidMeter(num, den)) Fail(line, "bad meter " + w[i]);
        ++i;
      }
      barheadtyp* added = nullptr;
      NewBarChain(1, added, bar, den, num, bar ? bar->Keys.get() : nullptr, song.BarsChanged);
      if (bar) bar->Next = added;
      else song.Head = added;
      song.Tail = bar = added;
      for (; i + 1 < w.size(); i += 2) {
        if (w[i] != "key") Fail(line, "unknown bar setting " + w[i]);
        const size_t eq = w[i + 1].find('=');
        if (eq == std::string::npos) {
          bar->Keys->DefaultKey = static_cast<int8_t>(std::stoi(w[i + 1]));
          for (int32_t n = 0; n < song.Parts->Count(); ++n) SetKeyOfPart(*bar->Keys, song.Parts->PartAt(n)->Key, std::stoi(w[i + 1]));
        } else {
          SetKeyOfPart(*bar->Keys, partOf(w[i + 1].substr(0, eq), line), std::stoi(w[i + 1].substr(eq + 1)));
        }
      }
      if (i != w.size()) Fail(line, "a bar setting lacks its value");
    } else if (head == "sym") {
      if (!bar) Fail(line, "a symbol before the first bar");
      if (w.size() < 6) Fail(line, "sym takes a part, a kind, a subkind, a beat and a y");
      const bool barLevel = w[1] == "bar";
      const auto kind = static_cast<uint8_t>(std::stoi(w[2]));
      auto node = NewSymbolNode(SymbolKindHasPartOffsets(kind));
      node->Kind = kind;
      node->SubKind = w[3] == "-"   ? 0
                      : w[3][0] == '=' ? static_cast<uint8_t>(std::stoi(w[3].substr(1)))
                                       : static_cast<uint8_t>(w[3][0]);
      node->BeatPos = std::stod(w[4]);
      node->Y = std::stoi(w[5]);
      if (barLevel != IsBarLevelSymbolKind(node->Kind)) Fail(line, "symbol kind and level differ");
      if (kind == 40) {
        if (w.size() != 8) Fail(line, "a clef change takes a code and a staff");
        node->Data = std::make_unique<TMemChunk>();
        node->Data->Init(8);
        node->Data->Data()[0] = static_cast<uint8_t>(std::stoi(w[6]));
        const int32_t staffNo = std::stoi(w[7]);
        for (int b = 0; b < 4; ++b) node->Data->Data()[4 + b] = static_cast<uint8_t>(staffNo >> (8 * b));
      } else if ((kind >= 41 && kind <= 44) || kind == 109) {
        std::vector<uint8_t> bytes;
        for (size_t f = 6; f < w.size(); ++f) {
          if (w[f].back() == 'b') {
            bytes.push_back(static_cast<uint8_t>(std::stoi(w[f].substr(0, w[f].size() - 1))));
          } else {
            const auto v = static_cast<uint32_t>(std::stol(w[f]));
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
          }
        }
        node->Data = std::make_unique<TMemChunk>();
        node->Data->Init(bytes.size(), bytes.empty() ? nullptr : bytes.data());
      } else if (SymbolKindHasData(kind)) {
        node->Data = std::make_unique<TMemChunk>();
        size_t at = 0;
        for (int field = 0; field < 6; ++field) {
          at = s.find_first_not_of(' ', at);
          at = s.find(' ', at);
        }
        at = at == std::string::npos ? s.size() : s.find_first_not_of(' ', at);
        SetSymbolText(*node->Data, at == std::string::npos ? std::string() : s.substr(at));
      }
      song.InsertSymbolNode(bar, barLevel ? -1 : partOf(w[1], line), std::move(node));
    } else if (head.back() == ':') {
      if (!bar) Fail(line, "notes before the first bar");
      std::string who = head.substr(0, head.size() - 1);
      int staff = 0, voice = 0;
      if (const size_t st = who.find('s'); st != std::string::npos) {
        staff = std::stoi(who.substr(st + 1));
        who = who.substr(0, st);
      }
      if (const size_t v = who.find('/'); v != std::string::npos) {
        voice = std::stoi(who.substr(v + 1));
        who = who.substr(0, v);
      }
      const int32_t part = partOf(who, line);
      const TFraction barLength{bar->Numerator, bar->Denominator};
      TFraction at{0, 1};
      for (size_t k = 1; k < w.size(); ++k) {
        const std::string& item = w[k];
        size_t slash = item.find('/');
        if (slash == std::string::npos) Fail(line, "a value is missing in " + item);
        int32_t code = 0;
        bool dotted = false;
        size_t pos = slash;
        const TFraction length = LengthOf(item, pos, line, code, dotted);
        const std::string pitches = item.substr(0, slash);
        if (pitches == "s") {
          at = at + length;
          continue;
        }
        if (barLength < at + length) Fail(line, item + " runs past the bar's end");
        uint8_t s0 = 0, l0 = 0, g0 = 0;
        PlaceOnGrid(at, length, barLength, line, s0, l0, g0);
        if (pitches == "r") {
          auto r = std::make_unique<TRestRec>();
          r->StartNum = s0;
          r->LenNum = l0;
          r->Den = g0;
          TRestRec** link = &PartSlot(bar, part, true)->FirstRest;
          while (*link) link = &(*link)->Next;
          *link = r.release();
          at = at + length;
          continue;
        }
        bool tie = false, grace = false, cue = false, rhythm = false;
        std::vector<int> artics;
        for (size_t f = pos; f < item.size();) {
          if (item[f] == '~') {
            tie = true;
            ++f;
          } else if (item.compare(f, 6, "!grace") == 0) {
            grace = true;
            f += 6;
          } else if (item.compare(f, 4, "!cue") == 0) {
            cue = true;
            f += 4;
          } else if (item.compare(f, 7, "!rhythm") == 0) {
            rhythm = true;
            f += 7;
          } else if (item.compare(f, 2, "!a") == 0) {
            size_t used = 0;
            artics.push_back(std::stoi(item.substr(f + 2), &used));
            f += 2 + used;
          } else {
            Fail(line, "cannot read " + item.substr(f) + " in " + item);
          }
        }
        std::stringstream chord(pitches);
        for (std::string p; std::getline(chord, p, '+');) {
          int32_t pitch = 0;
          uint8_t step = 0;
          PitchOf(p, line, pitch, step);
          auto n = NewNoteRec();
          n->StartNum = s0;
          n->LenNum = l0;
          n->Den = g0;
          n->NoteValue = static_cast<uint8_t>(code);
          SetNoteDotted(*n, dotted);
          n->Pitch = static_cast<uint8_t>(pitch);
          n->Spelling = step;
          n->Velocity = 100;
          SetNoteStaff(*n, staff);
          SetNoteVoice(*n, voice);
          SetNoteTabString(*n, 15);
          SetNoteType(*n, grace ? 2 : rhythm ? 1 : 0);
          SetNoteCue(*n, cue);
          for (int art : artics) SetNoteArticulation(*n, art, true);
          TNoteRec* note = n.release();
          // In time order in the part's list.
          TNoteRec** link = &PartSlot(bar, part, true)->FirstNote;
          const TFraction start{s0, g0};
          while (*link && !(start < TFraction{(*link)->StartNum, (*link)->Den})) link = &(*link)->Next;
          note->Next = *link;
          *link = note;
          const auto key = std::make_pair(part, pitch);
          if (auto it = openTies.find(key); it != openTies.end()) {
            it->second->TieNext = note;
            note->TiePrev = it->second;
            openTies.erase(it);
          }
          if (tie) openTies[key] = note;
        }
        if (!grace) at = at + length;
      }
    } else {
      Fail(line, "cannot read " + head);
    }
  }
  if (!openTies.empty()) Fail(line, "a tie has no note to end on");
  song.RecalcTiming();
}

template <class Song = Museq_A>
std::unique_ptr<Song> SongFromText(const std::string& text) {
  auto song = std::make_unique<Song>();
  song->InitContainers();
  SongFromText(*song, text);
  return song;
}

}  // namespace quor::test
