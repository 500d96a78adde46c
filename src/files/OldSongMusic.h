// Inside the older-format import: the buffered input both halves of the
// reader share, and the readers of the music sections (bars, notes, rests,
// bar events, symbols) that the song-wide half calls in file order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/BigSet.h"
#include "platform/Streams.h"

namespace quor {

class Museq_A;
class TKeyManager;
struct barheadtyp;
struct TNoteRec;
struct TRestRec;
struct TSymbolNode;

// A read-only file read through a block buffer: the older format is a long
// run of small fields and records. Every reader of this import takes it;
// the field helpers raise the import's read error at the end of the file.
class TOldSongFile : public TStream {
 public:
  // False when the file cannot be opened.
  bool Open(const std::filesystem::path& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  size_t Read(void* buffer, size_t count) override;
  size_t Write(const void* buffer, size_t count) override;  // refused
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return size_; }
  void SetSize(int64_t newSize) override;  // refused

  int64_t Pos() const { return pos_; }
  int64_t Left() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ >= size_; }

  // Exactly count bytes, else the read error (EQuor).
  void Fetch(void* buffer, size_t count);
  void Skip(int64_t count);
  // The read error unless count records of size bytes lie before the end.
  void NeedRecords(int64_t count, int64_t size);
  uint8_t U8();
  int8_t I8() { return static_cast<int8_t>(U8()); }
  uint16_t U16();
  int16_t I16() { return static_cast<int16_t>(U16()); }
  int32_t I32();
  // The file name the import was asked for.
  const std::filesystem::path& FileName() const { return path_; }

  ~TOldSongFile() override { Close(); }

 private:
  bool Fill();
  std::filesystem::path path_;
  int fd_ = -1;
  int64_t size_ = 0;
  int64_t pos_ = 0;          // logical position
  int64_t bufStart_ = 0;     // file position of buf_[0]
  size_t bufLen_ = 0;
  std::vector<uint8_t> buf_;
};

// The text of the import's read error: a cut or unreadable file.
extern const char* const kOldSongReadError;
[[noreturn]] void OldSongReadError();

// Turns a stored tick count into song ticks: round(value x factor),
// saturated to 32 bits.
int32_t ScaleOldTicks(double value, double factor);

// The music readers. Bars are numbered from 1 in the records; Bars holds
// the chain in order once ReadOldBarHeads has built it.
struct TOldMusicReader {
  TOldMusicReader(Museq_A& song, TOldSongFile& file, int32_t version)
      : Song(song), File(file), Version(version) {}

  void ReadOldBarHeads(int32_t barCount, int32_t markCount);
  void ReadOldNotes(int32_t part, bool audioPart, int32_t count);
  void ReadOldRests(int32_t part, int32_t count);
  void ReadOldBarEvents(int32_t count);  // the record size by version
  void ReadOldBarEvents8(int32_t count);
  void ReadOldBarEvents10(int32_t count);
  void ReadOldBarEvents13(int32_t count);
  void ScaleOldEventTicks();
  void CleanOldBarEvents();
  void ReadOldSymbols();

  // The bar of a 1-based bar number (numbers below 1 are bar 1); none past
  // the last bar.
  barheadtyp* BarOfNumber(int32_t number) const;

  Museq_A& Song;
  TOldSongFile& File;
  int32_t Version;
  std::vector<barheadtyp*> Bars;
  // The parts with notes of spelling 255 ("from the key") and the index of
  // the first bar holding one, for the spelling after the import.
  TBigSet UnspelledParts;
  size_t FirstUnspelledBar = SIZE_MAX;
};

// The key signatures of a bar record: the most common key the default.
std::unique_ptr<TKeyManager> KeysFromOldBar(const int8_t* partKeys, int32_t count);

// One note record in the 24-byte layout of the newest versions; shorter
// records are widened first.
struct TOldNoteRecord {
  uint8_t Bytes[24] = {};
  int32_t BarNumber() const;
  uint16_t TieDistance() const;
};
// Reads one record of the version's size (the read error at the end).
void ReadOldNoteRecord(TOldSongFile& file, int32_t version, TOldNoteRecord& rec);
// Size of a note record of the version in the file.
int32_t OldNoteRecordSize(int32_t version);
std::unique_ptr<TNoteRec> NoteFromOldRecord(const TOldNoteRecord& rec, const barheadtyp* bar, int32_t version);
std::unique_ptr<TRestRec> RestFromOldRecord(const uint8_t* rec);

// Symbol conversions (each raises "Unforeseen symbol/data combination"
// when the old data block is too short for its fields).
void OldCurveToSlur(barheadtyp* bar, TSymbolNode& node);
void OldWedgeToHairpin(barheadtyp* bar, TSymbolNode& node);
void ConvertOldSymbol(TSymbolNode& node, bool madeHere);

extern const char* const kUnforeseenSymbolData;

}  // namespace quor
