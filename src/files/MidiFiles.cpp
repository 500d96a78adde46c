/*
 * Reads a MIDI file image into channel containers and extra objects, and writes records added in
 * any tick order as a one-track file. For reading, ReadHeader must run first, as it sets the
 * division by which file deltas become ticks; ReadTracks then finds each track and ReadTrack
 * decodes it, and damage inside tracks ends up in Warnings instead of failing the read. For
 * writing, Push files each record into stretches ordered by tick, older stretches are encoded
 * ahead and decoded again when a late record belongs before them, and WriteTo joins the pieces.
 */
#include "files/MidiFiles.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"

namespace quor {

// ---- Items ---------------------------------------------------------------------

std::string TExtraObject::Text() const {
  // Without a zero byte the whole data is the text.
  const auto zero = std::find(Data.begin(), Data.end(), uint8_t{0});
  return std::string(Data.begin(), zero);
}

// Copied out as raw bytes, the same way HandleMeta stored the double. Data shorter than a double
// gives 0.
double TExtraObject::Tempo() const {
  double d = 0;
  if (Data.size() >= sizeof d) std::memcpy(&d, Data.data(), sizeof d);
  return d;
}

// The denominator is the low byte and the numerator the high one, as HandleMeta stores them: 6/8
// gives 0x0608. Data that is too short gives 0.
uint16_t TExtraObject::MeterWord() const {
  return Data.size() >= 2 ? static_cast<uint16_t>(Data[0] | Data[1] << 8) : 0;
}

// Reads four bytes, low byte first. A key of three flats is stored as FD FF FF FF and comes back
// as -3.
int32_t TExtraObject::KeyValue() const {
  if (Data.size() < 4) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(Data[static_cast<size_t>(i)]) << (8 * i);
  return static_cast<int32_t>(v);
}

// n counts from 0 and goes down only on items of the kind, so n = 1 finds the second one. A
// negative n finds nothing.
TExtraObject* FindExtraObject(const TExtraList& list, uint8_t kind, int32_t n) {
  for (TExtraObject* item : list)
    if (item->Kind == kind && n-- == 0) return item;
  return nullptr;
}

// ---- Channel events ------------------------------------------------------------

int32_t TMidiChanContainer::NoteRange(int32_t& highest, int32_t& lowest) const {
  // The start values are reversed so that the first note replaces both. With a count of 0 they
  // stay at 0 and 127 and describe no range. A note-on with velocity 0 is a note-off and is not
  // counted.
  highest = 0;
  lowest = 127;
  int32_t count = 0;
  for (int32_t i = 0; i < Events.Count(); ++i) {
    const TChanEvent e = Events.Event(i);
    if ((e.Status & 0xF0) != 0x90 || e.Data2 == 0) continue;
    ++count;
    highest = std::max<int32_t>(highest, e.Data1);
    lowest = std::min<int32_t>(lowest, e.Data1);
  }
  return count;
}

// The kind is the upper status digit less 8, so 0x90 is kind 1 and 0xB0 is kind 3. n counts from 0
// among the matches at or after from; a negative from starts at the first event.
int32_t TMidiChanContainer::FindEvent(int32_t kind, uint8_t data, bool matchData, int32_t from, int32_t n) const {
  for (int32_t i = std::max(from, 0); i < Events.Count(); ++i) {
    const TChanEvent e = Events.Event(i);
    if ((e.Status >> 4) - 8 != kind || (matchData && e.Data1 != data)) continue;
    if (n-- == 0) return i;
  }
  return -1;
}

// Walks back from the event to the nearest controllers that select a parameter. The first one met
// fixes the family, and controllers of the other family are then passed over, so the two halves
// never come from different families. On false, one of the indexes may still be set.
bool TMidiChanContainer::FindParameterNumber(bool& isRegistered, int32_t& highIndex, int32_t& lowIndex,
                                             int32_t eventIndex) const {
  isRegistered = false;
  highIndex = -1;
  lowIndex = -1;
  if (eventIndex <= 0 || eventIndex >= Events.Count()) return false;
  int family = 0;  // 0 open, 1 non-registered (99/98), 2 registered (101/100)
  for (int32_t i = eventIndex - 1; i >= 0 && (highIndex < 0 || lowIndex < 0); --i) {
    const TChanEvent e = Events.Event(i);
    if ((e.Status & 0xF0) != 0xB0) continue;
    const int f = (e.Data1 == 99 || e.Data1 == 98) ? 1 : (e.Data1 == 101 || e.Data1 == 100) ? 2 : 0;
    if (f == 0 || (family != 0 && f != family)) continue;
    family = f;
    const bool high = e.Data1 == 99 || e.Data1 == 101;
    int32_t& slot = high ? highIndex : lowIndex;
    if (slot < 0) slot = i;
  }
  isRegistered = family == 2;
  return highIndex >= 0 && lowIndex >= 0;
}

// ---- Container -----------------------------------------------------------------

TMidiChanContainer* TMidiFileContainer::ChannelFor(int32_t key) {
  // The key is port x 16 + channel. The plain pointer is taken before Add gets the owning one, as
  // it is what the caller receives.
  if (TMidiChanContainer* c = FindItem(key)) return c;
  auto item = std::make_unique<TMidiChanContainer>(key);
  TMidiChanContainer* c = item.get();
  Add(item);
  return c;
}

// Gives INT32_MAX when no channel holds an event, so a caller has to test for that before using
// the result as a position.
int32_t TMidiFileContainer::FirstEventTick() const {
  int32_t first = INT32_MAX;
  for (int i = 0; i < Count(); ++i) {
    const TMidiChanContainer& c = *Channel(i);
    if (c.Events.Count() > 0) first = std::min(first, c.Events.Event(0).Tick);
  }
  return first;
}

// A cut is shown from offset 0 up, since a negative offset means that there was none; the other
// entries speak only above 0.
std::vector<std::string> TMidiReadWarnings::Lines() const {
  std::vector<std::string> lines;
  if (CutOffset >= 0)
    lines.push_back("The file ends early (at byte " + std::to_string(CutOffset) +
                    "); everything before that point was read.");
  if (IgnoredMetaEvents > 0)
    lines.push_back(std::to_string(IgnoredMetaEvents) + " damaged tempo, meter, key, channel or port event" +
                    (IgnoredMetaEvents == 1 ? " was" : "s were") + " ignored.");
  if (DroppedKeySignatures > 0)
    lines.push_back(std::to_string(DroppedKeySignatures) + " key signature" +
                    (DroppedKeySignatures == 1 ? "" : "s") + " without a valid channel " +
                    (DroppedKeySignatures == 1 ? "was" : "were") + " left out.");
  if (DeclaredTracks > 0)
    lines.push_back("The header declares " + std::to_string(DeclaredTracks) + " tracks, but the file holds only " +
                    std::to_string(TracksFound) + "; those were read.");
  if (TrailingBytes > 0)
    lines.push_back(std::to_string(TrailingBytes) + " bytes after the last track were not read.");
  return lines;
}

// ---- Texts ---------------------------------------------------------------------

namespace {

// Whether the bytes are well-formed UTF-8 holding at least one byte above 7F.
bool IsUtf8Text(std::span<const uint8_t> s) {
  // Plain ASCII answers false, which costs nothing: such bytes read the same in code page 1252.
  bool high = false;
  for (size_t i = 0; i < s.size();) {
    const uint8_t b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    high = true;
    size_t n;
    uint32_t cp;
    // C0 and C1 could only begin overlong forms, so two-byte sequences start at C2. For E2 82 AC
    // the loop below builds 2, then 0x82, then 0x20AC.
    if (b >= 0xC2 && b <= 0xDF) {
      n = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      n = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      n = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    // The lead byte needs n more bytes, so with n or fewer left, itself included, the text ends
    // inside a character.
    if (s.size() - i <= n) return false;
    for (size_t k = 1; k <= n; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond U+10FFFF. E0 80 80 has the right shape
    // but yields 0, below the 0x800 that three bytes must reach.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return high;
}

bool IsBlankOrControl(uint8_t b) { return b <= 0x20; }

// At most limit bytes of the text, trimmed of blanks and control bytes at
// both ends, in UTF-8. A UTF-8 text keeps whole characters only.
std::string DecodeMidiText(std::span<const uint8_t> text, size_t limit) {
  // Decided on the whole text before the limit applies; a cut inside a character would make UTF-8
  // look malformed and send it through the code page.
  const bool utf8 = IsUtf8Text(text);
  size_t n = std::min(text.size(), limit);
  // text[n] is the first byte left out. While it is a continuation byte the cut lies inside a
  // character, so n moves back to that character's lead byte and drops it whole.
  if (utf8 && n < text.size())
    while (n > 0 && (text[n] & 0xC0) == 0x80) --n;
  size_t a = 0;
  while (a < n && IsBlankOrControl(text[a])) ++a;
  while (n > a && IsBlankOrControl(text[n - 1])) --n;
  std::string_view bytes(reinterpret_cast<const char*>(text.data()) + a, n - a);
  return utf8 ? std::string(bytes) : Cp1252ToUtf8(bytes);
}

}  // namespace

// Code page 1252 is used only when the text survives the trip there and back. Any other text goes
// out as UTF-8, which DecodeMidiText recognizes when reading.
std::vector<uint8_t> MidiTextBytes(const std::string& utf8) {
  std::string cp = Utf8ToCp1252(utf8);
  if (Cp1252ToUtf8(cp) != utf8) cp = utf8;
  return std::vector<uint8_t>(cp.begin(), cp.end());
}

// ---- Reader --------------------------------------------------------------------

namespace {

constexpr size_t kMetaBufferBytes = 997;
constexpr size_t kNamedTextBytes = 255;

// MIDI files store numbers high byte first. The caller must make sure that four bytes are there.
uint32_t Be32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
}

// Reads one image into one container, both of which must outlive it. The time position and the
// channel cache start anew with each track, while the port and the current channel live in the
// container and carry over from one track to the next.
class TMidiReader {
 public:
  TMidiReader(std::span<const uint8_t> bytes, TMidiFileContainer& c)
      : p_(bytes.data()), size_(bytes.size()), c_(c) {}

  // False when the header is refused.
  bool ReadHeader(size_t& pos, uint32_t& tracks);
  void ReadTracks(size_t pos, uint32_t tracks);
  // Warns of declared tracks that are missing or of bytes after the last.
  void NoteWhatFollows(size_t pos, uint32_t tracks, uint32_t read);

 private:
  // Where a track's reading ended.
  struct TTrackEnd {
    // After means something only when EndOfTrack is set, and CutAt only when Cut is. With neither
    // set, the track simply ran out at its limit.
    bool EndOfTrack = false;
    size_t After = 0;  // the byte after the end-of-track event
    bool Cut = false;
    size_t CutAt = 0;
  };

  // A chunk head starts at pos: four bytes 20-7E.
  bool ChunkHeadAt(size_t pos) const {
    // The first test has to come first: with pos beyond the end, the unsigned difference would
    // wrap to a huge number.
    if (pos > size_ || size_ - pos < 4) return false;
    for (size_t i = 0; i < 4; ++i)
      if (p_[pos + i] < 0x20 || p_[pos + i] > 0x7E) return false;
    return true;
  }
  // The bytes left at pos could begin a chunk head.
  bool ChunkHeadStartsAt(size_t pos) const {
    // Needs pos at or before the end of the image, or the subtraction wraps.
    const size_t n = std::min<size_t>(size_ - pos, 4);
    for (size_t i = 0; i < n; ++i)
      if (p_[pos + i] < 0x20 || p_[pos + i] > 0x7E) return false;
    return n > 0;
  }

  TTrackEnd ReadTrack(size_t start, size_t limit);
  void HandleMeta(uint8_t type, std::span<const uint8_t> data);
  void AddExtra(TExtraList& list, uint8_t kind, int32_t tick, std::vector<uint8_t> data, int32_t size = 0);
  void AddText(TExtraList& list, uint8_t kind, int32_t tick, const std::string& text);
  std::string NamedText(std::span<const uint8_t> data) const;
  TMidiChanContainer* ChannelOfEvent(uint8_t status);

  // The cached division stays valid, because it depends only on the delta and the file's division.
  void ResetTime() {
    quotient_ = 0;
    remainder_ = 0;
  }
  // The position advanced by a delta in file units, kept exactly: the
  // quotient and remainder of (sum of deltas) x 768 / division.
  void Advance(uint32_t delta) {
    // Keeping the remainder stops rounding errors from adding up. At division 480 a delta of 1 is
    // 1 with remainder 288; five of them give 5 + 1440 / 480 = 8 ticks, where rounding each 1.6 to
    // 2 would give 10.
    if (delta == 0) return;
    // Streams of controllers and bends repeat one delta: its division is kept.
    if (delta != lastDelta_) {
      lastDelta_ = delta;
      const uint64_t t = static_cast<uint64_t>(delta) * kMidiTicksPerQuarter;
      if (t <= UINT32_MAX) {  // the common case, in the cheaper 32-bit division
        const auto t32 = static_cast<uint32_t>(t), d32 = static_cast<uint32_t>(division_);
        lastQuotient_ = t32 / d32;
        lastRemainder_ = t32 % d32;
      } else {
        lastQuotient_ = t / division_;
        lastRemainder_ = t % division_;
      }
    }
    quotient_ += lastQuotient_;
    remainder_ += lastRemainder_;
    // Both remainders are below the division, so their sum is below twice that and one subtraction
    // is enough.
    if (remainder_ >= division_) {
      remainder_ -= division_;
      ++quotient_;
    }
  }
  // The position rounded half to even, saturated to 32 bits.
  int32_t Tick() const {
    // At division 1536 a delta of 1 is exactly half a tick and rounds to 0, while 3 are one and a
    // half and round to 2. The stored position is not rounded, so later events are not affected.
    uint64_t q = quotient_;
    const uint64_t twice = remainder_ * 2;
    if (twice > division_ || (twice == division_ && (q & 1))) ++q;
    return q > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(q);
  }

  const uint8_t* p_;
  size_t size_;
  TMidiFileContainer& c_;
  uint64_t division_ = 1;
  uint64_t quotient_ = 0;
  uint64_t remainder_ = 0;
  uint32_t lastDelta_ = 0;  // the delta last divided (0: none), its quotient and remainder
  uint64_t lastQuotient_ = 0, lastRemainder_ = 0;
  bool firstTempo_ = true;
  // The current channel was cleared by a channel prefix of 16 or more.
  bool prefixCleared_ = false;
  // Keys are never negative, so -1 matches no event and forces a lookup.
  int32_t cachedKey_ = -1;
  TMidiChanContainer* cached_ = nullptr;
  // The channels that got an entry in Tracks from the track being read; ReadTrack fills in their
  // end ticks when it finishes.
  std::vector<TMidiChanContainer*> touched_;
};

bool TMidiReader::ReadHeader(size_t& pos, uint32_t& tracks) {
  if (size_ < 8 || std::memcmp(p_, "MThd", 4) != 0) return false;
  const uint32_t length = Be32(p_ + 4);
  // At least the six known bytes must be there, which also covers the reads up to p_[13]. A longer
  // head is accepted, and its extra bytes are skipped through pos.
  if (length < 6 || length > size_ - 8) return false;
  const uint16_t format = static_cast<uint16_t>(p_[8] << 8 | p_[9]);
  tracks = static_cast<uint32_t>(p_[10] << 8 | p_[11]);
  const uint16_t division = static_cast<uint16_t>(p_[12] << 8 | p_[13]);
  // Refuses formats from 2 up, judged by the low byte of the format, and divisions with the top
  // bit set, which count time-code frames instead of ticks per quarter. A division of 0 would be
  // divided by in Advance.
  if ((format & 0xFF) >= 2 || (division & 0x8000) || division == 0) return false;
  division_ = division;
  pos = 8 + static_cast<size_t>(length);
  return true;
}

// Only "MTrk" chunks count toward the declared number; others are stepped over. pos moves to the
// next chunk after each track, and the loop ends with enough tracks, at the end of the image, or
// when neither the stored length nor the track's content gives a place to go on.
void TMidiReader::ReadTracks(size_t pos, uint32_t tracks) {
  uint32_t read = 0;
  while (read < tracks && pos < size_) {
    if (size_ - pos < 8) {
      // A few stray bytes after the last chunk are no track; the start of a
      // chunk head is a file cut short.
      if (ChunkHeadStartsAt(pos) && c_.Warnings.CutOffset < 0) c_.Warnings.CutOffset = static_cast<int64_t>(pos);
      break;
    }
    const uint64_t start = pos + 8;
    // Added in 64 bits, so a damaged length near 4 GiB cannot wrap to a position inside the file.
    const uint64_t declaredEnd = start + Be32(p_ + pos + 4);
    if (std::memcmp(p_ + pos, "MTrk", 4) != 0) {
      pos = declaredEnd;  // another chunk: no track; past the end stops the loop
      continue;
    }
    ++read;
    ++c_.TrackNumber;
    size_t limit = declaredEnd <= size_ ? static_cast<size_t>(declaredEnd) : size_;
    // A length that leads to no chunk head is wrong: the end of track decides.
    if (limit < size_ && !ChunkHeadAt(limit)) limit = size_;
    const TTrackEnd end = ReadTrack(static_cast<size_t>(start), limit);
    if (end.Cut && c_.Warnings.CutOffset < 0) c_.Warnings.CutOffset = static_cast<int64_t>(end.CutAt);
    // Catches a track that stopped exactly between two events at the end of the file: ReadTrack
    // saw no broken event, but the length promised more bytes.
    if (!end.EndOfTrack && !end.Cut && declaredEnd > size_ && c_.Warnings.CutOffset < 0)
      c_.Warnings.CutOffset = static_cast<int64_t>(size_);
    // The stored length wins when it leads to a chunk head or the end of the file; next comes the
    // end-of-track event, if a chunk or the file's end follows it. If a track declares 100 bytes
    // but ends after 60 with the next head right there, reading goes on at 60. If neither fits,
    // the stored length is used as long as it stays within the file.
    if (declaredEnd <= size_ && (declaredEnd == size_ || ChunkHeadAt(static_cast<size_t>(declaredEnd))))
      pos = static_cast<size_t>(declaredEnd);
    else if (end.EndOfTrack && (end.After == size_ || ChunkHeadAt(end.After)))
      pos = end.After;
    else if (declaredEnd <= size_)
      pos = static_cast<size_t>(declaredEnd);
    else {
      if (end.EndOfTrack) pos = end.After;
      break;
    }
  }
  // After a cut, missing tracks are its consequence, so no second warning is given for them.
  if (c_.Warnings.CutOffset < 0) NoteWhatFollows(pos, tracks, read);
  // Makes sure the container holds at least one channel, even for a file without any events.
  if (c_.Count() == 0) c_.ChannelFor(0);
}

// read and tracks are the found and declared counts. Missing tracks are reported alone; what
// follows the last track matters only when all of them were there.
void TMidiReader::NoteWhatFollows(size_t pos, uint32_t tracks, uint32_t read) {
  if (read < tracks) {
    c_.Warnings.DeclaredTracks = static_cast<int32_t>(tracks);
    c_.Warnings.TracksFound = static_cast<int32_t>(read);
    return;
  }
  // Other chunks are skipped here as anywhere; a few stray bytes or zeros
  // padding the file out are common and harmless.
  while (pos < size_ && size_ - pos >= 8 && ChunkHeadAt(pos) && std::memcmp(p_ + pos, "MTrk", 4) != 0) {
    const uint64_t next = pos + 8 + static_cast<uint64_t>(Be32(p_ + pos + 4));
    // A chunk that claims more bytes than the file has is not stepped over, so it counts among the
    // trailing bytes.
    if (next > size_) break;
    pos = static_cast<size_t>(next);
  }
  if (pos >= size_ || size_ - pos < 8 || std::all_of(p_ + pos, p_ + size_, [](uint8_t b) { return b == 0; })) return;
  c_.Warnings.TrailingBytes = static_cast<int64_t>(size_ - pos);
}

// On port 1 a status of 0x93 gives key 1 x 16 + 3 = 19. Events tend to come in runs on one
// channel, so the last container is remembered and most lookups are saved.
TMidiChanContainer* TMidiReader::ChannelOfEvent(uint8_t status) {
  const int32_t key = c_.Port * 16 + (status & 0x0F);
  if (key != cachedKey_) {
    cachedKey_ = key;
    cached_ = c_.ChannelFor(key);
  }
  return cached_;
}

// Decodes events from start up to limit and never reads past it. Running status survives meta
// events but is cleared by a SysEx block. The result tells whether an end-of-track event was met
// or an event was cut off, from which ReadTracks picks the next position.
TMidiReader::TTrackEnd TMidiReader::ReadTrack(size_t start, size_t limit) {
  TTrackEnd end;
  ResetTime();
  firstTempo_ = true;
  touched_.clear();
  cachedKey_ = -1;
  uint8_t running = 0;
  int32_t lastTick = 0;
  const uint8_t* p = p_;
  size_t i = start;

  // Reads a variable-length quantity of at most four bytes. 0: done, 1: cut
  // at the limit, 2: longer than four bytes.
  auto readVarLength = [&](uint32_t& v) -> int {
    // Seven bits per byte, high ones first, with the top bit meaning that more follow: 81 48 is 1
    // x 128 + 72 = 200.
    v = 0;
    for (int n = 0; n < 4; ++n) {
      if (i >= limit) return 1;
      const uint8_t b = p[i++];
      v = v << 7 | (b & 0x7F);
      if (!(b & 0x80)) return 0;
    }
    return 2;
  };
  // After an overlong quantity the event borders are lost, so the bytes are searched for FF 2F,
  // and the step of 3 also passes its length byte. If there is none, the track counts as read to
  // the limit, neither ended nor cut.
  auto skipToEndOfTrack = [&] {
    for (; i + 1 < limit; ++i) {
      if (p[i] == 0xFF && p[i + 1] == 0x2F) {
        i = std::min(i + 3, limit);
        end.EndOfTrack = true;
        end.After = i;
        return;
      }
    }
    i = limit;
  };

  // Set before each delta, so a reported cut points at the start of the incomplete event and not
  // at the byte where reading stopped.
  size_t eventStart = start;
  // Marks the track cut short at the event being read; answers false.
  auto cut = [&] {
    end.Cut = true;
    end.CutAt = eventStart;
    return false;
  };
  // A SysEx or meta length that fits in the bytes left; false (the track
  // ends) when it does not.
  auto readLength = [&](uint32_t& length) {
    const int r = readVarLength(length);
    if (r == 1) return cut();
    if (r == 2) {
      skipToEndOfTrack();
      return false;
    }
    // i never passes limit, so the difference cannot wrap. Comparing this way round also avoids
    // adding a large length to i.
    return length <= limit - i || cut();
  };

  for (;;) {
    eventStart = i;
    // Running out exactly between two events is no cut here; ReadTracks judges it by the declared
    // length.
    if (i >= limit) break;
    uint32_t delta;
    if (const int r = readVarLength(delta); r != 0) {
      if (r == 1)
        cut();
      else
        skipToEndOfTrack();
      break;
    }
    Advance(delta);
    if (i >= limit) {
      cut();
      break;
    }
    const uint8_t b = p[i++];
    // Accepts a channel status, or a data byte while a running status is in force. In the second
    // case b is already the first data byte.
    if (b < 0xF0 && ((b & 0x80) || running)) {
      uint8_t status, d1, d2 = 0;
      if (b & 0x80) {
        status = b;
        running = b;
        // The mask matches C0 to DF, program change and channel pressure, which carry one data
        // byte; the other channel messages carry two.
        const size_t need = (status & 0xE0) == 0xC0 ? 1 : 2;
        if (limit - i < need) {
          cut();
          break;
        }
        d1 = p[i++];
        if (need == 2) d2 = p[i++];
      } else {
        status = running;
        d1 = b;
        if ((status & 0xE0) != 0xC0) {
          if (i >= limit) {
            cut();
            break;
          }
          d2 = p[i++];
        }
      }
      // Taken before the check for broken data, so that a dropped event still counts toward the
      // end of the track.
      lastTick = Tick();
      if ((d1 | d2) & 0x80) continue;  // a broken event is dropped
      TMidiChanContainer* ch = ChannelOfEvent(status);
      // The first event of this track on the channel opens an entry with the index at which the
      // track's events begin. Its end tick stays 0 until the track is finished.
      if (ch->Tracks.empty() || ch->Tracks.back().Track != c_.TrackNumber) {
        ch->Tracks.push_back({c_.TrackNumber, ch->Events.Count(), 0});
        touched_.push_back(ch);
      }
      ch->Events.AddEvent({lastTick, status, d1, d2});
      continue;
    }
    if (b < 0x80) continue;  // a data byte without a status is skipped
    if (b == 0xF0 || b == 0xF7) {
      uint32_t length;
      if (!readLength(length)) break;
      // One byte longer than the length, to keep the leading F0 or F7 in front: a length of 5
      // gives a block of 6 bytes. Put takes that byte off again when it writes the length.
      std::vector<uint8_t> block(static_cast<size_t>(length) + 1);
      block[0] = b;
      std::memcpy(block.data() + 1, p + i, length);
      i += length;
      lastTick = Tick();
      AddExtra(c_.Extras, kExtraSysex, lastTick, std::move(block), static_cast<int32_t>(length) + 1);
      running = 0;
      continue;
    }
    if (b == 0xFF) {
      if (i >= limit) {
        cut();
        break;
      }
      const uint8_t type = p[i++];
      uint32_t length;
      if (!readLength(length)) break;
      const std::span<const uint8_t> data(p + i, length);
      i += length;
      lastTick = Tick();
      // The length has been read and skipped by now, so After is right even for an end-of-track
      // event that carries data.
      if (type == 0x2F) {
        end.EndOfTrack = true;
        end.After = i;
        break;
      }
      HandleMeta(type, data);
      continue;
    }
    lastTick = Tick();  // F1-F6, F8-FE: the byte alone, ignored
  }
  // A channel gets at most one entry per track, so back() is the one this track opened. The tick
  // includes meta events and the end of track, which may lie after the channel's last note.
  for (TMidiChanContainer* ch : touched_) ch->Tracks.back().EndTick = lastTick;
  c_.EndTick = std::max(c_.EndTick, lastTick);
  return end;
}

// Only SysEx blocks pass a size; for the other kinds it stays 0 and the length is that of Data.
void TMidiReader::AddExtra(TExtraList& list, uint8_t kind, int32_t tick, std::vector<uint8_t> data, int32_t size) {
  auto item = std::make_unique<TExtraObject>();
  item->Kind = kind;
  item->Tick = tick;
  item->Track = c_.TrackNumber;
  item->Data = std::move(data);
  item->Size = size;
  list.Add(std::move(item));
}

// The closing zero is where TExtraObject::Text stops.
void TMidiReader::AddText(TExtraList& list, uint8_t kind, int32_t tick, const std::string& text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  AddExtra(list, kind, tick, std::move(data));
}

// Cut at the first zero before decoding, so padding behind the name influences neither the choice
// of encoding nor the limit.
std::string TMidiReader::NamedText(std::span<const uint8_t> data) const {
  const auto zero = std::find(data.begin(), data.end(), uint8_t{0});
  return DecodeMidiText(data.first(static_cast<size_t>(zero - data.begin())), kNamedTextBytes);
}

// Leaving the switch by break counts the event as damaged; return means that it was used or
// ignored on purpose. Events that belong to a channel go to the one last set by a channel prefix,
// even if an earlier track set it.
void TMidiReader::HandleMeta(uint8_t type, std::span<const uint8_t> data) {
  const int32_t tick = Tick();
  TMidiChanContainer* current = c_.CurrentChannel;
  switch (type) {
    case 0x01:
    case 0x05: {
      // Control bytes are taken out everywhere, not only at the ends, before the text is decoded.
      // A text with nothing left, or with no current channel, is dropped without a warning.
      std::vector<uint8_t> kept;
      kept.reserve(data.size());
      for (uint8_t b : data)
        if (b >= 0x20) kept.push_back(b);
      if (kept.empty() || !current) return;
      AddText(current->Extras, kExtraText, tick, DecodeMidiText(kept, kMetaBufferBytes));
      DebugTrace("chantext at " + std::to_string(tick));
      return;
    }
    case 0x02:
      AddText(c_.Extras, kExtraCopyright, 0, NamedText(data));
      return;
    case 0x03:
      // The first track's name is the song title. Later names belong to the current channel and
      // are dropped when there is none.
      if (c_.TrackNumber == 1)
        AddText(c_.Extras, kExtraSongTitle, 0, NamedText(data));
      else if (current)
        AddText(current->Extras, kExtraTrackName, 0, NamedText(data));
      return;
    case 0x04:
      if (current) AddText(current->Extras, kExtraInstrument, 0, NamedText(data));
      return;
    case 0x06:
      AddText(c_.Extras, kExtraMarker, tick, NamedText(data));
      return;
    case 0x20:
      if (data.empty()) break;
      if (data[0] <= 15) {
        c_.CurrentChannel = c_.ChannelFor(data[0]);
        prefixCleared_ = false;
      } else {
        c_.CurrentChannel = nullptr;
        prefixCleared_ = true;
      }
      return;
    case 0x21:
      if (data.empty()) break;
      c_.Port = data[0];
      return;
    case 0x51: {
      if (data.size() < 3) break;
      // Microseconds per quarter, high byte first: 07 A1 20 is 500000, and 60000000 / 500000 gives
      // 120 beats per minute. Zero is refused before the division.
      const uint32_t micros = static_cast<uint32_t>(data[0] << 16 | data[1] << 8 | data[2]);
      if (micros == 0) break;
      const double bpm = 60000000.0 / micros;
      // A track's first tempo sets the song's starting tempo only when it
      // stands at the start: one later in the song is a change there (the
      // bars before it keep 120).
      const bool starting = firstTempo_ && tick == 0;
      // Cleared even when this tempo stands later in the song, so only the very first tempo event
      // of a track can set the starting tempo.
      firstTempo_ = false;
      if (starting) {
        c_.InitialTempo = std::clamp(bpm, 1.0, 1000.0);
      } else {
        std::vector<uint8_t> block(sizeof bpm);
        std::memcpy(block.data(), &bpm, sizeof bpm);
        AddExtra(c_.Extras, kExtraTempo, tick, std::move(block));
      }
      return;
    }
    case 0x58: {
      // The second byte is a power of two. With 7 as the highest exponent the denominator is at
      // most 128 and fits a byte; 06 03 is 6/8 and is stored as 8, 6.
      if (data.size() < 2 || data[0] == 0 || data[1] >= 8) break;
      const uint8_t denominator = static_cast<uint8_t>(1u << data[1]);
      AddExtra(c_.Extras, kExtraMeter, tick, {denominator, data[0]});
      return;
    }
    case 0x59: {
      if (data.empty()) break;
      // The byte is signed, negative for flats, so it is widened with its sign: FD becomes
      // FFFFFFFD. The four bytes then go low byte first, as KeyValue reads them.
      const auto key = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(data[0])));
      std::vector<uint8_t> block{static_cast<uint8_t>(key), static_cast<uint8_t>(key >> 8),
                                 static_cast<uint8_t>(key >> 16), static_cast<uint8_t>(key >> 24)};
      // Without a current channel there are two cases. If a prefix of 16 or more cleared it, the
      // key has no valid owner and is only counted; if no channel was chosen, it applies to the
      // whole file.
      if (current)
        AddExtra(current->Extras, kExtraKey, tick, std::move(block));
      else if (prefixCleared_)
        ++c_.Warnings.DroppedKeySignatures;
      else
        AddExtra(c_.Extras, kExtraKey, tick, std::move(block));  // the file's key
      return;
    }
    default:
      return;
  }
  ++c_.Warnings.IgnoredMetaEvents;  // too short or out of range for its type
}

}  // namespace

// None is returned only for a refused header. A file damaged further on still gives a container,
// with Warnings telling what was lost.
std::unique_ptr<TMidiFileContainer> ReadMidiImage(std::span<const uint8_t> bytes) {
  auto c = std::make_unique<TMidiFileContainer>();
  TMidiReader reader(bytes, *c);
  size_t pos = 0;
  uint32_t tracks = 0;
  if (!reader.ReadHeader(pos, tracks)) return nullptr;
  reader.ReadTracks(pos, tracks);
  return c;
}

// A path that is no regular file, or that cannot be opened, gives none just like a refused header;
// only a failure while reading throws.
std::unique_ptr<TMidiFileContainer> ReadMidiFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return nullptr;
  std::ifstream f(path, std::ios::binary);
  if (!f) return nullptr;
  std::vector<uint8_t> bytes;
  char buffer[65536];
  // The last block is usually short and makes read report failure, so gcount decides whether its
  // bytes are still to be taken.
  while (f.read(buffer, sizeof buffer) || f.gcount() > 0)
    bytes.insert(bytes.end(), buffer, buffer + f.gcount());
  // Reaching the end sets only the end and fail states, so bad() singles out a real read error.
  if (f.bad()) throw EQuor("Cannot read the MIDI file " + path.string() + ".");
  return ReadMidiImage(bytes);
}

// ---- Writer --------------------------------------------------------------------

void TMidiFileOutMan::AddEvent(int32_t tick, uint8_t status, uint8_t data1, uint8_t data2) {
  // Packs the message into one word: status in the low byte, then the first and second data byte.
  // Note-on 90 3C 64 becomes 0x643C90 plus the kChannelWord bit, which tells it from an index into
  // data_.
  Push({tick, kChannelWord | static_cast<uint32_t>(data2) << 16 | static_cast<uint32_t>(data1) << 8 | status});
  lastTick_ = std::max(lastTick_, tick);
}

void TMidiFileOutMan::AddDataEvent(int32_t tick, uint8_t statusOrChannel, uint8_t kind,
                                   std::span<const uint8_t> data) {
  if (kind == kOutChannel) {  // a channel message without data bytes
    AddEvent(tick, statusOrChannel, 0, 0);
    return;
  }
  // Offsets into the pool are 32 bits wide, and an index that reached kChannelWord would be taken
  // for a channel message.
  if (pool_.size() + data.size() > UINT32_MAX || data_.size() >= kChannelWord)
    throw EQuor("memory allocation denied");
  const auto offset = static_cast<uint32_t>(pool_.size());
  pool_.insert(pool_.end(), data.begin(), data.end());
  const auto index = static_cast<uint32_t>(data_.size());
  data_.push_back({offset, static_cast<uint32_t>(data.size()), kind, statusOrChannel});
  // Nothing is written ahead past an end of track: what follows it in the
  // order of the file is left out.
  if (kind == kOutEndOfTrack) ahead_ = false;
  Push({tick, index});
  lastTick_ = std::max(lastTick_, tick);
}

// Keeps the held records as consecutive stretches of events_, none with a tick above those of the
// next. A sorted stretch is ready to encode, another must be sorted first. Records with equal
// ticks keep the order in which they were added.
void TMidiFileOutMan::Push(const TMidiOutEvent& e) {
  ++count_;
  const int32_t tick = e.Tick;
  if (tick < 0) {  // written at tick 0 before every other record, in their own order
    early_.push_back(e);
    return;
  }
  // The record belongs before some that are already encoded, so those are decoded again first. An
  // equal tick needs no such step, as the new record goes after them.
  if (!written_.empty() && written_.back().Highest > tick) TakeBack(tick);
  const size_t at = events_.size();
  events_.push_back(e);
  // Ticks 0, 10, 20 form one sorted stretch. A 5 then splits it: 0 stays, and 10, 20, 5 become an
  // unsorted stretch with highest 20. A 7 joins that one, because the stretch before it ends at 0.
  // A 25 opens a new sorted stretch.
  if (stretches_.empty() || (stretches_.back().Highest <= tick && !stretches_.back().Sorted)) {
    stretches_.push_back({at, tick, true});
  } else if (stretches_.back().Highest <= tick) {
    stretches_.back().Highest = tick;
    return;
  } else if (!stretches_.back().Sorted &&
             (stretches_.size() == 1 || stretches_[stretches_.size() - 2].Highest <= tick)) {
    // Most often the record goes into the stretch being sorted, after all
    // before it.
    return;
  } else {
    // The record goes before some already added: the stretches with a
    // greater tick join it in one to be sorted, a sorted one only from its
    // first record above the tick.
    int32_t highest = tick;
    size_t begin = at;
    while (!stretches_.empty() && stretches_.back().Highest > tick) {
      TStretch& s = stretches_.back();
      highest = std::max(highest, s.Highest);
      if (!s.Sorted) {
        begin = s.Begin;
        stretches_.pop_back();
        continue;
      }
      // begin is the end of this stretch here, since the later ones have already been taken into
      // the range that starts there.
      size_t low = s.Begin, high = begin;  // sorted; the first above the tick
      while (low < high) {
        const size_t mid = low + (high - low) / 2;
        if (events_[mid].Tick <= tick) low = mid + 1;
        else high = mid;
      }
      begin = low;
      // The records up to the tick stay behind as a shorter sorted stretch, whose highest tick has
      // to be lowered to match. All earlier stretches lie below the tick, so the search ends.
      if (low > s.Begin) {
        s.Highest = events_[low - 1].Tick;
        break;
      }
      stretches_.pop_back();
    }
    stretches_.push_back({begin, highest, false});
  }
  // Only part of the stretches is encoded and the newest are held back, so a record that steps
  // back a little does not force a decoding.
  if (ahead_ && stretches_.size() >= 2 * kKept) WriteAhead(kKept);
}

// Encodes the first count stretches and removes them from events_. There must be more than count
// of them, because the start of the following stretch marks each one's end.
void TMidiFileOutMan::WriteAhead(size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const TStretch& s = stretches_[k];
    // A delta too long to be stored whole could not be read back.
    if (int64_t{s.Highest} - bytesLast_ > 0x0FFFFFFF) {
      // Only the stretches before this one are finished, and nothing more is encoded early; the
      // rest waits for WriteTo.
      ahead_ = false;
      count = k;
      break;
    }
    // Noted before encoding: the byte offset and the last tick at this point are what TakeBack
    // needs to restore the state.
    written_.push_back({bytes_.Size(), bytesLast_, s.Highest});
    const size_t end = stretches_[k + 1].Begin;
    if (s.Sorted) {
      PutAll(events_.data() + s.Begin, events_.data() + end, bytes_, bytesLast_);
      continue;
    }
    run_.assign(events_.begin() + static_cast<std::ptrdiff_t>(s.Begin),
                events_.begin() + static_cast<std::ptrdiff_t>(end));
    SortRunByTick(run_, scratch_);
    PutAll(run_.data(), run_.data() + run_.size(), bytes_, bytesLast_);
  }
  if (count == 0) return;
  const size_t gone = stretches_[count].Begin;
  events_.erase(events_.begin(), events_.begin() + static_cast<std::ptrdiff_t>(gone));
  stretches_.erase(stretches_.begin(), stretches_.begin() + static_cast<std::ptrdiff_t>(count));
  // The erased records were at the front, so the remaining starts move down by their number.
  for (TStretch& s : stretches_) s.Begin -= gone;
}

namespace {

// Needs no limit of four bytes, as it reads only what PutVarLength has written.
uint32_t ReadVarLength(const uint8_t* b, size_t size, size_t& p) {
  uint32_t v = 0;
  while (p < size) {
    const uint8_t c = b[p++];
    v = v << 7 | (c & 0x7F);
    if (!(c & 0x80)) break;
  }
  return v;
}

}  // namespace

// Undoes the encoding of the written stretches that reach beyond the tick, by decoding their bytes
// into records. Push calls it only when the last written stretch does, so there is at least one to
// undo.
void TMidiFileOutMan::TakeBack(int32_t tick) {
  size_t first = written_.size();
  while (first > 0 && written_[first - 1].Highest > tick) --first;
  std::vector<TMidiOutEvent> back;
  const uint8_t* bytes = bytes_.Data();
  const size_t size = bytes_.Size();
  size_t p = written_[first].Offset;
  int32_t at = written_[first].LastBefore;
  while (p < size) {
    at += static_cast<int32_t>(ReadVarLength(bytes, size, p));
    const size_t start = p;
    const uint8_t status = bytes[p];
    if (status == 0xFF || status == 0xF0 || status == 0xF7) {
      p += status == 0xFF ? 2 : 1;
      // C++17 evaluates the right side of += first, so p already stands behind the length when the
      // length is added.
      p += ReadVarLength(bytes, size, p);
    } else {
      const uint8_t d1 = bytes[p + 1];
      const uint8_t d2 = (status & 0xE0) != 0xC0 ? bytes[p + 2] : 0;
      p += (status & 0xE0) != 0xC0 ? 3 : 2;
      back.push_back({at, kChannelWord | static_cast<uint32_t>(d2) << 16 | static_cast<uint32_t>(d1) << 8 | status});
      continue;
    }
    if (pool_.size() + (p - start) > UINT32_MAX || data_.size() >= kChannelWord)
      throw EQuor("memory allocation denied");
    const auto offset = static_cast<uint32_t>(pool_.size());
    pool_.insert(pool_.end(), bytes + start, bytes + p);
    // Meta and SysEx events come back as their finished bytes and are later copied unchanged. A
    // key, instrument or lyric was written as a channel prefix plus a meta event at delta 0 and
    // returns as two records with one tick; stable sorting keeps them together.
    back.push_back({at, static_cast<uint32_t>(data_.size())});
    data_.push_back({offset, static_cast<uint32_t>(p - start), kOutBytes, 0});
  }
  // Bytes, last tick and list of written stretches go back together to the state before the first
  // undone stretch, so that encoding can continue from there.
  bytes_.Resize(written_[first].Offset);
  bytesLast_ = written_[first].LastBefore;
  written_.resize(first);
  if (back.empty()) return;
  const int32_t highest = back.back().Tick;
  // The decoded records were encoded first and lie at or before all held ones, so they go to the
  // front as one sorted stretch, and the other starts move up by their number.
  events_.insert(events_.begin(), back.begin(), back.end());
  for (TStretch& s : stretches_) s.Begin += back.size();
  stretches_.insert(stretches_.begin(), TStretch{0, highest, true});
}

// The view points into pool_ and is good only until data is next added there.
std::span<const uint8_t> TMidiFileOutMan::DataOf(const TDataEvent& d) const {
  return std::span<const uint8_t>(pool_.data() + d.Offset, d.Size);
}

namespace {

// Values are capped at 0x0FFFFFFF, the most that four bytes of seven bits can hold.
uint8_t* PutVarLength(uint8_t* w, uint32_t v) {
  v = std::min<uint32_t>(v, 0x0FFFFFFF);
  if (v < 0x80) {
    *w++ = static_cast<uint8_t>(v);
    return w;
  }
  uint8_t bytes[4];
  int n = 0;
  // Collects the groups from the low end, while the file wants the high one first, so they are
  // written out in reverse with the top bit on all but the last: 200 gives 0x48 and 1, written as
  // 81 48.
  do {
    bytes[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v);
  while (n > 1) *w++ = static_cast<uint8_t>(bytes[--n] | 0x80);
  *w++ = bytes[0];
  return w;
}

// Values above 127 become 127, since a data byte with the top bit set would be read as a status.
uint8_t DataByte(uint32_t v) { return static_cast<uint8_t>(std::min<uint32_t>(v, 127)); }

uint8_t* PutBytes(uint8_t* w, std::span<const uint8_t> data) {
  if (!data.empty()) std::memcpy(w, data.data(), data.size());
  return w + data.size();
}

uint8_t* PutMeta(uint8_t* w, uint8_t type, std::span<const uint8_t> data) {
  *w++ = 0xFF;
  *w++ = type;
  w = PutVarLength(w, static_cast<uint32_t>(data.size()));
  return PutBytes(w, data);
}

// Writes no delta of its own. A meta event that follows it needs a delta byte of 0 in between.
uint8_t* PutChannelPrefix(uint8_t* w, uint8_t channel) {
  const uint8_t prefix[] = {0xFF, 0x20, 0x01, DataByte(channel)};
  return PutBytes(w, prefix);
}

}  // namespace

// A stable sort by tick: compared for a short run, else a radix sort over
// the tick (two 16-bit digits, the sign bit flipped so that negative ticks
// come first), linear in the count.
void TMidiFileOutMan::SortRunByTick(std::vector<TMidiOutEvent>& run, std::vector<TMidiOutEvent>& scratch) {
  const auto before = [](const TMidiOutEvent& a, const TMidiOutEvent& b) { return a.Tick < b.Tick; };
  if (run.size() <= 4096) {
    // A bar's records are a few ascending runs (its set-up, each line's
    // notes): merged in pairs, the earlier run first at equal ticks.
    std::vector<size_t> bounds{0}, merged;
    // bounds holds the start of each ascending run and the total count: ticks 0, 5, 3, 9 give 0,
    // 2, 4.
    for (size_t i = 1; i < run.size(); ++i)
      if (run[i].Tick < run[i - 1].Tick) bounds.push_back(i);
    bounds.push_back(run.size());
    // More than 64 runs is no longer the simple case, so the general sort takes over.
    if (bounds.size() > 65) {
      std::stable_sort(run.begin(), run.end(), before);
      return;
    }
    scratch.resize(run.size());
    while (bounds.size() > 2) {
      merged.assign(1, 0);
      size_t k = 0;
      // Each round halves the number of runs: bounds 0, 2, 4, 6 become 0, 4, 6 and then 0, 6. An
      // odd run at the end is copied over, because scratch becomes the run after the swap.
      for (; k + 2 < bounds.size(); k += 2) {
        std::merge(run.begin() + static_cast<std::ptrdiff_t>(bounds[k]),
                   run.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
                   run.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
                   run.begin() + static_cast<std::ptrdiff_t>(bounds[k + 2]),
                   scratch.begin() + static_cast<std::ptrdiff_t>(bounds[k]), before);
        merged.push_back(bounds[k + 2]);
      }
      if (k + 1 < bounds.size()) {
        std::copy(run.begin() + static_cast<std::ptrdiff_t>(bounds[k]),
                  run.begin() + static_cast<std::ptrdiff_t>(bounds[k + 1]),
                  scratch.begin() + static_cast<std::ptrdiff_t>(bounds[k]));
        merged.push_back(bounds[k + 1]);
      }
      run.swap(scratch);
      bounds.swap(merged);
    }
    return;
  }
  // Flipping the sign bit makes unsigned order match signed order: -1 becomes 7FFFFFFF and sorts
  // before 0, which becomes 80000000.
  auto key = [](const TMidiOutEvent& e) { return static_cast<uint32_t>(e.Tick) ^ 0x80000000u; };
  std::vector<size_t> low(65537, 0), high(65537, 0);
  for (const auto& e : run) {
    const uint32_t k = key(e);
    // Counted one slot higher, so that after the running sums below each slot holds the first
    // position of its digit.
    ++low[(k & 0xFFFF) + 1];
    ++high[(k >> 16) + 1];
  }
  scratch.resize(run.size());
  for (const int shift : {0, 16}) {
    std::vector<size_t>& start = shift == 0 ? low : high;
    if (start[((key(run[0]) >> shift) & 0xFFFF) + 1] == run.size()) continue;  // one digit for all
    for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    // Taking the records in order keeps equal digits in sequence. The pass over the high digit
    // relies on this to preserve the order made by the low one.
    for (const auto& e : run) scratch[start[(key(e) >> shift) & 0xFFFF]++] = e;
    run.swap(scratch);
  }
}

TMidiFileOutMan::TByteRun::~TByteRun() { std::free(data_); }

void TMidiFileOutMan::TByteRun::Grow(size_t n) {
  // At least doubling keeps the number of moves small as the run grows, and the first block is 64
  // KiB.
  const size_t capacity = std::max({capacity_ * 2, size_ + n, size_t{65536}});
  // A large block grows by moving its pages, not its bytes.
  auto* data = static_cast<uint8_t*>(std::realloc(data_, capacity));
  // A failed realloc leaves the old block alone; data_ still points to it, so the destructor can
  // free it.
  if (!data) throw std::bad_alloc();
  data_ = data;
  capacity_ = capacity;
}

// Encodes one record at w and returns the position after it; a record left out returns w itself. w
// needs the room that MostBytesOf gives. last is the tick of the record written before and is
// changed only when something is written, so a record left out does not disturb the next delta.
uint8_t* TMidiFileOutMan::Put(const TMidiOutEvent& r, uint8_t* w, int32_t& last, bool& ended) const {
  if (r.Word & kChannelWord) {
    const auto status = static_cast<uint8_t>(r.Word);
    if (status < 0x80 || status >= 0xF0) return w;  // would make the file unreadable
    const int32_t tick = std::max(r.Tick, 0);
    // Negative ticks count as 0, and a record earlier than the last one gets delta 0, so the
    // unsigned delta cannot wrap.
    w = PutVarLength(w, static_cast<uint32_t>(std::max(tick - last, 0)));
    last = std::max(tick, last);
    *w++ = status;
    *w++ = DataByte((r.Word >> 8) & 0xFF);
    if ((status & 0xE0) != 0xC0) *w++ = DataByte((r.Word >> 16) & 0xFF);
    return w;
  }
  const TDataEvent& e = data_[r.Word];
  const std::span<const uint8_t> data = DataOf(e);
  // Records that would make the file unreadable are left out.
  if (e.Kind == kOutSysex && (data.empty() || (data[0] != 0xF0 && data[0] != 0xF7))) return w;
  if (e.Kind > kOutEndOfTrack && e.Kind != kOutBytes) return w;
  const int32_t tick = std::max(r.Tick, 0);
  w = PutVarLength(w, static_cast<uint32_t>(std::max(tick - last, 0)));
  last = std::max(tick, last);
  switch (e.Kind) {
    case kOutBytes:
      return PutBytes(w, data);
    case kOutSysex:
      *w++ = data[0];
      // data[0] is the F0 or F7 already written, so the length counts only the bytes behind it.
      w = PutVarLength(w, static_cast<uint32_t>(data.size() - 1));
      return PutBytes(w, data.subspan(1));
    case kOutCopyright:
    case kOutTrackName:
    case kOutMarker:
      return PutMeta(w, e.Kind == kOutCopyright ? 0x02 : e.Kind == kOutTrackName ? 0x03 : 0x06, data);
    case kOutChannelPrefix:
      return PutChannelPrefix(w, e.StatusOrChannel);
    case kOutInstrument:
    case kOutLyric:
      // The reader attaches these texts to the current channel, so a prefix naming the channel
      // goes first, followed by a zero delta for the text event.
      w = PutChannelPrefix(w, e.StatusOrChannel);
      *w++ = 0;
      return PutMeta(w, e.Kind == kOutInstrument ? 0x04 : 0x05, data);
    case kOutTempo: {
      double bpm = 0;
      if (data.size() >= sizeof bpm) std::memcpy(&bpm, data.data(), sizeof bpm);
      // 120 beats per minute give 500000 microseconds, written as 07 A1 20. A tempo that is zero,
      // negative or not a number takes the slowest value, and the clamp keeps every result within
      // the three bytes of the field.
      const double micros = bpm > 0 ? std::nearbyint(60000000.0 / bpm) : 0xFFFFFF;
      const auto us = static_cast<uint32_t>(std::clamp(std::isnan(micros) ? 0xFFFFFF : micros, 1.0, 16777215.0));
      const uint8_t t[] = {0xFF, 0x51, 0x03, static_cast<uint8_t>(us >> 16), static_cast<uint8_t>(us >> 8),
                           static_cast<uint8_t>(us)};
      return PutBytes(w, t);
    }
    case kOutMeter: {
      const uint16_t word = data.size() >= 2 ? static_cast<uint16_t>(data[0] | data[1] << 8) : 0;
      // The file stores the denominator as a power of two, so 8 becomes exponent 3. A value in
      // between is rounded up, 6 giving 3 as well, and the exponent stops at 7.
      const uint32_t denominator = word & 0xFF;
      uint8_t exponent = 0;
      while (exponent < 7 && (1u << exponent) < denominator) ++exponent;
      const uint8_t m[] = {0xFF, 0x58, 0x04, DataByte(word >> 8), exponent, 24, 8};
      return PutBytes(w, m);
    }
    case kOutKey: {
      w = PutChannelPrefix(w, e.StatusOrChannel);
      // The first zero is the delta after the channel prefix. Only the low byte of the key value
      // is stored, so -3 goes out as FD.
      const uint8_t k[] = {0, 0xFF, 0x59, 0x02, data.empty() ? uint8_t{0} : data[0], 0};
      return PutBytes(w, k);
    }
    case kOutEndOfTrack: {
      const uint8_t t[] = {0xFF, 0x2F, 0x00};
      ended = true;
      return PutBytes(w, t);
    }
  }
  return w;
}

// Answers false once an end of track has been written; the remaining records are then skipped, and
// the caller must add nothing behind it.
bool TMidiFileOutMan::PutAll(const TMidiOutEvent* first, const TMidiOutEvent* end, TByteRun& out,
                             int32_t& last) const {
  bool ended = false;
  for (const TMidiOutEvent* r = first; r != end && !ended; ++r)
    out.SetEnd(Put(*r, out.Room(MostBytesOf(*r)), last, ended));
  return !ended;
}

void TMidiFileOutMan::WriteTo(TStream& stream) {
  // The records not written ahead: the early ones, then the stretches held.
  TByteRun early, held;
  int32_t last = 0;
  bool open = true;
  std::vector<TMidiOutEvent> run, scratch;
  // The early records have negative ticks: these decide their order, but each is written at tick
  // 0, so last is still 0 afterwards.
  if (!early_.empty()) {
    run = early_;
    std::stable_sort(run.begin(), run.end(),
                     [](const TMidiOutEvent& a, const TMidiOutEvent& b) { return a.Tick < b.Tick; });
    open = PutAll(run.data(), run.data() + run.size(), early, last);
  }
  // The records written ahead count their ticks from 0, as the early ones
  // end there; an end of track among the early ones leaves them out.
  const bool ahead = open;
  // The held records continue from the last tick encoded ahead, so their first delta is counted
  // from there.
  if (ahead) last = bytesLast_;
  for (size_t k = 0; k < stretches_.size() && open; ++k) {
    const size_t begin = stretches_[k].Begin;
    const size_t end = k + 1 < stretches_.size() ? stretches_[k + 1].Begin : events_.size();
    if (stretches_[k].Sorted) {
      open = PutAll(events_.data() + begin, events_.data() + end, held, last);
      continue;
    }
    run.assign(events_.begin() + static_cast<std::ptrdiff_t>(begin),
               events_.begin() + static_cast<std::ptrdiff_t>(end));
    SortRunByTick(run, scratch);
    open = PutAll(run.data(), run.data() + run.size(), held, last);
  }
  // Format 0 with one track and a division of 0x0300, 768 ticks per quarter. The last four bytes
  // are the track length, filled in once the size is known.
  const uint8_t head[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0x00, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
  const uint8_t endOfTrack[] = {0x00, 0xFF, 0x2F, 0x00};
  std::vector<uint8_t> out;
  out.reserve(sizeof head + early.Size() + bytes_.Size() + held.Size() + sizeof endOfTrack);
  out.insert(out.end(), head, head + sizeof head);
  out.insert(out.end(), early.Data(), early.Data() + early.Size());
  if (ahead) out.insert(out.end(), bytes_.Data(), bytes_.Data() + bytes_.Size());
  out.insert(out.end(), held.Data(), held.Data() + held.Size());
  // A track must end with its end of track.
  if (open) out.insert(out.end(), endOfTrack, endOfTrack + sizeof endOfTrack);
  // Counts everything behind the 22 head bytes, including the end of track. The length field
  // starts at byte 18 and is written high byte first.
  const auto length = static_cast<uint32_t>(out.size() - sizeof head);
  for (int i = 0; i < 4; ++i) out[18 + static_cast<size_t>(i)] = static_cast<uint8_t>(length >> (24 - 8 * i));
  // An empty memory stream at position 0 can take over the finished bytes without a copy. With
  // earlier content they have to be written at the current position instead.
  auto* memory = dynamic_cast<TMemoryStream*>(&stream);
  if (memory && memory->Size() == 0 && memory->Seek(0, TSeekOrigin::soCurrent) == 0) {
    memory->AdoptBytes(std::move(out));
    return;
  }
  stream.WriteBuffer(out.data(), out.size());
}

// The image is complete in memory before the path is touched, so an error during encoding leaves
// an existing file as it was.
void TMidiFileOutMan::WriteFile(const std::filesystem::path& path) {
  TMemoryStream image;
  WriteTo(image);
  WriteFileAtomically(path, image.Bytes());
}

}  // namespace quor
