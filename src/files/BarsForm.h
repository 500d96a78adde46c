// The bars form: RIFF "BARS", the stored form of a run of bars (the whole
// song in a song file, a bar range in an undo snapshot, the bars of a clip).
// WriteBarRange writes it; TBarRangeReader rebuilds a detached bar chain
// from it with its ties, passages and the tie records across its borders.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "files/FileServices.h"
#include "song/BarStructure.h"
#include "song/PassColl.h"
#include "base/BigSet.h"
#include "base/RiffFiles.h"

namespace quor {

class TByteReader;
class TPartData;
class TStream;

constexpr uint32_t kBarsVersionMS = 0x00010000;
constexpr uint32_t kBarsVersionLS = 4;
// Bars versions up to this one store notes in 33 bytes (no tremolo flags).
constexpr uint32_t kLastShortNoteVersion = 3;
// Part numbers of "chnh" above this are refused: the parts are not known
// while bars are read, and a part number becomes a slot index.
constexpr int32_t kMaxStoredPartNumber = 1023;

// A tie across a border of the range: the part and the first seven bytes
// (StartNum .. Velocity) of the earlier and of the later note.
struct TLinkRec {
  int32_t Part = 0;
  std::array<uint8_t, 7> Earlier{};
  std::array<uint8_t, 7> Later{};
  bool operator==(const TLinkRec&) const = default;
};
using TLinkRecList = std::vector<TLinkRec>;

struct TBarsWriteResult {
  // Ties whose target lies beyond the next bar; they were stored as no tie.
  int32_t DroppedTies = 0;
  // The notes and bar events written.
  size_t Notes = 0;
  size_t Events = 0;
};

// Writes RIFF "BARS" for count bars from first (to the chain's end when
// fewer follow). The parts list decides which parts are written and in
// which order; passages may be none. Every instrument collection a program
// change refers to joins collections as its index.
TBarsWriteResult WriteBarRange(TStream& stream, barheadtyp* first, int32_t count, const TPartData& parts,
                               const TPassageCollection* passages, TBigSet& collections,
                               const TProgramWriteServices& services);

// The one message for ties a write had to drop; nothing when there were none.
// Callers show it after the file operation, once per save.
void ShowDroppedTiesWarning(const TBarsWriteResult& result);

// Large bars forms are read on several threads, a range of bars each; the
// chain is the one the walk alone reads. Tests change these.
struct TThreadedBarsReading {
  size_t MinFormBytes = 0;  // smaller forms are read by the walk alone
  size_t BarsPerRange = 0;
  unsigned Workers = 0;  // threads beside the walk's; 0 reads every form alone
};
TThreadedBarsReading& ThreadedBarsReading();

// Reads the RIFF "BARS" form the context stands in (the caller's walk has
// just entered it). Throws EQuor "postbow patch error A" when a tie leads
// into a bar in which its part has no notes.
class TBarRangeReader : public TRiffReader {
 public:
  // notesUnselected: the notes come without their selected flag (a chain
  // that goes back into a song whose selection is dropped).
  explicit TBarRangeReader(TRiffParseContext* context, bool notesUnselected = false);

  // The walk succeeded and everything could be built; the ties are linked.
  // Otherwise the chain is incomplete and callers discard it.
  bool Valid = false;
  // The first bar of the chain (none when no bar was read).
  barheadtyp* CurrentBar() const { return chain_.get(); }
  TBarChainPtr TakeChain() { return std::move(chain_); }

  int32_t FirstBarIndex = 0;
  uint32_t VersionMS = 0;
  uint32_t VersionLS = 0;  // 0 without "vers": the older note layout
  std::unique_ptr<TPassageCollection> Passages;
  TLinkRecList LinksIn;   // "lnkf"
  TLinkRecList LinksOut;  // "lnke"
  // The stored program sources of the program changes read; an event of
  // type 13 names its record by PatchRecordIndex until it is resolved.
  std::vector<TProgramSourceBlock> PatchRecords;

 private:
  struct TRangeTag {};
  // A reader of a range of a large form's bars (ReadBarRun).
  TBarRangeReader(TRiffParseContext* context, bool notesUnselected, TRangeTag);
  void MakeTables();
  // Traces, or marks a range read ahead as not to be kept.
  void Trace(const std::string& text);
  // Reads the run of "ABAR" lists from the current one on threads and takes
  // the bars over; false (nothing read) when a range met anything the walk
  // would trace, and the walk goes on alone.
  bool ReadBarRun();
  void ReadRangeLists(std::span<const TMmckInfo> lists);

  bool notesUnselected_ = false;
  bool speculative_ = false;  // a range read ahead
  bool unclean_ = false;      // the range read ahead is not to be kept
  bool threaded_ = false;     // a large form: its first run of bars is shared out
  bool runTried_ = false;
  void ReadBar();
  void ReadVersion();
  void ReadPassages();
  void ReadLinks(TLinkRecList& list);
  void ReadBarHeader();
  void ReadBarFlag();
  void ReadBeatBytes(uint8_t* target, size_t capacity);
  void ReadRehearsalList();
  void ReadRehearsalMark();
  void ReadRehearsalText(bool sub);
  void ReadRehearsalOffsets();
  void ReadBarGraphicsList();
  void ReadBarGraphic();
  void ReadGraphicOffsets();
  void ReadController();
  void ReadTempo();
  void ReadSysex();
  void ReadPatch(bool old);
  void ReadPartList();
  void ReadPartHeader();
  void ReadNotes();
  void ReadRests();
  void ReadPartGraphic();

  // The current bar; traces and answers none when no "bhed" came yet.
  barheadtyp* BarFor(const char* id);
  bool PartFor(const char* id);
  std::unique_ptr<TSymbolNode> NewNodeFromChunk(const char* id);
  // A new event when there is a bar and the chunk holds minSize bytes.
  std::unique_ptr<TBarEventRec> NewEventFromChunk(const char* id, size_t minSize, TByteReader& r);
  // Whether an event's tick lies in the current bar; one outside is dropped.
  bool TickInBar(const char* id, int32_t tick);
  void AppendEvent(std::unique_ptr<TBarEventRec> ev);
  void ResolveTies();

  std::vector<TRiffChunkHandler> formTable_, barTable_, rehearsalTable_, graphicsTable_, partTable_;
  TBarChainPtr chain_;
  barheadtyp* current_ = nullptr;
  TSymbolNode* lastBarSymbol_ = nullptr;
  TSymbolNode* listSymbol_ = nullptr;  // the node of the current LIST "GLBG"
  TSymbolNode* lastPartSymbol_ = nullptr;
  TBarEventRec* lastEvent_ = nullptr;
  int32_t currentPart_ = -1;
  bool partValid_ = false;
  bool unbuildable_ = false;
  TBarsChanged changed_;
  std::unordered_map<const TNoteRec*, uint32_t> tieIndex_;
};

}  // namespace quor
