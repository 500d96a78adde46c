// Copied music as a clip: the marked region's description, its copied bars,
// passages, object kinds, the audio regions its clips play and a copy of the
// song's fonts. On the desktop clipboard a clip travels as one RIFF form
// "CLIP" under the program's own clipboard format.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "files/FileServices.h"
#include "song/BarStructure.h"
#include "song/MarkStruc.h"
#include "base/RiffFiles.h"

namespace quor {

class Museq_A;
class TAudioClipRecList;
class TPartData;
class TPassageCollection;
class TSongFontInformation;
class TStream;
struct TAudioClipRec;

// The clipboard format a clip is put under.
extern const std::string ClipFormatId;

// A copied region, owning everything it refers to.
class Tclipstruc {
 public:
  Tclipstruc();
  ~Tclipstruc();
  Tclipstruc(const Tclipstruc&) = delete;
  Tclipstruc& operator=(const Tclipstruc&) = delete;

  TMarkStruc Mark;
  // A separate chain of the copied bars (start ticks counted from 0).
  TBarChainPtr Bars;
  // The object-kind flags of the region as marked.
  uint32_t Kinds = 0;
  std::unique_ptr<TPassageCollection> Passages;
  // The regions copied clips play; none when the clip holds no clip of an
  // audio part.
  std::unique_ptr<TAudioClipRecList> AudioClips;
  // The song's font records after the predefined ones; none when the clip
  // carries no symbols.
  std::unique_ptr<TSongFontInformation> Fonts;
  // The stored program sources of a clip read from the clipboard: the
  // clip's program changes name them by PatchRecordIndex until the paste
  // resolves them.
  std::vector<TProgramSourceBlock> PatchRecords;
  // The change flag of the clip's own chain.
  TBarsChanged BarsChanged;

  // Bars in the clip's chain.
  int32_t BarCount() const;
  // Mark's bar span, LastBar - FirstBar + 1.
  int32_t SpanBars() const { return Mark.LastBar - Mark.FirstBar + 1; }
};

// A record of a region a copied clip plays, with its wave's file name.
std::unique_ptr<TAudioClipRec> NewAudioClipRec(int32_t id, int64_t start, int64_t inner, int64_t length,
                                               const std::string& name, const std::string& waveFileName);

// Writers of the clip form's pieces.
void WriteChanPosChunk(TStream& stream, std::string_view id, const TChanPosArr& rows);
void WriteBigSetChunk(TStream& stream, std::string_view id, const TBigSet& set);
void WriteMarks(TStream& stream, const TMarkStruc& mark);
void WriteAudioClips(TStream& stream, const TAudioClipRecList& clips);
// The whole RIFF "CLIP" of the clip; the song's parts list decides which
// parts of the bars are written.
void WriteClip(TStream& stream, const Tclipstruc& clip, const TPartData& parts,
               const TProgramWriteServices& services);

// Empties the clipboard and puts the bytes on it under the format; nothing
// happens when the clipboard cannot be opened.
void PutClipboardData(const std::string& formatId, const void* memory, size_t count);
// Writes the clip as RIFF "CLIP" and puts it on the clipboard. The clip
// stays the caller's.
void CopyClipToClipboard(const Museq_A& song, const Tclipstruc& clip, const TProgramWriteServices& services = {});

// The clip of a RIFF "CLIP" block; none unless the block is a whole,
// consistent clip (the form, a successful walk, a valid bars form, rows,
// kinds and bar spans in their bounds).
std::unique_ptr<Tclipstruc> ReadClip(const void* memory, size_t count);
// The clip on the clipboard; none when it holds no clip.
std::unique_ptr<Tclipstruc> ReadClipFromClipboard();

// Reads one clip form from a memory block. Result holds the clip when the
// block was accepted.
class TQuorClipReader : public TRiffReader {
 public:
  TQuorClipReader(const void* memory, size_t count);
  std::unique_ptr<Tclipstruc> Result;

  void ReadMarks();
  void ReadMarkHeader();
  void ReadBars();

 private:
  void ReadRows();
  void ReadSet(TBigSet& set);
  void ReadAudioClips();
  void ReadFonts();
  bool Consistent() const;

  std::unique_ptr<Tclipstruc> clip_;
  bool broken_ = false;
  bool hasHeader_ = false;
  bool hasBars_ = false;
};

}  // namespace quor
