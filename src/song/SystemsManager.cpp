/*
 * Keeps the score definitions (which parts a system shows, in what order and with what
 * connections), derives from them the staves of one system, divides the bars into systems, and
 * reads and writes the page layout records. A TScoreStaffSysMap points into the manager's entries,
 * so it has to be rebuilt after they change. The staff breaks are a strictly ascending list of at
 * least two first bars, and the last interval repeats without end beyond them; loading repairs a
 * list that breaks this rule and edits rely on it. The record readers and writers mirror each
 * other field by field.
 */
#include "song/SystemsManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Rounding.h"

namespace quor {

// ---- 6-byte reals ---------------------------------------------------------------

namespace {
// Bytes 1 to 5 form a 40-bit number: 39 fraction bits with the sign above them.
constexpr int kReal48FracBits = 39;
constexpr uint64_t kReal48FracMask = (uint64_t{1} << kReal48FracBits) - 1;
}  // namespace

// Byte 0 is the exponent plus 129, and the leading 1 of the mantissa is not stored. For 82 00 00
// 00 00 20 hex the fraction is 2^37 / 2^39 = 0.25 and the exponent 130 - 129 = 1, giving 1.25 x 2
// = 2.5.
double Real48ToDouble(const TReal48& R) {
  // An exponent byte of 0 means zero, whatever the other bytes hold.
  if (R[0] == 0) return 0.0;
  uint64_t frac = 0;
  // Byte 5 is the most significant, so the loop runs downwards.
  for (int i = 5; i >= 1; --i) frac = (frac << 8) | R[static_cast<size_t>(i)];
  bool negative = (frac >> kReal48FracBits) != 0;
  frac &= kReal48FracMask;
  double mantissa = 1.0 + std::ldexp(static_cast<double>(frac), -kReal48FracBits);
  double v = std::ldexp(mantissa, static_cast<int>(R[0]) - 129);
  return negative ? -v : v;
}

// The format has no NaN, infinity or negative zero. NaN and both zeros become six zero bytes, and
// infinities and values too large become the largest number of their sign.
TReal48 DoubleToReal48(double V) {
  TReal48 r{};
  if (std::isnan(V) || V == 0.0) return r;
  bool negative = std::signbit(V);
  double a = std::fabs(V);
  int exp2 = 0;
  uint64_t frac = 0;
  // Handled apart because frexp leaves the exponent unspecified for an infinity.
  if (std::isinf(a)) {
    exp2 = 255 - 129;
    frac = kReal48FracMask;
  } else {
    int e;
    double m = std::frexp(a, &e);  // a = m x 2^e, 0.5 <= m < 1
    exp2 = e - 1;                  // a = (2m) x 2^exp2
    // 52 fraction bits of the double down to 39, to nearest, ties to even.
    frac = static_cast<uint64_t>(RoundEvenD(std::ldexp(2.0 * m - 1.0, kReal48FracBits)));
    // A double just below 2.0 rounds to a fraction of 2^39, which does not fit; it becomes
    // fraction 0 with the next exponent, exactly 2.0.
    if (frac > kReal48FracMask) {  // rounded up into the next power of two
      frac = 0;
      ++exp2;
    }
  }
  // The range is tested after rounding, since the carry above can still raise the exponent by one.
  int biased = exp2 + 129;
  if (biased < 1) return r;  // too small for the format
  if (biased > 255) {
    biased = 255;
    frac = kReal48FracMask;
  }
  r[0] = static_cast<uint8_t>(biased);
  // The sign goes in last because the overflow case above replaces the whole fraction.
  if (negative) frac |= uint64_t{1} << kReal48FracBits;
  for (int i = 1; i <= 5; ++i) {
    r[static_cast<size_t>(i)] = static_cast<uint8_t>(frac & 0xFF);
    frac >>= 8;
  }
  return r;
}

// ---- TSystemsManager --------------------------------------------------------------

const TScoreStaffEntry* TSystemsManager::EntryAt(int32_t Def, int32_t Entry) const {
  if (Def < 0 || Def >= DefinitionCount()) return nullptr;
  const auto& entries = Definitions[static_cast<size_t>(Def)].Entries;
  if (Entry < 0 || Entry >= static_cast<int32_t>(entries.size())) return nullptr;
  return &entries[static_cast<size_t>(Entry)];
}

// A Def past the end counts the last definition's entries, unlike EntryAt, which finds nothing
// there. With two definitions PartCount(5) describes definition 1, while PartAt(5, 0) is -1.
int32_t TSystemsManager::PartCount(int32_t Def) const {
  if (Definitions.empty() || Def < 0) return 0;
  Def = std::min(Def, DefinitionCount() - 1);
  return static_cast<int32_t>(Definitions[static_cast<size_t>(Def)].Entries.size());
}

int32_t TSystemsManager::PartAt(int32_t Def, int32_t Entry) const {
  const TScoreStaffEntry* e = EntryAt(Def, Entry);
  return e ? e->Part : -1;
}

int32_t TSystemsManager::IndexOfPart(int32_t Def, int32_t Part) const {
  if (Def < 0 || Def >= DefinitionCount()) return -1;
  const auto& entries = Definitions[static_cast<size_t>(Def)].Entries;
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Part == Part) return static_cast<int32_t>(i);
  return -1;
}

int32_t TSystemsManager::FirstPartOfCurrent() const { return PartAt(Current, 0); }

// To walk a whole definition, start with Entry at -1. At the end Entry has still moved on, but
// Part keeps the last part found.
bool TSystemsManager::NextPart(int32_t Def, int32_t& Entry, int32_t& Part) const {
  ++Entry;
  const TScoreStaffEntry* e = EntryAt(Def, Entry);
  if (!e) return false;
  Part = e->Part;
  return true;
}

uint8_t TSystemsManager::GetConnection(int32_t Def, int32_t Entry, int32_t N) const {
  const TScoreStaffEntry* e = EntryAt(Def, Entry);
  if (!e || N < 0 || N >= kConnectionCount) return 0;
  return e->Connections[static_cast<size_t>(N)];
}

bool TSystemsManager::SetConnection(int32_t Def, int32_t Entry, int32_t N, uint8_t State) {
  TScoreStaffEntry* e = EntryAt(Def, Entry);
  if (!e || N < 0 || N >= kConnectionCount) return false;
  e->Connections[static_cast<size_t>(N)] = State;
  return true;
}

// The pointer covers kConnectionCount bytes and is valid only until entries are inserted, moved or
// erased.
uint8_t* TSystemsManager::ConnectionsAddress(int32_t Def, int32_t Entry) {
  TScoreStaffEntry* e = EntryAt(Def, Entry);
  return e ? e->Connections.data() : nullptr;
}

// Supplies the connections for a part shown alone. A part missing from the current definition gets
// a single bar line.
void TSystemsManager::GetPartConnections(int32_t Part, std::array<uint8_t, kConnectionCount>& States) const {
  States.fill(kConnNone);
  States[kConnBarLine] = kConnSingle;
  int32_t entry = IndexOfPart(Current, Part);
  if (entry < 0) return;
  uint8_t own = GetConnection(Current, entry, kConnBarLine);
  // Only these two states are taken over; any other one is shown as the single bar line set above.
  if (own == kConnNone || own == kConnSingle) States[kConnBarLine] = own;
}

// Keeps a part at most once in a definition: one already there is moved, not inserted again. A
// negative Position removes it, and removing an absent part also succeeds. Def may equal the
// number of definitions, which appends a new one.
bool TSystemsManager::PlacePart(int32_t Def, int32_t Part, int32_t Position) {
  if (Def < 0 || Def > DefinitionCount()) return false;
  // Has to happen before the reference below is taken, because growing the vector may relocate the
  // definitions.
  if (Def == DefinitionCount()) Definitions.emplace_back();
  auto& entries = Definitions[static_cast<size_t>(Def)].Entries;
  int32_t at = IndexOfPart(Def, Part);
  if (Position < 0) {
    if (at >= 0) entries.erase(entries.begin() + at);
    return true;
  }
  if (at < 0) {
    TScoreStaffEntry e;
    e.Part = Part;
    e.Connections[kConnBarLine] = kConnSingle;
    int32_t to = std::min(Position, static_cast<int32_t>(entries.size()));
    entries.insert(entries.begin() + to, std::move(e));
  } else {
    MoveEntry(Def, at, Position);
  }
  return true;
}

// To is the index the entry has afterwards. Moving 0 to 2 in A B C D leaves B C D after the erase
// and gives B C A D, so no correction for the gap is needed.
void TSystemsManager::MoveEntry(int32_t Def, int32_t From, int32_t To) {
  if (!EntryAt(Def, From) || To < 0) return;
  auto& entries = Definitions[static_cast<size_t>(Def)].Entries;
  // The limit is the old size less one, which after the erase is the end of the list.
  To = std::min(To, static_cast<int32_t>(entries.size()) - 1);
  TScoreStaffEntry e = std::move(entries[static_cast<size_t>(From)]);
  entries.erase(entries.begin() + From);
  entries.insert(entries.begin() + To, std::move(e));
}

bool TSystemsManager::DeleteDefinition(int32_t Def) {
  // The last remaining definition cannot be deleted.
  if (DefinitionCount() <= 1 || Def < 0 || Def >= DefinitionCount()) return false;
  Definitions.erase(Definitions.begin() + Def);
  if (Current > DefinitionCount() - 1) Current = DefinitionCount() - 1;
  return true;
}

// The inner max matters without definitions: the upper bound would be -1, and std::clamp requires
// it not to be below the lower one.
void TSystemsManager::ClampCurrent() { Current = std::clamp(Current, 0, std::max(0, DefinitionCount() - 1)); }

bool TSystemsManager::AddSuppressedRange(int32_t Def, int32_t Entry, int32_t FirstBar, int32_t LastBar) {
  TScoreStaffEntry* e = EntryAt(Def, Entry);
  if (!e || FirstBar < 0 || FirstBar > LastBar) return false;
  // The list is created with the first range, so readers have to expect a null Suppressed.
  if (!e->Suppressed) e->Suppressed = std::make_unique<TRangeList>();
  return e->Suppressed->AddRange(FirstBar, LastBar);
}

void TSystemsManager::ClearSuppressedRanges(int32_t Def, int32_t Entry) {
  TScoreStaffEntry* e = EntryAt(Def, Entry);
  if (e && e->Suppressed) e->Suppressed->Clear();
}

// Bars count from 0 in the list and from 1 in the text: the ranges 0 to 3 and 7 to 7 give
// "1-4,8-8".
std::string TSystemsManager::SuppressedRangesText(int32_t Def, int32_t Entry) const {
  const TScoreStaffEntry* e = EntryAt(Def, Entry);
  std::string text;
  if (!e || !e->Suppressed) return text;
  e->Suppressed->ForEach([&](const TRange& r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d-%d", r.Key + 1, r.Value + 1);
    if (!text.empty()) text += ',';
    text += buf;
  });
  return text;
}

// ---- TScoreStaffSysMap ----------------------------------------------------------

TScoreStaffSysMap::TScoreStaffSysMap(bool PartMode, const TSystemsManager& Manager, int32_t Index,
                                     int32_t FirstBar, int32_t LastBar)
    : PartMode(PartMode), Index(Index), Manager(Manager) {
  // In part mode Index is a part number, and the map consists of one entry of its own. Otherwise
  // Index is a definition.
  if (PartMode) {
    OwnEntry.Part = Index;
    Manager.GetPartConnections(Index, OwnEntry.Connections);
    // This points into the map itself, so a memberwise copy would still refer to the original
    // object.
    items_.push_back(&OwnEntry);
    return;
  }
  if (Manager.Definitions.empty()) return;
  // The parameter hides the member of the same name, hence this->.
  this->Index = std::clamp(Index, 0, Manager.DefinitionCount() - 1);
  const auto& entries = Manager.Definitions[static_cast<size_t>(this->Index)].Entries;
  for (size_t i = 0; i < entries.size(); ++i) {
    const TScoreStaffEntry& e = entries[i];
    bool hidden = e.Suppressed && e.Suppressed->Covers(FirstBar, LastBar);
    // A system never has zero staves: the last one stays when all are hidden.
    if (!hidden || (items_.empty() && i + 1 == entries.size())) items_.push_back(&e);
  }
}

int32_t TScoreStaffSysMap::PartAt(int32_t I) const {
  if (I < 0 || I >= Count()) return -1;
  return items_[static_cast<size_t>(I)]->Part;
}

// The result counts the staves shown, which differs from the index in the definition as soon as a
// staff is hidden.
int32_t TScoreStaffSysMap::IndexOfPart(int32_t Part) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (items_[static_cast<size_t>(i)]->Part == Part) return i;
  return -1;
}

bool TScoreStaffSysMap::NextPart(int32_t& I, int32_t& Part) const {
  ++I;
  if (I < 0 || I >= Count()) return false;
  Part = items_[static_cast<size_t>(I)]->Part;
  return true;
}

uint8_t TScoreStaffSysMap::Connection(int32_t I, int32_t N) const {
  if (items_.empty() || N < 0 || N >= kConnectionCount) return 0;
  // A staff index out of range is moved to the nearest staff, whereas N out of range gives 0.
  I = std::clamp(I, 0, Count() - 1);
  return items_[static_cast<size_t>(I)]->Connections[static_cast<size_t>(N)];
}

void TScoreStaffSysMap::NearestStaff(int32_t& Part, int32_t& I) const {
  // Index holds a part number in this mode and cannot be looked up as a definition.
  if (PartMode) throw EQuor("searches for neighbour in partmode");
  I = -1;
  if (items_.empty()) return;
  int32_t a = Manager.IndexOfPart(Index, Part);
  int32_t best = 0;
  for (const TScoreStaffEntry* e : items_) {
    int32_t c = Manager.IndexOfPart(Index, e->Part);
    if (std::abs(c - a) < std::abs(best - a)) best = c;
  }
  Part = Manager.PartAt(Index, best);
  I = IndexOfPart(Part);
  // The search starts from entry 0 even if that is hidden. When nothing shown is closer, the first
  // shown staff is used.
  if (I < 0) {
    Part = items_[0]->Part;
    I = 0;
  }
}

// ---- TBarNumStaffbreaks -----------------------------------------------------------

TBarNumStaffbreaks::TBarNumStaffbreaks(std::initializer_list<int32_t> Values) {
  // Going through LoadBreaks repairs a faulty list, so the object starts with at least two
  // ascending breaks.
  LoadBreaks(std::span<const int32_t>(Values.begin(), Values.size()));
}

namespace {
// The length of the valid start of a list: breaks within 0..kMaxBreakBar,
// each above the one before.
size_t ValidPrefix(std::span<const int32_t> Values) {
  // Counting stops at the first bad value: 0, 4, 4, 9 gives 2, although 9 would fit again.
  size_t n = 0;
  while (n < Values.size() && Values[n] >= 0 && Values[n] <= TBarNumStaffbreaks::kMaxBreakBar &&
         (n == 0 || Values[n] > Values[n - 1]))
    ++n;
  return n;
}
}  // namespace

bool TBarNumStaffbreaks::IsValidList(std::span<const int32_t> Values) {
  // Two breaks are the fewest that define an interval.
  return Values.size() >= 2 && ValidPrefix(Values) == Values.size();
}

// Strict counterpart of LoadBreaks: a faulty list is refused and the present breaks stay.
bool TBarNumStaffbreaks::SetBreaks(std::span<const int32_t> Values) {
  if (!IsValidList(Values)) return false;
  breaks_.assign(Values.begin(), Values.end());
  return true;
}

bool TBarNumStaffbreaks::LoadBreaks(std::span<const int32_t> Values) {
  // Equal or falling breaks would make the interval 0 or negative, and
  // every stepping operation would then run without end.
  size_t keep = ValidPrefix(Values);
  if (keep == Values.size() && keep >= 2) {
    breaks_.assign(Values.begin(), Values.end());
    return true;
  }
  // The valid start is kept: 0, 4, 8, 8, 12 becomes 0, 4, 8. With fewer than two valid breaks,
  // systems of three bars take over.
  if (keep >= 2) {
    breaks_.assign(Values.begin(), Values.begin() + static_cast<std::ptrdiff_t>(keep));
  } else {
    breaks_ = {0, 3};
  }
  char buf[96];
  std::snprintf(buf, sizeof buf, "staff breaks repaired: %zu of %zu breaks kept", breaks_.size(), Values.size());
  DebugTrace(buf);
  // False reports a repair; the breaks are usable all the same.
  return false;
}

bool TBarNumStaffbreaks::LoadStored(std::span<const uint8_t> Bytes) {
  // One to three bytes left over at the end are ignored: 10 bytes give two values.
  std::vector<int32_t> values(Bytes.size() / 4);
  TByteReader r(Bytes);
  for (auto& v : values) v = r.I32();
  return LoadBreaks(values);
}

std::vector<uint8_t> TBarNumStaffbreaks::StoredBytes() const {
  std::vector<uint8_t> out;
  TByteWriter w(out);
  for (int32_t b : breaks_) w.I32(b);
  return out;
}

// With breaks 0, 4, 8, bar 5 is in system 1. Bar 8 and every later bar give 2, as the last index
// stands for all systems from there on. A bar before the first break gives 0.
int32_t TBarNumStaffbreaks::SystemIndexOf(int32_t Bar) const {
  int32_t last = Count() - 1;
  if (Bar >= breaks_[static_cast<size_t>(last)]) return last;
  // The breaks ascend: the system is the last break at or before Bar.
  auto it = std::upper_bound(breaks_.begin(), breaks_.end() - 1, Bar);
  return it == breaks_.begin() ? 0 : static_cast<int32_t>(it - breaks_.begin()) - 1;
}

int32_t TBarNumStaffbreaks::BarsInSystem(int32_t Bar) const {
  int32_t k = SystemIndexOf(Bar);
  if (k == Count() - 1) return LastInterval();
  return breaks_[static_cast<size_t>(k) + 1] - breaks_[static_cast<size_t>(k)];
}

// A Length of at least 1 keeps the breaks ascending. The upper limits bound the lists that Extend
// builds, and once the last break lies above kMaxBreakBar every further edit is refused.
bool TBarNumStaffbreaks::EditAllowed(int32_t Bar, int32_t Length) const {
  return Length >= 1 && Length <= kMaxBreakBar && Bar >= 0 && Bar <= kMaxBreakBar &&
         breaks_.back() <= kMaxBreakBar;
}

// Writes out the repeating systems up to the one holding Bar and gives that one the new length.
// With breaks 0, 4, Bar 9 and Length 3, the loop adds 8 and 12, and the last line turns 12 into 8
// + 3 = 11. The new length thereby also becomes the repeating interval. The interval must be
// positive or the loop would not end.
void TBarNumStaffbreaks::Extend(int32_t Bar, int32_t Length) {
  int32_t interval = LastInterval();
  while (breaks_.back() <= Bar) breaks_.push_back(breaks_.back() + interval);
  breaks_.back() = breaks_[breaks_.size() - 2] + Length;
}

bool TBarNumStaffbreaks::ExtendTo(int32_t Bar, int32_t Length) {
  if (!EditAllowed(Bar, Length)) return false;
  Extend(Bar, Length);
  return true;
}

// Changes one system and keeps the length of all others. With 0, 4, 8, Bar 1 and Length 6, delta
// is 2 and the breaks become 0, 6, 10.
bool TBarNumStaffbreaks::SetSystemLength(int32_t Bar, int32_t Length) {
  if (!EditAllowed(Bar, Length)) return false;
  size_t k = static_cast<size_t>(SystemIndexOf(Bar));
  if (k + 1 == breaks_.size()) {
    // Read before Extend, which changes the last interval.
    int32_t interval = LastInterval();
    Extend(Bar, Length);
    breaks_.push_back(breaks_.back() + interval);  // later systems keep the old interval
  } else {
    int32_t delta = Length - (breaks_[k + 1] - breaks_[k]);
    for (size_t i = k + 1; i < breaks_.size(); ++i) breaks_[i] += delta;
  }
  return true;
}

// Gives the system of Bar and all later ones the same length by dropping the breaks behind it.
// With 0, 4, 8, 12, Bar 5 and Length 3, the result is 0, 4, 7, whose last interval of 3 repeats.
bool TBarNumStaffbreaks::SetLengthFromHere(int32_t Bar, int32_t Length) {
  if (!EditAllowed(Bar, Length)) return false;
  size_t k = static_cast<size_t>(SystemIndexOf(Bar));
  if (k + 1 == breaks_.size()) {
    // Extend already leaves Length as the repeating interval, so no further break is added.
    Extend(Bar, Length);
  } else {
    breaks_[k + 1] = breaks_[k] + Length;
    breaks_.resize(k + 2);
  }
  return true;
}

bool TBarNumStaffbreaks::SetLengthForRange(int32_t FromBar, int32_t ToBar, int32_t Length) {
  if (!EditAllowed(FromBar, Length) || !EditAllowed(ToBar, Length)) return false;
  size_t k = static_cast<size_t>(SystemIndexOf(FromBar));
  if (k + 1 == breaks_.size()) {
    // Saved first, because after the next line the last interval is Length. With 0, 4, FromBar 8,
    // ToBar 11 and Length 2, the first call gives 0, 4, 8, 10; the second adds 12 and 16, so
    // systems of four bars resume at bar 12.
    int32_t interval = LastInterval();
    Extend(FromBar, Length);
    Extend(ToBar + 1, interval);
  } else {
    // Each call puts the next break at b + Length, so b moves from one system start to the next.
    // With 0, 4, 8, 12, bars 4 to 8 and Length 2, the breaks become 0, 4, 6, 10 and then 0, 4, 6,
    // 8.
    for (int64_t b = breaks_[k]; b < ToBar; b += Length) SetSystemLength(static_cast<int32_t>(b), Length);
  }
  return true;
}

// ---- Stored records ---------------------------------------------------------------

bool ReadPageFormat(TByteReader& R, TPageFormatRec& Rec) {
  // A record cut short is refused before anything is consumed.
  if (R.Remaining() < kPageFormatRecSize) return false;
  // Filled apart from Rec, so a failed read leaves the caller's record unchanged.
  TPageFormatRec p;
  p.RightEdge = R.F64();
  p.PartNameX = R.F64();
  p.ShortNameX = R.F64();
  p.FirstIndent = R.F64();
  p.LeftEdge = R.F64();
  p.Scale = R.F64();
  p.TitleY = R.F64();
  p.SubTitleY = R.F64();
  p.Text2Right = R.F32();
  p.Text2Y = R.F32();
  p.Text3Right = R.F32();
  p.Text3Y = R.F32();
  p.FirstTop = R.F64();
  p.FirstDistance = R.F64();
  p.Text4X = R.F32();
  p.Text4Y = R.F32();
  p.PartNameFirstX = R.F32();
  p.PartNameFirstY = R.F32();
  // This single byte sits at offset 112, so the fields after it are unaligned. That is why the
  // record is read field by field and not copied as a struct.
  p.PartNameCentred = R.U8();
  p.HeaderY = R.F64();
  p.OtherTop = R.F64();
  p.OtherDistance = R.F64();
  p.PageNumRight = R.F32();
  p.PageNumY = R.F32();
  p.Text4OtherX = R.F32();
  p.Text4OtherY = R.F32();
  p.PartNameOtherX = R.F32();
  p.PartNameOtherY = R.F32();
  // The fields before this one take 161 bytes, and the record ends at 163.
  p.Reserved161 = R.I16();
  if (!R.Ok()) return false;
  Rec = p;
  return true;
}

// The order and width of each field must match ReadPageFormat; a change to one needs the same
// change in the other and in kPageFormatRecSize.
void WritePageFormat(TByteWriter& W, const TPageFormatRec& p) {
  W.F64(p.RightEdge);
  W.F64(p.PartNameX);
  W.F64(p.ShortNameX);
  W.F64(p.FirstIndent);
  W.F64(p.LeftEdge);
  W.F64(p.Scale);
  W.F64(p.TitleY);
  W.F64(p.SubTitleY);
  W.F32(p.Text2Right);
  W.F32(p.Text2Y);
  W.F32(p.Text3Right);
  W.F32(p.Text3Y);
  W.F64(p.FirstTop);
  W.F64(p.FirstDistance);
  W.F32(p.Text4X);
  W.F32(p.Text4Y);
  W.F32(p.PartNameFirstX);
  W.F32(p.PartNameFirstY);
  W.U8(p.PartNameCentred);
  W.F64(p.HeaderY);
  W.F64(p.OtherTop);
  W.F64(p.OtherDistance);
  W.F32(p.PageNumRight);
  W.F32(p.PageNumY);
  W.F32(p.Text4OtherX);
  W.F32(p.Text4OtherY);
  W.F32(p.PartNameOtherX);
  W.F32(p.PartNameOtherY);
  W.I16(p.Reserved161);
}

bool ReadAttributesRecord(TByteReader& R, TSongAttributes& A) {
  // With the whole record there, no field below can fail.
  if (R.Remaining() < kAttributesRecSize) return false;
  // Fields go straight into A, so only the size test above keeps a short record from leaving A
  // half filled. It also makes the results of these two calls needless to check.
  ReadPageFormat(R, A.ScorePageFormat);
  ReadPageFormat(R, A.PartPageFormat);
  A.LyricDistToStaff = R.I16();
  A.LyricLineDist = R.I16();
  A.ChordSymbolY = R.I32();
  A.ReservedValue = R.I32();
  R.Bytes(A.ReservedBytes.data(), A.ReservedBytes.size());
  A.BarNumberFrame = R.U8();
  A.BarNumberMode = R.U8();
  A.MinBeamAngle = R.F64();
  A.MaxBeamAngle = R.F64();
  A.MinPitchInterval = R.I16();
  A.MinStemLength = R.I16();
  return true;
}

// Mirrors ReadAttributesRecord field by field, reserved values included, so they survive a load
// and save.
void WriteAttributesRecord(TByteWriter& W, const TSongAttributes& A) {
  WritePageFormat(W, A.ScorePageFormat);
  WritePageFormat(W, A.PartPageFormat);
  W.I16(A.LyricDistToStaff);
  W.I16(A.LyricLineDist);
  W.I32(A.ChordSymbolY);
  W.I32(A.ReservedValue);
  W.Bytes(A.ReservedBytes.data(), A.ReservedBytes.size());
  W.U8(A.BarNumberFrame);
  W.U8(A.BarNumberMode);
  W.F64(A.MinBeamAngle);
  W.F64(A.MaxBeamAngle);
  W.I16(A.MinPitchInterval);
  W.I16(A.MinStemLength);
}

// Replaces only these four values of the part format; the score format is untouched. The order of
// Values is first page top and distance, then the same for the other pages.
void PageRealsToDoubles(TSongAttributes& Attributes, std::span<const TReal48, 4> Values) {
  TPageFormatRec& f = Attributes.PartPageFormat;
  f.FirstTop = Real48ToDouble(Values[0]);
  f.FirstDistance = Real48ToDouble(Values[1]);
  f.OtherTop = Real48ToDouble(Values[2]);
  f.OtherDistance = Real48ToDouble(Values[3]);
}

// Both formats share one set of values in inches. Fields not assigned here, such as
// PartNameCentred, keep the defaults of TPageFormatRec.
void DefaultPageFormats(TPageFormatRec& score, TPageFormatRec& part) {
  // A4 is 8.27 x 11.69 inches; printers keep about a quarter inch free.
  TPageFormatRec f;
  f.RightEdge = 7.6;
  f.PartNameX = 0.5;
  f.ShortNameX = 0.5;
  f.FirstIndent = 1.5;
  f.LeftEdge = 1.0;
  f.Scale = 1.0;
  f.TitleY = 0.8;
  f.SubTitleY = 1.2;
  f.Text2Right = 0;  // composer and arranger end at the right edge
  f.Text2Y = 1.55f;
  f.Text3Right = 0;
  f.Text3Y = 1.75f;
  f.FirstTop = 2.2;
  f.FirstDistance = 0.4;  // the gap between two systems
  f.Text4X = 0.7f;
  f.Text4Y = 11.1f;
  f.PartNameFirstX = 0.7f;
  f.PartNameFirstY = 0.6f;
  f.HeaderY = 0.5;
  f.OtherTop = 1.0;
  f.OtherDistance = 0.4;
  f.PageNumRight = 0.3f;
  f.PageNumY = 0.5f;
  f.Text4OtherX = 0.7f;
  f.Text4OtherY = 11.1f;
  f.PartNameOtherX = 0.7f;
  f.PartNameOtherY = 0.5f;
  score = f;
  part = f;
  // Set after the copy so that only the part format gets the narrower gap, 0.25 instead of 0.4.
  part.FirstDistance = part.OtherDistance = 0.25;
}

}  // namespace quor
