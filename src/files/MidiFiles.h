// Standard MIDI Files: the reader sorts every channel message of a format 0
// or 1 file by port and channel into channel containers (ticks converted to
// 768 per quarter) and keeps SysEx, texts, tempo, meter and key events
// beside them; the writer turns a tick-sorted list of events into a
// format-0 file at 768 ticks per quarter.
#pragma once
#include <bit>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/AutoArray.h"
#include "base/CommonList.h"
#include "base/MySortedObjectList.h"

namespace quor {

class TStream;

constexpr int32_t kMidiTicksPerQuarter = 768;

// Kinds of the items read beside the channel events.
enum : uint8_t {
  kExtraSysex = 1,
  kExtraCopyright = 2,
  kExtraSongTitle = 3,  // track name of the first track
  kExtraTrackName = 4,
  kExtraInstrument = 5,
  kExtraText = 6,  // text or lyric
  kExtraMarker = 7,
  kExtraTempo = 8,
  kExtraMeter = 9,
  kExtraKey = 10,
};

// One item of a parsed file. Data: SysEx items hold the status byte and the
// message bytes (Size = their count); texts hold UTF-8 with a terminating
// zero; a tempo holds a double (beats per minute); a meter a 16-bit word
// (numerator in the high byte, denominator in the low byte); a key a
// signed 32-bit count of sharps (positive) or flats (negative).
class TExtraObject {
 public:
  uint8_t Kind = 0;
  int32_t Tick = 0;
  int32_t Track = 0;  // the track it was read in, from 1
  std::vector<uint8_t> Data;
  int32_t Size = 0;

  std::string Text() const;
  double Tempo() const;
  uint16_t MeterWord() const;
  int32_t KeyValue() const;
};

// Owns its items in the order of reading.
class TExtraList : public TClassList<TExtraObject> {};

// The n-th item (from 0) of a kind; none when there are fewer.
TExtraObject* FindExtraObject(const TExtraList& list, uint8_t kind, int32_t n);

struct TChanEvent {
  int32_t Tick = 0;
  uint8_t Status = 0;  // message kind in the high nibble, channel in the low one
  uint8_t Data1 = 0;
  uint8_t Data2 = 0;  // 0 for program change and channel pressure
};

// Channel events in the order of reading, as 7-byte records.
class TChanEvents : public TAutoArray {
 public:
  static constexpr int32_t kRecordSize = 7;
  TChanEvents() : TAutoArray(kRecordSize, 100, 100) {}
  // Inline: the reader adds every event of the file.
  void AddEvent(const TChanEvent& e) {
    // One little-endian word holding the 7-byte record, copied as it is
    // where the machine is little-endian.
    const uint64_t rec = static_cast<uint64_t>(static_cast<uint32_t>(e.Tick)) | static_cast<uint64_t>(e.Status) << 32 |
                         static_cast<uint64_t>(e.Data1) << 40 | static_cast<uint64_t>(e.Data2) << 48;
    if constexpr (std::endian::native == std::endian::little) {
      AddSized<kRecordSize>(&rec);
    } else {
      uint8_t bytes[8];
      for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(rec >> (8 * i));
      AddSized<kRecordSize>(bytes);
    }
  }
  // Inline: the import reads every event several times.
  TChanEvent Event(int32_t index) const {
    const uint8_t* p = Data() + static_cast<size_t>(index) * kRecordSize;
    TChanEvent e;
    e.Tick = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                  static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    e.Status = p[4];
    e.Data1 = p[5];
    e.Data2 = p[6];
    return e;
  }
};

// Where one track's events begin among a channel's events, and where the
// track ends (its end of track, else its last event).
struct TTrackSpan {
  int32_t Track = 0;       // 1-based
  int32_t FirstEvent = 0;  // index into Events
  int32_t EndTick = 0;
};

class TMidiChanContainer : public TLongintkeyClassItem {
 public:
  // Key = port x 16 + channel.
  explicit TMidiChanContainer(int32_t key) : TLongintkeyClassItem(key) {}

  // The number of note-ons with a velocity above 0, with their highest and
  // lowest pitch (0 and 127 when there are none).
  int32_t NoteRange(int32_t& highest, int32_t& lowest) const;
  // The index of the n-th event (from 0) at or after from whose message kind
  // (status high nibble - 8) is kind and, when matchData, whose Data1 is
  // data; -1 when there is none.
  int32_t FindEvent(int32_t kind, uint8_t data, bool matchData, int32_t from, int32_t n) const;
  // The nearest parameter-number controllers before eventIndex: high (99 or
  // 101) and low (98 or 100) of one family, the first found fixing it.
  bool FindParameterNumber(bool& isRegistered, int32_t& highIndex, int32_t& lowIndex, int32_t eventIndex) const;

  TChanEvents Events;
  TExtraList Extras;
  std::vector<TTrackSpan> Tracks;
};

// What a reader met and did not take: a file cut short, meta events it
// ignored, key signatures it dropped, tracks the header promised that are
// not there, bytes after the last track.
struct TMidiReadWarnings {
  int64_t CutOffset = -1;  // byte offset where a cut-short file ended; -1 when whole
  int32_t IgnoredMetaEvents = 0;
  int32_t DroppedKeySignatures = 0;
  int32_t DeclaredTracks = 0;  // with TracksFound, when the file holds fewer than declared
  int32_t TracksFound = 0;
  int64_t TrailingBytes = 0;  // after the last declared track, no chunk and no padding

  bool Any() const {
    return CutOffset >= 0 || IgnoredMetaEvents > 0 || DroppedKeySignatures > 0 || DeclaredTracks > 0 ||
           TrailingBytes > 0;
  }
  // One line per warning, for the import report.
  std::vector<std::string> Lines() const;
};

class TMidiFileContainer : public TList_LongintkeyClassItem<TMidiChanContainer> {
 public:
  TMidiChanContainer* Channel(int32_t index) const { return Items(index); }
  // Created empty and inserted when absent.
  TMidiChanContainer* ChannelFor(int32_t key);
  // The smallest first-event tick of the channels that have events;
  // 2147483647 when none has.
  int32_t FirstEventTick() const;
  // The first key signature read without a channel prefix in force (kept
  // in Extras, kind 10, with its track); none when the file has none.
  const TExtraObject* FileKey() const { return FindExtraObject(Extras, kExtraKey, 0); }

  int32_t TrackNumber = 0;
  TMidiChanContainer* CurrentChannel = nullptr;
  int32_t Port = 0;
  TExtraList Extras;
  double InitialTempo = 120.0;
  TMidiReadWarnings Warnings;
  // The latest end of any track (its end of track, else its last event).
  int32_t EndTick = 0;
};

// None when the file cannot be opened or its header is refused (not
// "MThd", cut short, format 2, SMPTE timing, division 0). A file cut short
// inside a track keeps what was read before the cut and says where in its
// warnings. A read error throws EQuor.
std::unique_ptr<TMidiFileContainer> ReadMidiFile(const std::filesystem::path& path);
// The same over bytes in memory.
std::unique_ptr<TMidiFileContainer> ReadMidiImage(std::span<const uint8_t> bytes);

// Data-event kinds of the writer.
enum : uint8_t {
  kOutChannel = 0,
  kOutSysex = 1,
  kOutCopyright = 2,
  kOutTrackName = 3,
  kOutChannelPrefix = 4,
  kOutInstrument = 5,
  kOutLyric = 6,
  kOutMarker = 7,
  kOutTempo = 8,
  kOutMeter = 9,
  kOutKey = 10,
  kOutEndOfTrack = 11,
};

// The bytes to store for a text: Windows-1252 when every character fits,
// else the UTF-8 as it is.
std::vector<uint8_t> MidiTextBytes(const std::string& utf8);

// Collects events and writes them as a format-0 file. Events of equal tick
// are written in the order in which they were added.
class TMidiFileOutMan {
 public:
  void AddEvent(int32_t tick, uint8_t status, uint8_t data1, uint8_t data2);
  // statusOrChannel: the channel for kinds 4, 5, 6 and 10. Data: texts'
  // bytes; F0 and the message for SysEx; a double (beats per minute) for a
  // tempo; the 16-bit meter word (numerator high, denominator low, as
  // stored in memory); the signed key byte first for a key.
  void AddDataEvent(int32_t tick, uint8_t statusOrChannel, uint8_t kind, std::span<const uint8_t> data);
  // Writes through a temporary file renamed over the target, so a failed
  // write leaves an existing file whole; EQuor when the file cannot be written.
  void WriteFile(const std::filesystem::path& path);
  void WriteTo(TStream& out);
  int32_t Count() const { return count_; }
  // The greatest tick added; 0 when none is.
  int32_t LastTick() const { return lastTick_; }

 private:
  // One record in eight bytes: a channel message as its status and data
  // bytes with the top bit of Word set, any other record as the index of
  // its entry in data_ (Word below 2^31).
  struct TMidiOutEvent {
    int32_t Tick;
    uint32_t Word;
  };
  static_assert(sizeof(TMidiOutEvent) == 8);
  static constexpr uint32_t kChannelWord = 0x80000000u;
  // An event already in the file's bytes, taken back out (kind kOutBytes).
  static constexpr uint8_t kOutBytes = 0xFE;
  struct TDataEvent {
    uint32_t Offset;  // into pool_
    uint32_t Size;
    uint8_t Kind;
    uint8_t StatusOrChannel;
  };
  // A stretch of the records, from Begin to the next one's: no record of
  // a stretch has a greater tick than one of a later stretch, so the
  // stretches sorted one by one give the order of the whole. Kept as the
  // records are added (a song's come bar by bar, out of order only within
  // a bar or two).
  struct TStretch {
    size_t Begin;
    int32_t Highest;
    bool Sorted;
  };
  // Where a stretch written ahead begins in bytes_, the tick its first
  // delta counts from, and its greatest tick.
  struct TWritten {
    size_t Offset;
    int32_t LastBefore;
    int32_t Highest;
  };
  // A stretch is written ahead into bytes_ once kKept newer ones follow
  // it, so that only the last bars' records are held: a record added
  // later with a tick below them takes those written stretches back out.
  static constexpr size_t kKept = 8;
  std::span<const uint8_t> DataOf(const TDataEvent& d) const;
  void Push(const TMidiOutEvent& e);
  // Bytes grown in place where the system can (no copy of what they hold).
  class TByteRun {
   public:
    TByteRun() = default;
    TByteRun(const TByteRun&) = delete;
    TByteRun& operator=(const TByteRun&) = delete;
    ~TByteRun();
    uint8_t* Data() const { return data_; }
    size_t Size() const { return size_; }
    // Room for n more bytes at Data() + Size(); throws std::bad_alloc.
    uint8_t* Room(size_t n) {
      if (capacity_ - size_ < n) Grow(n);
      return data_ + size_;
    }
    void SetEnd(uint8_t* end) { size_ = static_cast<size_t>(end - data_); }
    void Resize(size_t n) { size_ = n; }  // not above Size()

   private:
    void Grow(size_t n);
    uint8_t* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
  };
  // The most a record takes besides its data (a delta of four, a channel
  // prefix, a meta event's head and length).
  static constexpr size_t kMostBytes = 15;
  size_t MostBytesOf(const TMidiOutEvent& r) const {
    return kMostBytes + ((r.Word & kChannelWord) ? 0 : data_[r.Word].Size);
  }
  // Writes the record's bytes at w (room for MostBytesOf) after the tick
  // last; the end of what it wrote. ended: the end of track was written.
  uint8_t* Put(const TMidiOutEvent& r, uint8_t* w, int32_t& last, bool& ended) const;
  // Appends the records' bytes; false once the end of track is written.
  bool PutAll(const TMidiOutEvent* first, const TMidiOutEvent* end, TByteRun& out, int32_t& last) const;
  void WriteAhead(size_t stretches);
  // Takes the stretches written ahead whose greatest tick is above tick
  // back into the records, as one sorted stretch before the others.
  void TakeBack(int32_t tick);
  static void SortRunByTick(std::vector<TMidiOutEvent>& run, std::vector<TMidiOutEvent>& scratch);
  std::vector<TMidiOutEvent> events_;  // the records not written ahead
  std::vector<TStretch> stretches_;
  // The records of negative ticks, all before any other (written at 0).
  std::vector<TMidiOutEvent> early_;
  std::vector<TDataEvent> data_;
  std::vector<uint8_t> pool_;
  TByteRun bytes_;  // the stretches written ahead
  std::vector<TWritten> written_;
  int32_t bytesLast_ = 0;  // the tick after bytes_
  bool ahead_ = true;      // whether stretches may still be written ahead
  std::vector<TMidiOutEvent> run_, scratch_;
  int32_t count_ = 0;
  int32_t lastTick_ = 0;
};

}  // namespace quor
