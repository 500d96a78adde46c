/*
 * Holds two keyed lists: initial values by line, category and controller, and display names by a
 * type and number packed into one key. Compare places the records of a line side by side, and line
 * ranges, NextController and NumberSet depend on that order, so a record's key may change only
 * while it is out of the list. SetValue and LoadFromFile keep the value -1 out, since GetValue
 * uses it for absent. The names come from a text file when the list is built, and one program-wide
 * list is made on first use.
 */
#include "song/IniValManager.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/Streams.h"
#include "base/Folders.h"

namespace quor {

namespace {
template <class T>
int Cmp(T A, T B) {
  // Gives -1, 0 or 1 without subtracting, which could overflow for lines far apart.
  return (A > B) - (A < B);
}
}  // namespace

int TIniValManager::Compare(const TIniValKey& A, const TIniValKey& B) const {
  if (int c = Cmp(A.Line, B.Line)) return c;
  if (int c = Cmp(A.Category, B.Category)) return c;
  return Cmp(A.Controller, B.Controller);
}

// The pointer leads to the list's own record, so it must not be used after that record is removed.
TIniValRec* TIniValManager::FindValue(int32_t Line, uint16_t Category, uint16_t Controller) const {
  int i;
  return Find({Line, Category, Controller}, i) ? Items(i) : nullptr;
}

int32_t TIniValManager::GetValue(int32_t Line, uint16_t Category, uint16_t Controller) const {
  const TIniValRec* r = FindValue(Line, Category, Controller);
  return r ? r->Value : -1;
}

void TIniValManager::SetValue(int32_t Line, uint16_t Category, uint16_t Controller, int32_t Value) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "line %d cat %d cont %d value %d", Line, Category, Controller, Value);
  DebugTrace(buf);
  if (Value == -1) {
    RemoveValue(Line, Category, Controller);
    return;
  }
  if (TIniValRec* r = FindValue(Line, Category, Controller)) {
    // An existing record keeps its Marked and Selected flags; a new one starts with both 0.
    r->Value = Value;
    return;
  }
  auto rec = std::make_unique<TIniValRec>(TIniValRec{{Line, Category, Controller}, Value, 0, 0});
  Add(rec);
}

void TIniValManager::RemoveValue(int32_t Line, uint16_t Category, uint16_t Controller) {
  int i;
  if (Find({Line, Category, Controller}, i)) Delete(i);
}

void TIniValManager::LineRange(int32_t Line, int& First, int& End) const {
  // Category and controller are unsigned, so (Line, 0, 0) is the lowest key a line can have, and
  // Find sets First to its place even when no such record exists. A line without records gives
  // First equal to End.
  Find({Line, 0, 0}, First);
  End = First;
  while (End < Count() && Items(End)->Line == Line) ++End;
}

void TIniValManager::RemoveLine(int32_t Line) {
  int first, end;
  LineRange(Line, first, end);
  // Runs backwards so that a deletion does not shift the indices still to be visited.
  for (int i = end - 1; i >= first; --i) Delete(i);
}

bool TIniValManager::GetProgram(int32_t Line, uint8_t& BankMSB, uint8_t& BankLSB, uint8_t& Program) const {
  const TIniValRec* r = FindValue(Line, kIniCatProgram, 0);
  if (!r) {
    BankMSB = BankLSB = Program = 255;
    return false;
  }
  uint32_t v = static_cast<uint32_t>(r->Value);
  BankMSB = static_cast<uint8_t>(v);
  BankLSB = static_cast<uint8_t>(v >> 8);
  Program = static_cast<uint8_t>(v >> 16);
  return true;
}

void TIniValManager::SetProgram(int32_t Line, uint8_t BankMSB, uint8_t BankLSB, uint8_t Program) {
  // MSB 1, LSB 2 and program 5 give 0x050201. Even three bytes of 255 give 0x00FFFFFF, so the
  // packed value is never the -1 that SetValue takes as a removal.
  SetValue(Line, kIniCatProgram, 0, BankMSB | (BankLSB << 8) | (Program << 16));
}

bool TIniValManager::NextController(int32_t Line, uint16_t& Category, uint16_t& Controller) const {
  int i;
  // An exact match is stepped over; without one, i already stands at the next larger key. Feeding
  // the results back in walks the line, and on false both arguments stay as they were.
  if (Find({Line, Category, Controller}, i)) ++i;
  if (i >= Count() || Items(i)->Line != Line) return false;
  Category = Items(i)->Category;
  Controller = Items(i)->Controller;
  return true;
}

void TIniValManager::NumberSet(int32_t Line, uint16_t Category, uint16_t Group, TNumberSet& Set) const {
  Set.reset();
  int i;
  // Starts at the group's low byte 0 and stops at the first record outside, as the group is
  // contiguous in sort order. Group 0x0107 starts at 0x0100, and controller 0x0103 sets bit 3.
  Find({Line, Category, static_cast<uint16_t>(Group & 0xFF00)}, i);
  for (; i < Count(); ++i) {
    const TIniValRec* r = Items(i);
    if (r->Line != Line || r->Category != Category || (r->Controller & 0xFF00) != (Group & 0xFF00)) break;
    Set.set(r->Controller & 0xFF);
  }
}

void TIniValManager::MoveRecords(int32_t From, int32_t To, bool FlaggedOnly) {
  if (From == To) return;
  int first, end;
  LineRange(From, first, end);
  // The records leave the list before their line changes and go back in afterwards, because
  // changing the key in place would break the sort order.
  std::vector<std::unique_ptr<TIniValRec>> moving;
  for (int i = end - 1; i >= first; --i) {
    if (FlaggedOnly && Items(i)->Marked != 0) continue;
    moving.push_back(TakeItem(i));
    Delete(i);
  }
  for (auto& rec : moving) {
    rec->Line = To;
    if (FlaggedOnly) rec->Marked = 1;
    Add(rec);  // a record meeting one of the target line is released here
  }
}

void TIniValManager::MoveLine(int32_t From, int32_t To) { MoveRecords(From, To, false); }
void TIniValManager::MoveLineFlagged(int32_t From, int32_t To) { MoveRecords(From, To, true); }

void TIniValManager::CopyLine(int32_t From, int32_t To) {
  if (From == To) return;
  int first, end;
  LineRange(From, first, end);
  // Copies are gathered first, since adding during the loop could shift the source range.
  std::vector<std::unique_ptr<TIniValRec>> copies;
  for (int i = first; i < end; ++i)
    copies.push_back(std::make_unique<TIniValRec>(TIniValRec{{To, Items(i)->Category, Items(i)->Controller},
                                                             Items(i)->Value, 0, 0}));
  for (auto& rec : copies) Add(rec);
}

void TIniValManager::ClearSelected() {
  ForEach([](TIniValRec& r) { r.Selected = 0; });
}
void TIniValManager::ClearMarked() {
  ForEach([](TIniValRec& r) { r.Marked = 0; });
}
bool TIniValManager::AnySelected() const {
  bool any = false;
  ForEach([&](const TIniValRec& r) { any = any || r.Selected != 0; });
  return any;
}
bool TIniValManager::MarkSelected(uint8_t Value) {
  bool any = false;
  ForEach([&](TIniValRec& r) {
    if (r.Selected) {
      r.Marked = Value;
      any = true;
    }
  });
  return any;
}

bool TIniValManager::LoadFromFile(TStream& File, int32_t Version) {
  const int64_t start = File.Position();
  const int64_t left = File.Size() - start;
  auto fail = [&] {
    File.SetPosition(start);
    return false;
  };
  const bool wide = Version >= 310;
  const size_t countSize = wide ? 4 : 2, recSize = wide ? 12 : 10;
  if (left < static_cast<int64_t>(countSize)) return fail();
  uint8_t countBytes[4] = {};
  File.ReadBuffer(countBytes, countSize);
  TByteReader c(countBytes, countSize);
  int64_t count = wide ? c.I32() : c.I16();
  if (count < 1) {
    // A negative count fails in the wide form only. The other counts below 1 succeed, with the
    // stream left just after the count.
    if (count < 0 && wide) return fail();
    return true;  // the older form writes nothing after a count below 1
  }
  // Checked by division before the block is allocated, so the count cannot ask for more than the
  // stream holds: 100 bytes left in the wide form allow (100 - 4) / 12 = 8 records.
  if (count > (left - static_cast<int64_t>(countSize)) / static_cast<int64_t>(recSize)) return fail();
  std::vector<uint8_t> block(static_cast<size_t>(count) * recSize);
  File.ReadBuffer(block.data(), block.size());
  TByteReader r(block);
  for (int64_t i = 0; i < count; ++i) {
    TIniValRec v;
    v.Line = wide ? r.I32() : r.I16();
    v.Category = r.U16();
    v.Controller = r.U16();
    v.Value = r.I32();
    if (v.Value == -1) continue;  // absent by definition
    auto rec = std::make_unique<TIniValRec>(v);
    Add(rec);  // a duplicate is dropped
  }
  return true;
}

TIniValManager& GlobalIniValManager() {
  static TIniValManager instance;
  return instance;
}

// ---- TControlTypeList -------------------------------------------------------------

namespace {

// An integer at P (after blanks); false when there is none or it does not
// fit Lo..Hi.
bool ParseNumber(const char*& P, long Lo, long Hi, int32_t& Out) {
  while (*P == ' ' || *P == '\t') ++P;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(P, &end, 10);
  // strtol leaves end at P when it finds no digits and reports overflow through errno, which is
  // why errno is reset first. P moves on only after success.
  if (end == P || errno == ERANGE || v < Lo || v > Hi) return false;
  P = end;
  Out = static_cast<int32_t>(v);
  return true;
}

}  // namespace

TControlTypeList::TControlTypeList(const std::filesystem::path& FileName) {
  if (!FileName.empty()) {
    std::error_code ec;
    // The error_code form does not throw for a missing file, so the list is still built, with no
    // names from the file.
    const uintmax_t size = std::filesystem::file_size(FileName, ec);
    std::vector<uint8_t> bytes;
    if (!ec && size > kMaxControlTypesFileBytes) {
      DebugTrace("cont.dta: too large, not read: " + FileName.string());
    } else if (!ec && ReadWholeFile(FileName, bytes)) {
      AddFromText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
  // Comes after the file's lines, and AddType refuses a pair already present, so a line for (32,
  // 0) would keep its own name.
  AddType(32, 0, "Tempo");
}

void TControlTypeList::AddFromText(std::string_view text) {
  int lineNo = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string line(text.substr(0, nl));
    // The text is advanced before any continue, so blank lines cannot stall the loop; a last line
    // without a newline leaves it empty.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    const char* p = line.c_str();
    int32_t type, number;
    // After the numbers, p stands on the separator and the name starts at p + 1: "3 7 Volume"
    // gives type 3, number 7 and "midi Volume". The limit of 0x7FFF on the type keeps the packed
    // key from turning negative.
    bool ok = ParseNumber(p, 0, 0x7FFF, type) && ParseNumber(p, 0, 0xFFFF, number) && *p != '\0' && p[1] != '\0';
    // A pair that already has a name is refused and traced like an unreadable line.
    if (ok) ok = AddType(type, number, std::string("midi ") + (p + 1));
    if (!ok) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "cont.dta: line %d not read", lineNo);
      DebugTrace(buf);
    }
  }
}

bool TControlTypeList::AddType(int32_t Type, int32_t Number, const std::string& Name) {
  auto item = std::make_unique<TControlTypeItem>(MakeKey(Type, Number), Name);
  return Add(item);
}

std::string TControlTypeList::ControllerName(int32_t Type, int32_t Number) const {
  // The reduced number is used for the lookup and the fallback text alike: type 2 with 0x0A3C
  // looks up (2, 10) and, without an item, gives "Unknown 2 10 ".
  if (Type == 2 || Type == 9) Number = (Number >> 8) & 0xFF;
  if (const TControlTypeItem* item = FindItem(MakeKey(Type, Number))) return item->Name;
  if (Type == 3) return "cc " + std::to_string(Number);
  char buf[48];
  std::snprintf(buf, sizeof buf, "Unknown %d %d ", Type, Number);
  return buf;
}

namespace {
std::unique_ptr<TControlTypeList>& ControlTypesInstance() {
  static std::unique_ptr<TControlTypeList> instance;
  return instance;
}
}  // namespace

void CreateControlTypes() {
  const auto& dir = ProgramDir();
  // Without a program folder the empty path is passed on, and the list holds just "Tempo". The new
  // list is complete before it replaces the old one.
  ControlTypesInstance() = std::make_unique<TControlTypeList>(dir.empty() ? dir : dir / "cont.dta");
}

void FreeControlTypes() { ControlTypesInstance().reset(); }

// The reference holds until CreateControlTypes or FreeControlTypes is called, as both release the
// list. After a free, the next call here builds it again.
const TControlTypeList& ControlTypes() {
  if (!ControlTypesInstance()) CreateControlTypes();
  return *ControlTypesInstance();
}

}  // namespace quor
