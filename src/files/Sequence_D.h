// The song's interchange layer: the song flattened into a format-0 MIDI
// file, and a song built from a read MIDI file.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "files/FileServices.h"
#include "layout/Sequence_C2.h"

namespace quor {

class IPartSoundResolver;
class IProgramActivation;
class Tclipstruc;
class IProgramSources;
class TMidiChanContainer;
class TMidiFileContainer;
class TImportedEvents;
class TMidiFileOutMan;
class TSyxList;

// Container keys past this many are not imported (song files hold part
// numbers up to 1023).
constexpr int32_t kMaxImportedChannels = 1024;

// What an import could not take over as it stood, for the user.
struct TMidiImportReport {
  std::vector<std::string> Warnings;
  int32_t NotesGivenEnd = 0;
  int32_t NotesShortened = 0;
  int32_t EventsPastLimit = 0;
  int32_t DroppedChannels = 0;
  int32_t DroppedKeys = 0;
  int32_t RepeatedNotes = 0;  // note-ons of a pitch sounding from the same tick
};

// What an export left out, for the user.
struct TMidiExportReport {
  std::vector<std::string> Warnings;
  int32_t LinesLeftOut = 0;  // lines of MIDI parts that found no channel
};

// The MIDI channels of an export: lines 0-15 are their own channels; the
// lines above 15 that are exported are listed in line order with theirs.
struct TMidiExportChannels {
  struct TLine {
    int32_t Line;
    int32_t Channel;
  };
  std::vector<TLine> High;
  // -1 when the line is not exported.
  int32_t ChannelOf(int32_t line) const;
};

// A GS rhythm-part assignment (map other than 0): true with the channel
// its block names.
bool IsGsDrumPartSysex(std::span<const uint8_t> message, int32_t& channel);

// Where 1-based beat position beat lies in the bar, as a fraction of it.
double BeatFraction(const barheadtyp* bar, double beat);
// Appends the part's notes of the bar in list order; tie continuations
// only withContinuations.
void CollectBarNotes(barheadtyp* bar, int32_t part, bool withContinuations, std::vector<TNoteRec*>& list);

class Museq_D : public Museq_C2 {
 public:
  using Museq_C2::Museq_C2;

  // ---- MIDI file export (SequenceMidiExport.cpp) ------------------------------
  // Every MIDI part as channel events of its line (lines above 15 on
  // channels no other line uses), with the song's texts, tempo, meters,
  // keys and bar events, and the initial SysEx messages first (none: no
  // messages), up to the last bar with notes or events. At every tick a
  // line's set-up comes before its notes. Without a player no bank or
  // program messages are written. Lines that found no channel are in
  // report. The caller writes the result.
  std::unique_ptr<TMidiFileOutMan> ExportMidiFile(const TSyxList* initialSysex, const IProgramSources* player,
                                                  TMidiExportReport* report = nullptr) const;

  // ---- MIDI file import (SequenceMidiImport.cpp) ------------------------------
  // A song from a read MIDI file: one part per channel container (at most
  // kMaxImportedChannels), drum parts for the drum channels, the initial
  // instrument, bank and pitch-bend range of every line, tempo, meters,
  // keys, lyrics, notes, bar events and SysEx messages, with the score
  // defaults of the program folder's "MidifiDefs.dat". The initial SysEx
  // messages are copied into sysex (created when there is one). The file
  // is emptied of its items. activation may be none: every program then
  // keeps its word as its key. What could not be placed is in report.
  static std::unique_ptr<Museq_D> CreateFromMidiFile(TMidiFileContainer& file, ITimingCallback* timing,
                                                     TSongCallbacks callbacks, std::unique_ptr<TSyxList>& sysex,
                                                     IProgramActivation* activation, TMidiImportReport& report);
  // One channel container's events as notes of the part and bar events
  // collected in barEvents.
  void ImportChannelEvents(const TMidiChanContainer& channel, int32_t part, IProgramActivation* activation,
                           TImportedEvents& barEvents, TMidiImportReport& report);

  // ---- Clips, paste and bars (SequencePaste.cpp, SequenceBars.cpp) ---------
  // Paste modes.
  static constexpr int32_t kPasteMerge = 0, kPasteReplace = 1, kPasteInsert = 2;

  // A clip of the marked rectangle (none: the selection); with Cut the
  // marked objects leave the song, as one undo step. None when nothing is
  // marked.
  std::unique_ptr<Tclipstruc> CopyToClip(bool Cut, const TMarkRect* Rect, const TPartToRowFn& PartToRow,
                                         const TRowToPartFn& RowToPart);
  // Pastes the clip (consumed) Repeat times from TargetBar into the rows
  // from TargetPart's row on, merging, replacing or inserting bars. The
  // checks run and their messages show before any lock is taken. The ids
  // of waves and regions the paste adds go into the two sets. Pasted
  // program changes are resolved for their target parts with Resolver
  // (none: their stored words stay). True when pasted.
  bool PasteClip(int32_t Mode, Tclipstruc& Clip, int32_t Repeat, int32_t TargetPart, int32_t TargetBar,
                 const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart, bool& FontsChanged,
                 TBigSet& NewWaves, TBigSet& NewRegions, IPartSoundResolver* Resolver = nullptr);
  bool PasteClipMerge(Tclipstruc& Clip, int32_t Repeat, int32_t TargetPart, int32_t TargetBar,
                      const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart, bool FromPaste,
                      bool& FontsChanged, TBigSet& NewWaves, TBigSet& NewRegions,
                      IPartSoundResolver* Resolver = nullptr);
  // The passages of the parts (none: all) that start before the position
  // and end after it: their keys (Set, none when there are none) and the
  // earliest start and latest end bar.
  bool PassagesInRange(const TBarPos& Position, const TBigSet* PartSet, std::unique_ptr<TBigSet>& Set,
                       int32_t& FirstBar, int32_t& LastBar);
  // Inserts Count empty bars before bar Bar, or removes Count bars from it,
  // for the whole song. AudioMoved tells whether a passage of an audio part
  // moved.
  bool InsertRemoveBars(bool Insert, int32_t Bar, int32_t Count, bool& AudioMoved);
  // Shifts the content of the parts from bar Bar on by Count bars, later
  // (Insert) or earlier. False when refused.
  bool InsertRemovePartBars(bool Insert, int32_t Bar, int32_t Count, const TBigSet& PartSet, bool& AudioMoved);

  // ---- Stepping from note to note for lyric entry (SequenceLyrics.cpp) --------
  // From a point on the laid-out page (only its x counts; system and staff
  // are those under it), the nearest note of the staff's part after it
  // (Next) or before it (Previous) whose graphic lies beyond the point.
  // Every note examined becomes the current position, so the window may lay
  // out its page anew. On success graphic, system, staff and bar are the
  // note's; pageChanged tells whether the page now starts at another bar.
  // Tie continuations are only taken withContinuations.
  bool NextNoteAt(TLayoutPoint point, bool withContinuations, TGroupStaff*& system, TPartStaff*& staff,
                  TGraphNote*& graphic, barheadtyp*& bar, bool& pageChanged);
  bool PreviousNoteAt(TLayoutPoint point, bool withContinuations, TGroupStaff*& system, TPartStaff*& staff,
                      TGraphNote*& graphic, barheadtyp*& bar, bool& pageChanged);
  // Makes the note's start in its bar the song's current position.
  void SetPositionToNote(barheadtyp* bar, const TNoteRec& note);

  // ---- One voice and minimize rests (SequenceVoices.cpp) -----------------------
  // Over the selected notes of the MIDI parts the window shows, as one undo
  // step; the notes sound as before. Kinds: the kinds that were marked.
  // False when nothing was marked.
  bool MakeOneVoice(uint32_t& Kinds, const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart);
  bool MinimizeRests(uint32_t& Kinds, const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart);
  // The passes over the marked notes of one part; true when a note changed.
  bool OneVoiceInBars(int32_t Part, int32_t FirstBar, int32_t LastBar);
  bool MinimizeRestsInBars(int32_t Part, int32_t FirstBar, int32_t LastBar);
  // Two notes of the part may follow one another in one voice: compatible
  // voices, one staff of a two-staff part, one line of a drum part's map.
  bool VoiceNeighbours(int32_t Part, const TNoteRec& A, const TNoteRec& B) const;
  // The note that follows N in its voice, in N's bar list List; none.
  TNoteRec* NextNoteInVoice(int32_t Part, TNoteRec* List, TNoteRec* N) const;

  // Initial programs (bank and program) and initial controller values of
  // the exported lines at tick 0, each on its line's channel.
  void AddInitialStateEvents(TMidiFileOutMan& out, const IProgramSources* player,
                             const TMidiExportChannels& channels) const;
  // The initial pitch-bend range of every exported line at tick 0.
  void AddInitialBendRanges(TMidiFileOutMan& out, const TMidiExportChannels& channels) const;
  // Bank select MSB and LSB and then the program at the tick, on channel,
  // from the word the player gives for the line; nothing when it names
  // nothing.
  static void AddBankProgramEvents(TMidiFileOutMan& out, const IProgramSources* player, int32_t line,
                                   int32_t channel, int32_t programWord, int32_t tick);
  // Registered parameter 0 (pitch-bend range) set to semitones.
  static void AddRpnEvents(TMidiFileOutMan& out, int32_t channel, int32_t semitones, int32_t tick);
  // Non-registered parameter msb/lsb set to value, all at the tick.
  static void AddNrpnEvents(TMidiFileOutMan& out, int32_t channel, uint8_t msb, uint8_t lsb, int32_t value,
                            int32_t tick);
  // A bar event or initial value of a type of the line as the messages of
  // its channel.
  static void AddBarEventAsMidi(TMidiFileOutMan& out, const IProgramSources* player, int32_t tick, uint8_t type,
                                int32_t param, int32_t value, int32_t line, int32_t channel);
 private:
  bool RunVoicePass(int32_t Text, uint32_t& Kinds, const TPartToRowFn& PartToRow, const TRowToPartFn& RowToPart,
                    bool OneVoice);
  bool OneVoiceInBar(int32_t Part, barheadtyp* Bar);
  bool ShortenToFollower(int32_t Part, barheadtyp* Bar, TNoteRec* N, const TNoteRec* F);
  bool MinimizeRestsInBar(int32_t Part, barheadtyp* Bar, TBigSet& PassageSet);
  // Rebuilds N's tone from its earliest piece in the bar up to step NewEnd
  // (exclusive) of grid NewDen, ending with EndOffset.
  bool ExtendTone(int32_t Part, barheadtyp* Bar, TNoteRec* N, int32_t NewDen, int32_t NewEnd, int32_t EndOffset,
                  TBigSet& PassageSet);
  // A bar appended at the song's end with the meter of Meter and the keys
  // of the last bar; none at the bar limit.
  barheadtyp* AppendBarLike(const barheadtyp* Meter);
  void RemapClipFonts(Tclipstruc& Clip);
  // Position after bars went in or out: its bar while that remains (not in
  // Removed), else its old index clamped to the last bar.
  void KeepPositionBar(const TBarPos& Old, TBarPos& Position, const std::unordered_set<const barheadtyp*>* Removed);
  void RemoveSongBars(int32_t First, int32_t Last);
  // Empties the parts (none: all) from the start of FirstBar to the end of
  // LastBar, appending no bar.
  void ClearRangeInBars(const TBigSet* PartSet, int32_t FirstBar, int32_t LastBar, bool Sounding);
  // Moves the part's content of bars From.. (to its last bar holding
  // anything) to the bars from To on, appending bars for it.
  void ShiftPartContent(int32_t Part, int32_t From, int32_t To, TBigSet& PassagesMet);
};

}  // namespace quor
