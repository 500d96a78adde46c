/*
 * Builds and keeps an ordered list in which DLS summaries fill the indexes below DLSCount and text
 * name lists follow. The folder constructor establishes that split, and Append and Remove preserve
 * it by adjusting DLSCount with each insertion or extraction. The list owns its items, while
 * default_ merely points at one of them and has to follow when that item is replaced or removed.
 * Name lists pass from raw bytes through text decoding, line splitting and number parsing into
 * program entries and headings. The free functions for adding and deleting work on g_list and
 * tolerate its absence.
 */
#include "instruments/InstrumentCollections.h"

#include <charconv>
#include <fstream>
#include <iterator>

#include "base/Folders.h"
#include "base/QuorRegistry.h"
#include "base/Utilities.h"
#include "instruments/DLSFiles.h"
#include "platform/DebugTrace.h"
#include "platform/TextCodec.h"

namespace quor {

namespace fs = std::filesystem;

namespace {

std::unique_ptr<TInstrumentCollectionList> g_list;

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<uint8_t>(s[i]);
    // n counts the continuation bytes after the lead byte. For C3 A9, n is 1 and cp starts at 3,
    // then becomes 3 << 6 | 0x29 = 0xE9.
    size_t n;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { n = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 3; cp = c & 0x07; }
    else return false;
    // All n continuation bytes must lie inside s, or the loop below would read past its end.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      const auto t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr uint32_t kLeast[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Splits at LF; a CR before the LF belongs to the line end.
std::vector<std::string_view> SplitLines(std::string_view text) {
  // The views point into text, so its storage must outlive them. A final LF adds no empty last
  // line, and a CR at the very end without an LF stays in the line.
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(start, end - start);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

bool ParseProgramNumber(std::string_view token, int32_t& value) {
  // std::from_chars accepts a minus sign but no plus, so one leading plus is taken off here.
  if (!token.empty() && token.front() == '+') token.remove_prefix(1);
  if (token.empty() || token.front() == '+') return false;
  int32_t v = 0;
  auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), v);
  // Bank and program numbers are 7-bit; -1 stands for "none".
  if (ec != std::errc() || end != token.data() + token.size() || v < -1 || v > 127) return false;
  // value is written only on success; a failed parse leaves the caller's number as it was.
  value = v == -1 ? 0 : v;
  return true;
}

}  // namespace

fs::path DefaultGMCollectionPath() {
  std::string path;
  try {
    path = QuorRegistry().LoadDefaultGMCollectionPath();
  } catch (const EQuor&) {
    path.clear();  // no settings: the bank the program ships
  }
  return path.empty() ? ProgramDir() / "gm.dls" : fs::path(path);
}

// ---- the list ----

TInstrumentCollectionList::TInstrumentCollectionList(const fs::path& Folder, bool WithDefault) {
  if (WithDefault) {
    if (auto gm = LoadDefaultGMCollection()) {
      // Taken before the move below, which leaves gm null. If the bank cannot be read, default_
      // stays null and the list starts with the folder's files.
      default_ = gm.get();
      Add(std::move(gm));
    }
  }
  for (const char* mask : {"*.dls", "*.dlp"}) {
    for (const std::string& name : SortedFileList(Folder, mask)) {
      if (auto s = LoadDLSSummary(Folder / name)) Add(std::move(s));
      else DebugTrace("instrument collections: " + (Folder / name).string() + " is not a readable DLS file");
    }
  }
  // Must stand between the two loads: everything added so far is a bank, the default one included,
  // and everything after is a name list.
  DLSCount = Count();
  for (const std::string& name : SortedFileList(Folder, "*.mod")) Add(LoadInstrumentNameList(Folder / name));
}

TDLSSummaryClass* TInstrumentCollectionList::Items(int i) const {
  return i >= 0 && i < Count() ? TClassList::Items(i) : nullptr;
}

// An unknown GUID gives index -1, which Items turns into null.
TDLSSummaryClass* TInstrumentCollectionList::FindByGuid(const TGuid& Guid) const { return Items(IndexOfGuid(Guid)); }

int32_t TInstrumentCollectionList::IndexOfGuid(const TGuid& Guid) const {
  for (int i = 0; i < Count(); ++i)
    if (TClassList::Items(i)->DLID == Guid) return i;
  return -1;
}

TDLSSummaryClass* TInstrumentCollectionList::FindByName(std::string_view Name) const {
  for (TDLSSummaryClass* s : *this)
    if (SameTextAscii(s->Name, Name)) return s;
  return nullptr;
}

// Summary must not be null. A replaced item is destroyed on return, so pointers to it held
// elsewhere become invalid.
int TInstrumentCollectionList::AddOrReplace(std::unique_ptr<TDLSSummaryClass> Summary) {
  const int i = IndexOfGuid(Summary->DLID);
  if (i < 0) return Append(std::move(Summary));
  TDLSSummaryClass* fresh = Summary.get();
  std::unique_ptr<TDLSSummaryClass> old = Extract(i);
  Insert(i, std::move(Summary));
  if (default_ == old.get()) default_ = fresh;
  return i;
}

int TInstrumentCollectionList::Append(std::unique_ptr<TDLSSummaryClass> Summary) {
  if (!Summary->IsDLSFile()) return Add(std::move(Summary));
  // With 3 banks and 2 name lists, a new bank lands at index 3, DLSCount becomes 4 and the lists
  // move to 4 and 5.
  const int at = DLSCount++;
  Insert(at, std::move(Summary));
  return at;
}

std::unique_ptr<TDLSSummaryClass> TInstrumentCollectionList::Remove(int i) {
  if (i < 0 || i >= Count()) return nullptr;
  if (i < DLSCount) --DLSCount;
  std::unique_ptr<TDLSSummaryClass> item = Extract(i);
  // The caller now owns the item and may destroy it, so default_ must not keep pointing at it.
  if (default_ == item.get()) default_ = nullptr;
  return item;
}

TGuid TInstrumentCollectionList::CollectionGuid(int32_t index) const {
  const TDLSSummaryClass* s = Items(index);
  return s ? s->DLID : TGuid{};
}

std::string TInstrumentCollectionList::CollectionName(int32_t index) const {
  const TDLSSummaryClass* s = Items(index);
  return s ? s->Name : std::string();
}

TInstrumentCollectionList* InstrumentCollectionList() { return g_list.get(); }

// Destroys the previous list with its items, so pointers obtained from either end here.
void SetInstrumentCollectionList(std::unique_ptr<TInstrumentCollectionList> List) { g_list = std::move(List); }

void AddInstrumentCollection(std::unique_ptr<TDLSSummaryClass> Summary) {
  // Without a global list the summary is simply destroyed when the parameter goes out of scope.
  if (g_list && Summary) g_list->Append(std::move(Summary));
}

std::unique_ptr<TDLSSummaryClass> DeleteInstrumentCollection(int i) {
  return g_list ? g_list->Remove(i) : nullptr;
}

// ---- ".mod" lists ----

bool SkipSpaces(std::string_view Line, size_t& Position) {
  while (Position < Line.size() && Line[Position] == ' ') ++Position;
  return Position < Line.size();
}

size_t TokenEnd(std::string_view Line, size_t Position) {
  while (Position < Line.size() && Line[Position] != ' ') ++Position;
  return Position;
}

// With N = 3, "1 2 5 Piano" gives {1, 2, 5} and "Piano". On failure Numbers may hold the integers
// parsed so far, while Name is unchanged.
bool ParseNumbersAndName(std::string_view Line, int N, std::vector<int32_t>& Numbers, std::string& Name) {
  Numbers.clear();
  size_t pos = 0;
  for (int i = 0; i < N; ++i) {
    if (!SkipSpaces(Line, pos)) return false;
    const size_t end = TokenEnd(Line, pos);
    int32_t v = 0;
    if (!ParseProgramNumber(Line.substr(pos, end - pos), v)) return false;
    Numbers.push_back(v);
    pos = end;
  }
  if (!SkipSpaces(Line, pos)) return false;
  Name = Line.substr(pos);
  return true;
}

std::unique_ptr<TDLSSummaryClass> InstrumentNameListFromBytes(std::string_view Bytes, std::string_view FileName) {
  auto summary = std::make_unique<TDLSSummaryClass>();
  // This copy has to live until the loop ends, because lines holds views into it.
  const std::string text = IsValidUtf8(Bytes) ? std::string(Bytes) : Cp1252ToUtf8(Bytes);
  const std::vector<std::string_view> lines = SplitLines(text);
  if (!lines.empty()) summary->Name = lines[0];
  std::vector<int32_t> v;
  std::string name;
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    uint32_t word = 0;
    // Three numbers are tried first, since "1 2 5 Piano" would also pass as two numbers with the
    // name "5 Piano".
    if (ParseNumbersAndName(line, 3, v, name)) {
      // One byte each for MSB, LSB and program: {1, 2, 5} gives 0x010205. The two-number form
      // leaves the middle byte 0, so {1, 5} gives 0x010005.
      word = static_cast<uint32_t>(v[2] | v[1] << 8 | v[0] << 16);
    } else if (ParseNumbersAndName(line, 2, v, name)) {
      word = static_cast<uint32_t>(v[1] | v[0] << 16);
    } else {
      size_t pos = 0;
      // The stored count is the index of the next entry to be added, so the heading stands before
      // that entry. Blank lines are dropped.
      if (SkipSpaces(line, pos)) summary->Headings.push_back({std::string(line.substr(pos)), summary->Count()});
      continue;
    }
    auto e = std::make_unique<MidiProgSummaryRec>();
    e->ProgramWord = word;
    e->Name = name;
    summary->Add(std::move(e));
  }
  // Set before the descriptor is made, which is passed this id's address.
  summary->DLID = NewGuid();
  MakeDLSObjectDescriptor(summary->Descriptor, summary->Name, FileName, CollectionClassGuid, &summary->DLID,
                          std::nullopt);
  return summary;
}

std::unique_ptr<TDLSSummaryClass> LoadInstrumentNameList(const fs::path& File) {
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(File, bytes)) {
    DebugTrace("instrument collections: cannot read " + File.string());
    // Never null, so the folder constructor can add the result without a check.
    return std::make_unique<TDLSSummaryClass>();
  }
  return InstrumentNameListFromBytes(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                     File.string());
}

std::unique_ptr<TDLSSummaryClass> LoadDefaultGMCollection() {
  const fs::path path = DefaultGMCollectionPath();
  auto summary = LoadDLSSummary(path);
  if (!summary) {
    DebugTrace("instrument collections: no default General MIDI bank at " + path.string());
    return nullptr;
  }
  // Replaces the id from the summary, so a lookup by this constant finds the default bank
  // whichever file the settings name.
  summary->DLID = GUID_DefaultGMCollection;
  summary->Descriptor.reset();
  return summary;
}

}  // namespace quor
