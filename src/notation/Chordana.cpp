/*
 * Names chords from their pitches and keeps the definitions it learns in a file. A pitch set is
 * reduced to a lookup key relative to its lowest note: the exact offsets for user chords, a mask
 * of twelve intervals for the others. Root and bass are stored relative to that note too, so one
 * definition serves in any transposition, and NameFor turns them back into note names. The
 * constructor loads both tables, lookups ask the user's table first, and the destructor saves when
 * learning or deleting has set Modified.
 */
#include "notation/Chordana.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <system_error>

#include "base/Folders.h"
#include "layout/NoteNameParsing.h"
#include "notation/ChordNoteNames.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"

namespace quor {

namespace {

int32_t LowestPitch(const TChordNoteSet& set) {
  // A word holds 32 pitches, so pitch 64 is bit 0 of word 2. An empty set gives -1, which the
  // callers test for.
  for (int32_t w = 0; w < 4; ++w)
    if (set.Words[static_cast<size_t>(w)] != 0) return w * 32 + std::countr_zero(set.Words[static_cast<size_t>(w)]);
  return -1;
}

// A class 0..11 relative to the lowest note's (rootClass may be -1 or 12).
uint8_t RelativeClass(int32_t pitchClass, int32_t lowestClass) {
  int32_t r = pitchClass - lowestClass;
  // A class below the lowest note's wraps upwards: root C (0) over E (4) gives 8, and NameFor's (8
  // + 4) % 12 leads back to 0.
  if (r < 0) r += 12;
  return static_cast<uint8_t>(r);
}

// The largest file the tables can make: 65535 records of each kind at
// their longest.
constexpr size_t kMaxAppchordFile = 4 + 65535u * (6 + 128 + 255) + 65535u * (7 + 255);

}  // namespace

TChordNoteSet MakeChordNoteSet(std::initializer_list<int32_t> pitches) {
  TChordNoteSet set;
  for (int32_t p : pitches) set.Include(p);
  return set;
}

// The pitches come out in ascending order, as words and bits are taken from low to high. Unused
// entries are 0, which is a pitch too, so rely on the returned count.
int32_t PitchSetToList(const TChordNoteSet& set, TPitchList& buffer) {
  buffer.fill(0);
  int32_t n = 0;
  for (int32_t w = 0; w < 4; ++w) {
    uint32_t bits = set.Words[static_cast<size_t>(w)];
    while (bits != 0) {
      buffer[static_cast<size_t>(n++)] = static_cast<uint8_t>(w * 32 + std::countr_zero(bits));
      bits &= bits - 1;
    }
  }
  return n;
}

// Folds the octaves together: 60, 64, 67 gives bits 0, 4 and 7, and an added 72 changes nothing.
// Bit 0 is set for any pitch at all, so 0 means an empty set, and bassClass is then left
// unchanged.
uint16_t PitchSetIntervalMask(const TChordNoteSet& set, int32_t& bassClass) {
  const int32_t lowest = LowestPitch(set);
  if (lowest < 0) return 0;
  bassClass = lowest % 12;
  uint32_t mask = 1;
  for (int32_t w = 0; w < 4; ++w) {
    uint32_t bits = set.Words[static_cast<size_t>(w)];
    while (bits != 0) {
      const int32_t p = w * 32 + std::countr_zero(bits);
      mask |= 1u << ((p - lowest) % 12);
      bits &= bits - 1;
    }
  }
  return static_cast<uint16_t>(mask);
}

// Keeps the spacing, unlike the mask: 48, 64, 67 gives 0, 16, 19. The result is the lowest pitch's
// octave, which can be 0 for a real chord, so test the pattern for emptiness.
int32_t PitchSetRelativeNotes(const TChordNoteSet& set, int32_t& bassClass, std::vector<uint8_t>& pattern) {
  pattern.clear();
  const int32_t lowest = LowestPitch(set);
  if (lowest < 0) return 0;
  bassClass = lowest % 12;
  TPitchList list;
  const int32_t n = PitchSetToList(set, list);
  pattern.reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) pattern.push_back(static_cast<uint8_t>(list[static_cast<size_t>(i)] - lowest));
  return lowest / 12;
}

// Orders by the first differing offset and puts a shorter pattern before a longer one that begins
// with it: {0, 4, 7} before {0, 4, 7, 10}.
int TUserchordColl::Compare(const std::span<const uint8_t>& a, const std::span<const uint8_t>& b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return (a.size() > b.size()) - (a.size() < b.size());
}

// ---- the file ----

bool ReadAppchordBytes(std::span<const uint8_t> bytes, TUserchordColl& user, TAppchordColl& app) {
  size_t at = 0;
  auto left = [&] { return bytes.size() - at; };
  // Takes the low byte first and does not check the length, so left() must be tested before a
  // call.
  auto u16 = [&] {
    const uint16_t v = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    at += 2;
    return v;
  };
  if (left() < 4) return false;
  const uint16_t users = u16();
  const uint16_t apps = u16();
  auto readName = [&](std::string& name) {
    if (left() < 1) return false;
    const size_t m = bytes[at++];
    if (left() < m) return false;
    name = Cp1252ToUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data() + at), m));
    at += m;
    return true;
  };
  for (uint32_t i = 0; i < users; ++i) {
    // When a record is cut short, the ones before it stay in the tables although the result is
    // false.
    if (left() < 3) return false;
    at += 2;  // marker, not checked
    const size_t n = bytes[at++];
    // A chord has at most one offset per pitch.
    if (n > 128 || left() < n + 2) return false;
    auto chord = std::make_unique<TUserChord>();
    chord->Pattern.assign(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
    chord->Root = bytes[at++];
    chord->Bass = bytes[at++];
    if (!readName(chord->Name)) return false;
    user.Add(chord);  // a taken key is refused; the record is dropped
  }
  for (uint32_t i = 0; i < apps; ++i) {
    if (left() < 6) return false;
    at += 2;
    auto chord = std::make_unique<TAppchord>();
    chord->Mask = u16();
    chord->Root = bytes[at++];
    chord->Bass = bytes[at++];
    if (!readName(chord->Name)) return false;
    app.Add(chord);
  }
  return true;
}

std::vector<uint8_t> WriteAppchordBytes(const TUserchordColl& user, const TAppchordColl& app) {
  std::vector<uint8_t> out;
  auto u16 = [&](uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto name = [&](const std::string& text) {
    std::string ansi = Utf8ToCp1252(text);
    // The length is one byte.
    if (ansi.size() > 255) ansi.resize(255);
    out.push_back(static_cast<uint8_t>(ansi.size()));
    out.insert(out.end(), ansi.begin(), ansi.end());
  };
  // Both counts stand ahead of the records, so the chords are gathered and limited before anything
  // is written.
  std::vector<const TUserChord*> users;
  user.ForEach([&](const TUserChord& c) { users.push_back(&c); });
  std::vector<const TAppchord*> apps;
  app.ForEach([&](const TAppchord& c) { apps.push_back(&c); });
  // The counts are 16 bits.
  users.resize(std::min<size_t>(users.size(), 65535));
  apps.resize(std::min<size_t>(apps.size(), 65535));
  u16(static_cast<uint32_t>(users.size()));
  u16(static_cast<uint32_t>(apps.size()));
  for (const TUserChord* c : users) {
    out.push_back('X');
    out.push_back('X');
    // The same limit as in the reader, which gives up on a longer pattern.
    const size_t n = std::min<size_t>(c->Pattern.size(), 128);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), c->Pattern.begin(), c->Pattern.begin() + static_cast<ptrdiff_t>(n));
    out.push_back(c->Root);
    out.push_back(c->Bass);
    name(c->Name);
  }
  for (const TAppchord* c : apps) {
    out.push_back('X');
    out.push_back('X');
    u16(c->Mask);
    out.push_back(c->Root);
    out.push_back(c->Bass);
    name(c->Name);
  }
  return out;
}

// ---- the chord creator ----

TChordCreator::TChordCreator() : TChordCreator(DataDir() / kAppchordFileName) {}

TChordCreator::TChordCreator(std::filesystem::path file) : file_(std::move(file)) { LoadFromFile(); }

TChordCreator::~TChordCreator() {
  if (Modified) SaveToFile();
}

bool TChordCreator::LoadFromFile() {
  std::error_code ec;
  // The link itself is examined, so one that points nowhere does not count as absent and goes on
  // to the opening below.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) return false;  // none kept yet
  // Opened without waiting: a FIFO or device in the file's place is refused.
  std::string why;
  const int fd = OpenRegularFile(file_, &why);
  if (fd < 0) {
    Prompts().Message("The chord file " + file_.string() + " could not be read (" + why +
                          "); the chords it holds are not known.",
                      "");
    return false;
  }
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  bool failed = false;
  while (bytes.size() < kMaxAppchordFile) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, kMaxAppchordFile - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  if (failed) return false;
  return ReadAppchordBytes(bytes, UserChords, AppChords);
}

bool TChordCreator::SaveToFile() const {
  const std::vector<uint8_t> bytes = WriteAppchordBytes(UserChords, AppChords);
  // The destructor calls this, and an exception leaving a destructor would end the program, so a
  // failed write becomes a false result.
  try {
    WriteFileAtomically(file_, bytes);
  } catch (const EQuor&) {
    return false;
  }
  return true;
}

std::string TChordCreator::NameFor(int32_t root, int32_t bass, const std::string& suffix, int32_t bassClass,
                                   int32_t key) const {
  const int32_t rootClass = (root + bassClass) % 12;
  std::string text = NoteNameText(NoteDegreeInKey(key, rootClass), rootClass) + suffix;
  if (bass != kNoChordBass) {
    const int32_t b = (bass + bassClass) % 12;
    text += "/" + NoteNameText(NoteDegreeInKey(key, b), b);
  }
  return text;
}

int32_t TChordCreator::UserChordName(const TChordNoteSet& set, int32_t key, std::string& text) const {
  int32_t bassClass = 0;
  std::vector<uint8_t> pattern;
  PitchSetRelativeNotes(set, bassClass, pattern);
  // Silence is no chord.
  if (pattern.empty()) return -1;
  int index;
  if (!UserChords.Find(pattern, index)) return -1;
  const TUserChord& c = *UserChords[index];
  text = NameFor(c.Root, c.Bass, c.Name, bassClass, key);
  return index;
}

int32_t TChordCreator::AppChordName(const TChordNoteSet& set, int32_t key, std::string& text) const {
  int32_t bassClass = 0;
  const uint16_t mask = PitchSetIntervalMask(set, bassClass);
  int index = -1;
  bool found = mask != 0 && AppChords.Find(mask, index);
  if (mask != 0 && !found) {
    // The chord with its fifth left out.
    for (int32_t i = 1; i < 12 && !found; ++i) {
      if (mask >> i & 1) continue;
      int hit;
      // The added interval must be the fifth of the chord that was hit. C-E-Bb has bits 0, 4 and
      // 10; adding 7 fits a chord with root 0. With E lowest and the root C at 8, the fifth is (8
      // + 7) % 12 = 3.
      if (AppChords.Find(mask | 1 << i, hit) && i == (AppChords[hit]->Root + 7) % 12) {
        found = true;
        index = hit;
      }
    }
  }
  if (!found) {
    text = "?";
    return -1;
  }
  const TAppchord& c = *AppChords[index];
  text = NameFor(c.Root, c.Bass, c.Name, bassClass, key);
  return index;
}

bool TChordCreator::ChordName(const TChordNoteSet& set, int32_t key, std::string& text) const {
  if (UserChordName(set, key, text) >= 0) return true;
  return AppChordName(set, key, text) >= 0;
}

bool TChordCreator::LearnChord(bool asUser, const TChordNoteSet& set, const std::string& text) {
  int32_t position = 1, count = 0;
  const std::string root = ParseChordRoot(text, position, count);
  if (root.empty()) return false;
  // Positions count from 1, string indices from 0. In "C7/E" the root ends at position 2, so start
  // is 1, the slash is at index 2, the suffix is "7" and the bass is read from position 4.
  const size_t start = static_cast<size_t>(position) - 1;
  const size_t slash = text.find('/', start);
  const std::string suffix = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  // A missing or unreadable bass leaves this value, and the chord is learned without one.
  int32_t bassClass = kNoChordBass;
  if (slash != std::string::npos && slash + 1 < text.size()) {
    int32_t bassPosition = static_cast<int32_t>(slash) + 2;
    const std::string bass = ParseChordRoot(text, bassPosition, count);
    if (!bass.empty()) bassClass = NoteNamePitchClass(bass);
  }
  if (!AddChordDefinition(asUser, set, NoteNamePitchClass(root), suffix, bassClass)) return false;
  Modified = true;
  return true;
}

// Returns false for an empty set or when the table refuses the chord. It does not set Modified;
// LearnChord does that after a success.
bool TChordCreator::AddChordDefinition(bool asUser, const TChordNoteSet& set, int32_t rootClass,
                                       const std::string& suffix, int32_t bassClass) {
  const int32_t lowest = LowestPitch(set);
  if (lowest < 0) return false;
  const int32_t lowestClass = lowest % 12;
  const uint8_t root = RelativeClass(rootClass, lowestClass);
  // The marker for no bass must pass unshifted, or NameFor would take it for a note.
  const uint8_t bass = bassClass == kNoChordBass ? kNoChordBass : RelativeClass(bassClass, lowestClass);
  if (asUser) {
    auto chord = std::make_unique<TUserChord>();
    int32_t ignored = 0;
    PitchSetRelativeNotes(set, ignored, chord->Pattern);
    chord->Root = root;
    chord->Bass = bass;
    chord->Name = suffix;
    return UserChords.Add(chord);
  }
  auto chord = std::make_unique<TAppchord>();
  int32_t ignored = 0;
  chord->Mask = PitchSetIntervalMask(set, ignored);
  chord->Root = root;
  chord->Bass = bass;
  chord->Name = suffix;
  return AppChords.Add(chord);
}

// An index out of range is ignored and does not mark the tables as changed.
void TChordCreator::DeleteUserChord(int32_t index) {
  if (index < 0 || index >= UserChords.Count()) return;
  UserChords.Delete(index);
  Modified = true;
}

}  // namespace quor
