/*
 * Builds a program index of a DLS collection from its RIFF chunks and answers lookups in it.
 * TDLSSummaryReader does its whole walk in its constructor: handler tables call one another level
 * by level and fill the shared Summary, which the loaders then move out. FinishSummary completes
 * the result with an identity, a descriptor, headings and the final order. Damage inside an
 * instrument costs that instrument, while damage between the form's own chunks costs the whole
 * summary.
 */
#include "instruments/DLSSummary.h"

#include <algorithm>
#include <climits>
#include <new>

#include "base/Utilities.h"
#include "instruments/DLSFiles.h"
#include "platform/ByteCursor.h"
#include "platform/TextCodec.h"

namespace quor {

namespace fs = std::filesystem;

const TGuid CollectionClassGuid = *StringToGuid("{480FF4B0-28B2-11D1-BEF7-00C04FBF8FEF}");

namespace {

// The identifier has to be settled first because the descriptor copies it. Sorting after grouping
// leaves the heading indexes right, since CompareProgSummary also puts drums last and the number
// of melodic entries does not change.
void FinishSummary(TDLSSummaryClass& s, const fs::path& fileName) {
  if (s.DLID.IsNull()) FileNameToGuid(fileName.filename().string(), s.DLID);
  MakeDLSObjectDescriptor(s.Descriptor, s.Name, fileName.string(), CollectionClassGuid, &s.DLID,
                          TDLSVersion{s.VersionMS, s.VersionLS});
  s.GroupDrums();
  s.SortEntries();
}

}  // namespace

// ---- entries ----

int CompareProgSummary(const MidiProgSummaryRec& A, const MidiProgSummaryRec& B) {
  const bool da = ProgWordIsDrum(A.ProgramWord), db = ProgWordIsDrum(B.ProgramWord);
  if (da != db) return da ? 1 : -1;
  const uint32_t pa = A.ProgramWord & 0xFF, pb = B.ProgramWord & 0xFF;
  if (pa != pb) return pa < pb ? -1 : 1;
  // Banks compare as one 16-bit number from bits 8 to 23: with equal programs, 0x000105 (bank
  // 0x0001) comes before 0x010005 (bank 0x0100).
  const uint32_t ba = (A.ProgramWord >> 8) & 0xFFFF, bb = (B.ProgramWord >> 8) & 0xFFFF;
  if (ba != bb) return ba < bb ? -1 : 1;
  return 0;
}

// Headings are appended without clearing, so this is meant to run once per list.
void TMidiProgSummaryClass::GroupDrums() {
  int moved = 0;
  int i = 0;
  while (i < Count() - moved) {
    if (ProgWordIsDrum(Items(i)->ProgramWord)) {
      // The entry swapped in has not been looked at yet, so i stays put. Drum, melodic, drum takes
      // two swaps at i = 0 and ends as melodic, drum, drum, with "Drums" at index 1.
      Exchange(i, Count() - 1 - moved);
      ++moved;
    } else {
      ++i;
    }
  }
  const int melodic = Count() - moved;
  if (melodic > 0 && Count() > 8) Headings.push_back({"Instruments", 0});
  if (moved > 0) Headings.push_back({"Drums", melodic});
}

void TMidiProgSummaryClass::SortEntries() {
  // The list is emptied into owning pointers, so sorting moves ownership and not the records.
  // Entries that compare equal keep the order they had in the list.
  std::vector<std::unique_ptr<MidiProgSummaryRec>> entries;
  while (Count() > 0) entries.push_back(Extract(0));
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return CompareProgSummary(*a, *b) < 0; });
  for (auto& e : entries) Add(std::move(e));
}

MidiProgSummaryRec* TMidiProgSummaryClass::FindProgram(uint32_t Word, bool ExactOnly) const {
  constexpr uint32_t kKey = 0x7F | kProgWordDrum;
  MidiProgSummaryRec* choice = nullptr;
  for (MidiProgSummaryRec* e : *this) {
    if ((e->ProgramWord & kKey) != (Word & kKey)) continue;
    if (e->ProgramWord == Word) return e;
    if (ExactOnly) continue;
    if (!choice) {
      // The first candidate stands until a later one shares the wanted bank MSB, or shares the LSB
      // where the present choice does not. For MSB 1, LSB 2 and entries 0/0, 0/2, 1/0, each
      // replaces the one before and 1/0 is returned. An exact match further on still ends the
      // search at once.
      choice = e;
    } else if (ProgWordBankMSB(e->ProgramWord) == ProgWordBankMSB(Word) ||
               (ProgWordBankLSB(e->ProgramWord) == ProgWordBankLSB(Word) &&
                ProgWordBankLSB(choice->ProgramWord) != ProgWordBankLSB(Word))) {
      choice = e;
    }
  }
  return ExactOnly ? nullptr : choice;
}

// The name may belong to another bank of the same program. An entry without a name gives an empty
// string, not "Not Found".
std::string TMidiProgSummaryClass::ProgramName(uint32_t Word) const {
  const MidiProgSummaryRec* e = FindProgram(Word, false);
  return e ? e->Name : "Not Found";
}

// ---- descriptors ----

bool MakeDLSObjectDescriptor(std::unique_ptr<TDLSObjectDescriptor>& Descriptor, std::string_view Name,
                             std::string_view FileName, const TGuid& ClassGUID, const TGuid* ObjectGUID,
                             std::optional<TDLSVersion> Version) {
  // A failed allocation leaves Descriptor empty, as reset drops the old one either way.
  Descriptor.reset(new (std::nothrow) TDLSObjectDescriptor);
  if (!Descriptor) return false;
  TDLSObjectDescriptor& d = *Descriptor;
  d.ValidFlags = kDescObject | kDescClass | kDescFileName;
  d.ClassGUID = ClassGUID;
  d.ObjectGUID = ObjectGUID ? *ObjectGUID : NewGuid();
  d.Name = Name;
  d.FileName = FileName;
  if (!Name.empty()) d.ValidFlags |= kDescName;
  if (fs::path(FileName).is_absolute()) d.ValidFlags |= kDescFullPath;
  if (Version) {
    d.ValidFlags |= kDescVersion;
    d.VersionMS = Version->MS;
    d.VersionLS = Version->LS;
  }
  return true;
}

bool TDLSSummaryClass::IsDLSFile() const {
  if (!Descriptor) return true;
  const std::string& f = Descriptor->FileName;
  // The length test must come first: size() - 4 is unsigned and would wrap for a shorter name,
  // making substr throw.
  return f.size() >= 4 && SameTextAscii(std::string_view(f).substr(f.size() - 4), ".dls");
}

// ---- reading ----

TDLSSummaryReader::TDLSSummaryReader(TRiffParseContext& context) : TRiffReader(&context) {
  auto skip = [this] { SkipList(); };
  // The handlers look up the other tables when they run, so form_ may refer to lins_ before it is
  // filled. All tables must be ready before the walk at the end.
  form_ = {{"dlid",
            [this] {
              auto d = ChunkData();
              // A shorter chunk leaves DLID null, and FinishSummary then derives one from the file
              // name.
              if (d.size() >= 16) std::copy_n(d.begin(), 16, Summary->DLID.Bytes.begin());
            }},
           {"vers",
            [this] {
              auto d = ChunkData();
              if (d.size() < 8) return;
              Summary->VersionMS = LoadU32Le(d.data());
              Summary->VersionLS = LoadU32Le(d.data() + 4);
            }},
           {"LIST:lins", [this] { Walk(lins_); }},
           {"LIST:wvpl", skip},
           {"LIST:INFO", [this] { Walk(info_); }}};
  lins_ = {{"LIST:ins ",
            [this] {
              // A damaged instrument is left out, as the collection's load leaves it out.
              const int before = Summary->Count();
              // Counting back to the earlier size removes whatever this list added, even if it
              // held several "insh" chunks.
              if (!Walk(ins_))
                while (Summary->Count() > before) Summary->DeleteAndFree(Summary->Count() - 1);
            }}};
  ins_ = {{"insh", [this] { ReadInsh(); }},
          {"LIST:INFO", [this] { Walk(insInfo_); }},
          {"LIST:lrgn", skip},
          {"LIST:lart", skip},
          {"LIST:lar2", skip}};
  insInfo_ = {{"INAM", [this] { ReadInstrumentName(); }}};
  info_ = {{"INAM", [this] { Summary->Name = DLSInamText(ChunkData()); }}};

  // The handlers write through Summary, so it must exist before the walk starts.
  Summary = std::make_unique<TDLSSummaryClass>();
  // Damage between the collection's own chunks leaves nothing to trust.
  if (!Walk(form_)) Summary.reset();
}

// The result matters to the form, which drops the summary, and to an instrument, which drops its
// entries. The "lins" and "INFO" handlers ignore it and so keep what was read.
bool TDLSSummaryReader::Walk(const std::vector<TRiffChunkHandler>& table) {
  // What a damaged list held up to the damage is kept; the walk goes on
  // after the list.
  const TMmckInfo list = Context->Chunk;
  if (ParseChunks(table)) return true;
  SkipTo(list.PaddedEnd());
  return false;
}

int64_t TDLSSummaryReader::OnBadChunk(int64_t pos, int64_t end, TRiffChunkTable table) {
  // One damaged instrument header: the next instrument is looked for.
  const TMmckInfo& list = Context->Parent;
  // The table passed here is the one being walked, so in "lins" the search is for the next "ins "
  // list. Elsewhere -1 offers no place to resume.
  if (list.ckid == FOURCC_LIST && list.fccType == StrToFourCC("lins")) return FindChunkOf(table, pos, end);
  return -1;
}

void TDLSSummaryReader::SkipList() {
  // RIFF chunks are padded to even length, so the padded end is where the next header starts.
  Context->NextPos = Context->Chunk.PaddedEnd();
  Ascend();
}

void TDLSSummaryReader::ReadInsh() {
  auto d = ChunkData();
  // Zero filling lets a short header still give an entry: with 8 bytes the bank is read and the
  // program is 0.
  uint8_t rec[12] = {};
  std::copy_n(d.begin(), std::min<size_t>(12, d.size()), rec);
  auto e = std::make_unique<MidiProgSummaryRec>();
  e->ProgramWord = ProgWordFromDLSBank(LoadU32Le(rec + 8), LoadU32Le(rec + 4));
  // The entry is added before its name is known; ReadInstrumentName later fills in the last entry.
  Summary->Add(std::move(e));
}

void TDLSSummaryReader::ReadInstrumentName() {
  // A name before its instrument's "insh" names the entry made last.
  if (Summary->Count() > 0) Summary->Items(Summary->Count() - 1)->Name = DLSInamText(ChunkData());
}

std::unique_ptr<TDLSSummaryClass> LoadDLSSummary(const fs::path& FileName) {
  TDMRiffReader<TDLSSummaryClass> reader(
      FileName, "DLS ",
      [](TRiffParseContext& context) {
        TDLSSummaryReader r(context);
        // Summary is a member of the local reader, so it needs an explicit move to leave it.
        return std::move(r.Summary);
      },
      true);
  if (reader.Result) FinishSummary(*reader.Result, FileName);
  return std::move(reader.Result);
}

std::unique_ptr<TDLSSummaryClass> LoadDLSSummary(std::span<const uint8_t> Bytes) {
  auto result = ParseDLSImage<TDLSSummaryClass>(Bytes, [](TRiffParseContext& context) {
    TDLSSummaryReader r(context);
    return std::move(r.Summary);
  });
  // The empty path gives a descriptor with an empty FileName, so IsDLSFile is false for a summary
  // read from memory.
  if (result) FinishSummary(*result, {});
  return result;
}

}  // namespace quor
