// The sample editor's model, free of widgets: a region's source wave as
// 32-bit floats, the nineteen values that cut it into an attack, a loop and
// a release piece, the rendering of the new sample from them, and the
// commit that hands the new sample to the region and its player. The editor
// window, the fuzz harness and the benchmark all drive this class.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "instruments/DLSClass.h"

namespace quor {

// The edit context's values, by the numbers the editor's fields carry.
enum TSampleEditField : int {
  kSeAttackStart = 0,
  kSeAttackLength,
  kSeAttackGain,
  kSeLoopRegStart,
  kSeLoopRegLength,
  kSeLoopOffs,
  kSeLoopLength,
  kSeLoopGain,
  kSeLoopCFStart,
  kSeLoopCFLength,
  kSeReleaseStart,
  kSeReleaseLength,
  kSeReleaseLoopOffs,
  kSeReleaseLoopLength,
  kSeReleaseGain,
  kSeReleaseCFStart,
  kSeReleaseCFLength,
  kSeLoopRegPos,
  kSeReleaseRegPos,
  kSeFieldCount
};

inline constexpr int32_t kSeMinLoopFrames = 74;

// One piece of the new sample: where it is read and written, how long it
// is, how much of it is written before the next piece takes over, and its
// linear gain.
struct TEditSegment {
  int32_t SourceStart = 0;
  int32_t DestStart = 0;
  int32_t Length = 0;
  int32_t CopyLength = 0;
  float Gain = 1.0f;
  bool operator==(const TEditSegment&) const = default;
};

// Minimum and maximum per channel over cells of 2^k frames (k from
// kFirstLevel up), so that a view covering many frames per pixel reads a
// few cells per pixel instead of every frame.
class TWaveSummary {
 public:
  static constexpr int kFirstLevel = 3;
  void Build(const float* frames, int64_t frameCount, int channels);
  void Clear();
  bool Empty() const { return Levels.empty(); }
  // Min and max of channel over frames [first, last); false when the range
  // is empty. cellsRead counts the cells looked at.
  bool Range(int channel, int64_t first, int64_t last, float& lo, float& hi, int64_t* cellsRead = nullptr) const;
  int64_t Frames = 0;
  int Channels = 0;
  // Levels[k - kFirstLevel][cell * Channels + channel] = {min, max}.
  std::vector<std::vector<std::array<float, 2>>> Levels;
};

class TSampleEditCore {
 public:
  TSampleEditCore() = default;
  ~TSampleEditCore();
  TSampleEditCore(const TSampleEditCore&) = delete;
  TSampleEditCore& operator=(const TSampleEditCore&) = delete;

  // Opens the editor on the region's wave: false (with the message shown)
  // when the wave cannot be edited or read.
  bool LoadRegion(TMDLSRegion& region, TMDLSInstrument& instrument, TDLSClass& collection);
  // The wave's frames read and converted into Source (a format LoadRegion
  // accepts): false, with the message shown, when they cannot be read.
  bool ReadSourceWave(const TMDLSWave& wave);

  // The table of pieces for the current values (before copy lengths).
  std::vector<TEditSegment> Segments() const;
  // Copy lengths, then the layout check: true when every piece can be
  // rendered.
  static bool LayoutSegments(std::vector<TEditSegment>& segments, int64_t sourceFrames);
  // Renders the new sample; repairs a crossfade reaching before the
  // source's start (with its message) and tries again. False with "Value
  // Error" when the pieces cannot be rendered (the last sample stays).
  bool BuildEditedSample();
  // Hands the rendered sample to the region as a new wave.
  void CommitEditedWave();

  // A different, valid loop option: the rules of switching, then render and
  // commit. The option in force afterwards is LoopOption.
  void SetLoopOption(int option);
  // The in-loop crossfade of the loop (release false) or the release loop.
  void SetCrossfade(bool release, bool on);
  bool FieldEnabled(int field) const;
  bool CrossfadeEnabled(bool release) const;
  bool CrossfadeOn(bool release) const;

  // Typed values: "Format error" for an unreadable number (nothing
  // changes); a disabled field ignores what is typed.
  bool TypeField(int field, std::string_view text);
  // The up-down of a field: one step (a gain by one dB).
  void StepField(int field, int delta);
  // Applies a value as typed into the field (clamps and follow-on moves).
  void ApplyField(int field, int32_t value);
  static bool ParseFieldText(int field, std::string_view text, int32_t& value);
  static bool IsGainField(int field) { return field == kSeAttackGain || field == kSeLoopGain || field == kSeReleaseGain; }
  std::string FieldText(int field) const;

  // Range drags: piece 1 attack, 2 loop, 3 release; edge 0 body, 1 left,
  // 2 right; source true for the source view (frames of the source), false
  // for the new-sample views (frames of the new sample).
  void BeginDrag(bool source, int piece, int edge, int32_t frame);
  void DragTo(int32_t frame);
  void EndDrag();
  bool Dragging() const { return dragPiece_ != 0; }

  // The calculator.
  double GivenPitch() const;
  double SamplesInCycle() const;

  // The zoom window over the new sample, kept inside it and at least
  // minFrames wide.
  void ClampZoom(int32_t minFrames);
  static int32_t GridStep(double framesPerPixel);

  // Gain of hundredths of a dB (0 at -96 dB and below).
  static float GainOf(int32_t hundredthsDb);

  int32_t& V(int field) { return Values[static_cast<size_t>(field)]; }
  int32_t V(int field) const { return Values[static_cast<size_t>(field)]; }

  TMDLSRegion* Region = nullptr;
  TMDLSInstrument* Instrument = nullptr;
  TDLSClass* Collection = nullptr;
  TSampleEditContext* Context = nullptr;  // the region's
  std::array<int32_t, kSeFieldCount> Values{};  // mirrored into Context
  TDLSWaveFormat Format;                  // the edited sample's
  int LoopOption = 0;
  int32_t SourceFrames = 0;
  std::vector<float> Source;    // interleaved
  std::vector<float> Rendered;  // the new sample, interleaved
  int32_t RenderedFrames = 0;
  bool RenderedInMemory = false;  // rendered since the last commit wrote SampleFile
  std::string SampleFile;         // the edited-sample scratch file
  TWaveSummary SourceSummary, RenderedSummary;
  int32_t ZoomFirst = 0, ZoomLast = 0;
  bool Modified = false;
  int32_t RenderCount = 0, CommitCount = 0;

 private:
  bool ReadSource(const std::string& file, int64_t offset, uint64_t dataSize, const TDLSWaveFormat& format,
                  const std::string& name);
  void StoreValues();
  bool RenderOnce(bool& failed);
  void MoveFollowing(int piece, int64_t delta);
  void ClampStart(int field, int lengthField);
  void ClampLength(int field, int startField);
  void PullBackPositions();
  void RenderAndCommit();

  bool dragSource_ = false;
  int dragPiece_ = 0, dragEdge_ = 0;
  int32_t dragFrame_ = 0;
  std::array<int32_t, kSeFieldCount> dragValues_{};
};

}  // namespace quor
