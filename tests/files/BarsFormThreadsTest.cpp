// Large bars forms are read on several threads, a range of bars each:
// whole or damaged, a form reads on them exactly as the walk alone reads it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "files/BarsForm.h"
#include "files/SongFileFixture.h"
#include "files/SaveAndLoad.h"
#include "platform/ByteCursor.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "song/BarMath.h"
#include "song/NoteFlags.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/SongFixture.h"

namespace quor::test {
namespace {

// Reads every form of two bars or more on threads, a bar or a few to a
// range, or every form by the walk alone, while it lives.
class TThreadedForms {
 public:
  TThreadedForms(bool on, size_t barsPerRange) : saved_(ThreadedBarsReading()) {
    ThreadedBarsReading() = {0, barsPerRange, on ? 3u : 0u};
  }
  ~TThreadedForms() { ThreadedBarsReading() = saved_; }

 private:
  TThreadedBarsReading saved_;
};

std::string Hex(const void* data, size_t n) { return BytesToHexStr(data, n); }

// Everything the reader built from the bars form, as text; a tie is given
// as the place (bar, part, position) of the note it leads to.
std::string Describe(const TQuorReader& r) {
  std::map<const TNoteRec*, std::string> places;
  int32_t bar = 0;
  for (barheadtyp* b = r.Bars.get(); b; b = b->Next, ++bar)
    for (size_t p = 0; p < b->PartSlots.size(); ++p) {
      int32_t i = 0;
      for (const TNoteRec* n = b->PartSlots[p].FirstNote; n; n = n->Next)
        places[n] = std::to_string(bar) + "." + std::to_string(p) + "." + std::to_string(i++);
    }
  const auto place = [&](const TNoteRec* n) -> std::string {
    if (!n) return "-";
    auto it = places.find(n);
    return it == places.end() ? "outside" : it->second;
  };
  std::string s = "valid " + std::to_string(r.Valid) + " bars " + std::to_string(r.HasBars) + " first " +
                  std::to_string(r.FirstBarIndex) + " patches " + std::to_string(r.PatchRecords.size()) + "\n";
  bar = 0;
  for (barheadtyp* b = r.Bars.get(); b; b = b->Next, ++bar) {
    s += "bar " + std::to_string(bar) + ": " + Hex(&b->Denominator, 6) + Hex(b->BeatDisplayOffsets.data(), 42) +
         Hex(b->BeatGroups.data(), b->BeatGroups.size()) + " slots " + std::to_string(b->PartSlots.size()) + "\n";
    for (const TBarEventRec* e = b->Events; e; e = e->Next)
      s += " event " + std::to_string(e->Type) + " " + std::to_string(e->Tick) + " " + std::to_string(e->Part) + " " +
           Hex(e->Value.data(), e->Value.size()) + " patch " + std::to_string(e->PatchRecordIndex) + "\n";
    for (size_t p = 0; p < b->PartSlots.size(); ++p) {
      const TPartBarSlot& slot = b->PartSlots[p];
      s += " part " + std::to_string(p) + " key " + std::to_string(KeyOfPart(*b->Keys, static_cast<int32_t>(p))) +
           "\n";
      for (const TNoteRec* n = slot.FirstNote; n; n = n->Next)
        s += "  note " + Hex(&n->StartNum, 7) + Hex(&n->StartOffset, 8) + Hex(&n->NoteFlags, 6) +
             Hex(&n->RegionId, 12) + "prev " + place(n->TiePrev) + " next " + place(n->TieNext) + "\n";
      for (const TRestRec* rest = slot.FirstRest; rest; rest = rest->Next)
        s += "  rest " + Hex(rest, offsetof(TRestRec, LayoutScratch)) + "\n";
      for (const TSymbolNode* sym = slot.FirstSymbol; sym; sym = sym->Next)
        s += "  symbol " + std::to_string(sym->Kind) + " " + std::to_string(sym->Y) + "\n";
    }
  }
  for (const TProgramSourceBlock& p : r.PatchRecords) s += "patch " + Hex(p.Bytes.data(), p.Bytes.size()) + "\n";
  if (r.Passages)
    for (int i = 0; i < r.Passages->Count(); ++i)
      if (const TPassage* p = r.Passages->Items(i))
        s += "passage " + std::to_string(p->Key) + " " + p->Name + "\n";
  for (const TLinkRecList* links : {&r.LinksIn, &r.LinksOut})
    for (const TLinkRec& l : *links)
      s += "link " + std::to_string(l.Part) + " " + Hex(l.Earlier.data(), 7) + Hex(l.Later.data(), 7) + "\n";
  return s;
}

struct TRead {
  std::string Refusal;  // what the reader threw
  std::string Text;
  bool operator==(const TRead&) const = default;
};

template <class Source>
TRead Read(const Source& source, bool threaded, bool unselected = false, size_t barsPerRange = 1) {
  TThreadedForms forms(threaded, barsPerRange);
  TRead out;
  try {
    TQuorReader r(source, unselected);
    out.Text = Describe(r);
  } catch (const EQuor& e) {
    out.Refusal = e.what();
  }
  return out;
}

template <class Source>
void ExpectSameOnThreads(const Source& image, bool unselected = false) {
  const TRead alone = Read(image, false, unselected);
  for (size_t barsPerRange : {1, 3}) {
    const TRead threaded = Read(image, true, unselected, barsPerRange);
    EXPECT_EQ(threaded.Refusal, alone.Refusal) << barsPerRange << " bars a range";
    EXPECT_TRUE(threaded.Text == alone.Text) << barsPerRange << " bars a range; walk alone:\n"
                                             << alone.Text.substr(0, 2000) << "on threads:\n"
                                             << threaded.Text.substr(0, 2000);
  }
}

// A song of bars x parts, notes per bar in each, with every stored field
// varied, some notes selected and marked, and ties inside bars and from the
// last note of a bar into the next one.
std::vector<uint8_t> SongImage(int32_t bars, int32_t parts, int32_t notesPerBar) {
  auto song = MakeSong(bars);
  for (int32_t p = 0; p < parts; ++p) song->Parts->AddNewPart(kPartMidi, p % 16, "Part");
  song->Passages->AddPassage(0, "Verse", 1, 0, 0, 2, 96);
  uint32_t seed = 7;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  TNoteRec* lastOfBar[64] = {};
  int32_t i = 0;
  for (barheadtyp* b = song->Head; b; b = b->Next, ++i) {
    // A program change in every third bar: the reader numbers their
    // records through the whole form.
    if (i % 3 == 0 && parts > 0) {
      auto ev = NewBarEvent(kEvProgram, 0, i % parts, 0, 0, 24 * (i % 4), 3);
      SetProgramEventValue(*ev, i % 128, i % 5);
      ev->Next = b->Events;
      b->Events = ev.release();
    }
    for (int32_t p = 0; p < parts; ++p) {
      TNoteRec* previous = nullptr;
      for (int32_t k = 0; k < notesPerBar; ++k) {
        TNoteRec* n = AddNote(b, p, static_cast<uint8_t>(k), 1, 16, static_cast<uint8_t>(30 + next() % 60));
        n->Spelling = static_cast<uint8_t>(next() % 3);
        n->Velocity = static_cast<uint8_t>(next());
        n->StartOffset = static_cast<int32_t>(next() % 41) - 20;
        n->EndOffset = static_cast<int32_t>(next() % 9);
        n->NoteFlags = static_cast<uint8_t>(next());
        n->BeamVoiceFlags = static_cast<uint8_t>(next());
        n->ArticFlags = static_cast<uint8_t>(next());
        n->StemTupletFlags = static_cast<uint16_t>(next());
        n->RegionId = static_cast<int32_t>(next() % 5);
        n->PassageId = i % 3;
        n->TremoloFlags = next() & 0xFFFF;
        if (k == 0 && p < 64 && lastOfBar[p] && next() % 2) {
          lastOfBar[p]->TieNext = n;
          n->TiePrev = lastOfBar[p];
        } else if (previous && !previous->TiePrev && next() % 4 == 0) {
          previous->TieNext = n;
          n->TiePrev = previous;
        }
        previous = n;
      }
      if (p < 64) lastOfBar[p] = previous;
    }
  }
  TMemoryStream image;
  TSaveResult result;
  WriteSong(image, SongPieces(*song), kPackNone, {}, result);
  return image.TakeBytes();
}

// The same bytes with every "elms" chunk's first-found record's
// denominator at the given count of chunks in set to 0.
std::vector<uint8_t> WithZeroDenominator(std::vector<uint8_t> image, size_t chunk, size_t record) {
  size_t seen = 0;
  for (size_t at = 0; at + 8 < image.size(); ++at) {
    if (std::memcmp(image.data() + at, "elms", 4) != 0) continue;
    if (seen++ != chunk) continue;
    image[at + 8 + record * 37 + 2] = 0;
    break;
  }
  return image;
}

// The image cut short at size, with the song form's and the bars form's
// sizes made to end there: damage the walk meets inside the bars.
std::vector<uint8_t> CutInside(const std::vector<uint8_t>& image, size_t size) {
  std::vector<uint8_t> cut(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(size));
  StoreU32Le(cut.data() + 4, static_cast<uint32_t>(size - 8));
  for (size_t at = 12; at + 8 <= size; ++at)
    if (std::memcmp(cut.data() + at, "RIFF", 4) == 0 && std::memcmp(cut.data() + at + 8, "BARS", 4) == 0) {
      StoreU32Le(cut.data() + at + 4, static_cast<uint32_t>(size - at - 8));
      break;
    }
  return cut;
}

// A song form holding the bars form the builder wrote.
class TSongForm {
 public:
  TSongForm() {
    song_ = RiffWriteListHeader(s_, "RIFF", "QUOR");
    RiffWriteVers(s_, 0x00010000, 4);
    bars_ = RiffWriteListHeader(s_, "RIFF", "BARS");
  }
  TSongForm& Vers(uint32_t ls) {
    RiffWriteVers(s_, kBarsVersionMS, ls);
    return *this;
  }
  TSongForm& Bar() {
    if (bar_ >= 0) RiffPatchSize(s_, bar_);
    bar_ = RiffWriteListHeader(s_, "LIST", "ABAR");
    const uint8_t head[9] = {0, 0, 0, 0, 4, 4, 4, 4, 0};
    RiffWriteChunk(s_, "bhed", head, sizeof head);
    return *this;
  }
  // A bar list without its "bhed".
  TSongForm& List() {
    if (bar_ >= 0) RiffPatchSize(s_, bar_);
    bar_ = RiffWriteListHeader(s_, "LIST", "ABAR");
    return *this;
  }
  TSongForm& Chunk(const char* id, const std::vector<uint8_t>& b) {
    RiffWriteChunk(s_, id, b.data(), static_cast<uint32_t>(b.size()));
    return *this;
  }
  // A part list with a "chnh" and one "elms" chunk per run of notes.
  TSongForm& Part(int32_t part, std::initializer_list<std::vector<std::vector<uint8_t>>> runs) {
    const int64_t list = RiffWriteListHeader(s_, "LIST", "BCHN");
    uint8_t head[8] = {};
    StoreU32Le(head, static_cast<uint32_t>(part));
    RiffWriteChunk(s_, "chnh", head, sizeof head);
    for (const auto& run : runs) {
      std::vector<uint8_t> b;
      for (const auto& note : run) b.insert(b.end(), note.begin(), note.end());
      RiffWriteChunk(s_, "elms", b.data(), static_cast<uint32_t>(b.size()));
    }
    RiffPatchSize(s_, list);
    return *this;
  }
  std::vector<uint8_t> Bytes() {
    if (bar_ >= 0) RiffPatchSize(s_, bar_);
    RiffPatchSize(s_, bars_);
    RiffPatchSize(s_, song_);
    return s_.Bytes();
  }

 private:
  TMemoryStream s_;
  int64_t song_ = 0, bars_ = 0, bar_ = -1;
};

// A stored note; 33 bytes in the older layout (no tremolo flags).
std::vector<uint8_t> Note(uint8_t start, uint32_t tie, bool old = false, uint8_t den = 4, uint8_t flags = 0x41) {
  std::vector<uint8_t> b;
  TByteWriter w(b);
  const uint8_t key[7] = {start, 1, den, 4, static_cast<uint8_t>(60 + start), 2, 100};
  w.Bytes(key, 7);
  w.I32(-3);
  w.I32(start);
  w.U8(flags);
  w.U8(0x88);
  w.U8(0x02);
  w.U8(0x00);
  w.U16(0x0103);
  w.I32(5);
  w.I32(6);
  if (!old) w.U32(0x0000ABCD);
  w.U32(tie);
  return b;
}

TEST(BarsFormThreads, SongsReadOnThreadsAsTheWalkAloneReadsThem) {
  // Many batches (the walk builds some itself), a few, and less than one.
  const struct {
    int32_t Bars, Parts, Notes;
  } songs[] = {{300, 12, 16}, {40, 8, 16}, {3, 2, 5}, {2, 1, 0}};
  for (const auto& song : songs) {
    SCOPED_TRACE(std::to_string(song.Bars) + " bars");
    const std::vector<uint8_t> image = SongImage(song.Bars, song.Parts, song.Notes);
    ExpectSameOnThreads(image);
    ExpectSameOnThreads(image, true);
  }
  // The comparison sees the notes at all: a valid read with ties.
  const TRead read = Read(SongImage(3, 2, 5), true);
  EXPECT_NE(read.Text.find("valid 1"), std::string::npos);
  EXPECT_NE(read.Text.find(" next 1.0.0"), std::string::npos);
}

TEST(BarsFormThreads, HandMadeFormsReadOnThreadsAsTheWalkAloneReadsThem) {
  const std::vector<uint8_t> partial(20, 7);  // a trailing part record
  const struct {
    const char* Name;
    std::vector<uint8_t> Bytes;
  } rows[] = {
      {"older layout until a \"vers\" comes, then the current one",
       TSongForm()
           .Bar()
           .Part(0, {{Note(0, 1, true), Note(1, 0, true)}})
           .Vers(4)
           .Bar()
           .Part(0, {{Note(0, 2), Note(1, 0), Note(2, 0)}})
           .Bytes()},
      {"several \"elms\" chunks in one part, ties across them and into the next bar",
       TSongForm()
           .Vers(4)
           .Bar()
           .Part(1, {{Note(0, 1)}, {Note(1, 2), Note(2, 0)}, {}, {Note(3, 1)}})
           .Part(0, {{Note(0, 0)}})
           .Part(1, {{Note(4, 1)}})
           .Bar()
           .Part(1, {{Note(0, 0), Note(1, 0)}})
           .Bytes()},
      {"older layout throughout",
       TSongForm()
           .Vers(3)
           .Bar()
           .Part(0, {{Note(0, 1, true), Note(1, 1, true)}})
           .Bar()
           .Part(0, {{Note(0, 0, true)}})
           .Bar()
           .Bytes()},
      {"a trailing part record",
       TSongForm().Vers(4).Bar().Part(0, {{Note(0, 0)}}).Bar().Part(0, {{Note(0, 1), Note(1, 0), partial}}).Bytes()},
      {"a note with denominator 0 after others",
       TSongForm()
           .Vers(4)
           .Bar()
           .Part(0, {{Note(0, 0)}})
           .Bar()
           .Part(0, {{Note(0, 0), Note(1, 0, false, 0), Note(2, 0)}})
           .Bytes()},
      {"a tie into a bar without notes",
       TSongForm().Vers(4).Bar().Part(0, {{Note(0, 1)}}).Bar().Part(0, {{}}).Bytes()},
      {"a bar list without a header: its chunks go to the bar before",
       TSongForm().Vers(4).Bar().Part(0, {{Note(0, 0)}}).List().Chunk("ctcm", {1}).Bar().Bytes()},
      {"a tie beyond the next bar",
       TSongForm().Vers(4).Bar().Part(0, {{Note(0, 9)}}).Bar().Part(0, {{Note(0, 0)}}).Bytes()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    ExpectSameOnThreads(row.Bytes);
  }
  EXPECT_EQ(Read(rows[5].Bytes, true).Refusal, "postbow patch error A");
  EXPECT_NE(Read(rows[4].Bytes, true).Text.find("valid 0"), std::string::npos);
  EXPECT_NE(Read(rows[6].Bytes, true).Text.find("bar 0: 04 04 04 04 00 01 "), std::string::npos);
}

TEST(BarsFormThreads, DamagedSongsReadOnThreadsAsTheWalkAloneReadsThem) {
  const std::vector<uint8_t> image = SongImage(24, 8, 16);
  // Cut short anywhere, as it is and with the forms' sizes ending at the cut.
  for (size_t cut = 0; cut < image.size(); cut += image.size() / 37 + 1) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ExpectSameOnThreads(std::span<const uint8_t>(image).first(cut));
    if (cut > 100) ExpectSameOnThreads(CutInside(image, cut));
  }
  // A cut inside the bars fails the walk there.
  EXPECT_EQ(Read(CutInside(image, image.size() / 2), true).Text.substr(0, 8), "valid 0 ");
  // A denominator 0 in a note of the first, a middle and the last part list.
  for (size_t chunk : {size_t{0}, size_t{100}, size_t{24 * 8 - 1}}) {
    SCOPED_TRACE("denominator 0 in chunk " + std::to_string(chunk));
    const std::vector<uint8_t> damaged = WithZeroDenominator(image, chunk, 3);
    ASSERT_NE(damaged, image);
    ExpectSameOnThreads(damaged);
  }
  // Bytes overwritten at random.
  std::mt19937 random(52);
  for (int i = 0; i < 40; ++i) {
    std::vector<uint8_t> damaged = image;
    for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
    SCOPED_TRACE("damage " + std::to_string(i));
    ExpectSameOnThreads(damaged);
  }
}

// Through a file, each thread reads with a handle of its own.
class SongFileThreads : public SongFileTest {};

TEST_F(SongFileThreads, FilesReadOnThreadsAsTheWalkAloneReadsThem) {
  const std::vector<uint8_t> image = SongImage(40, 8, 16);
  for (const std::vector<uint8_t>& bytes : {image, CutInside(image, image.size() / 2)}) {
    SCOPED_TRACE(std::to_string(bytes.size()) + " bytes");
    const std::filesystem::path file = Dir / "song.qvr";
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ExpectSameOnThreads(file);
  }
  EXPECT_NE(Read(Dir / "song.qvr", true).Text.find("valid 0"), std::string::npos);
}

}  // namespace
}  // namespace quor::test
