// Drives the RIFF reader over one image the way the form readers do: known
// chunks and lists go to handlers, lists recurse with the same table, unknown
// chunks reach OnUnmatchedChunk, data is copied out, texts are decoded.
// Shared by the corpus test and the fuzz harness.
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/Mmio.h"
#include "platform/Streams.h"
#include "base/RiffFiles.h"

namespace quor::test {

struct TRiffWalkResult {
  bool Parsed = false;      // opened and every level walked to its end
  bool WaveHeader = false;  // ReadWaveHeader found "fmt " and "data"
  size_t LargestData = 0;   // the most chunk data a handler was given
};

class TRiffWalker : public TRiffReader {
 public:
  TRiffWalker() {
    auto list = [this] { Failed |= !ParseChunks(table_); };
    auto text = [this] {
      Note();
      (void)WideBufToStr(ChunkData());
      (void)DumpChunkWideText();
    };
    auto copy = [this] {
      Note();
      Failed |= !CopyChunkToStream(Copies);
    };
    table_ = {
        {"LIST:INFO", list},
        {"LIST:wvpl", list},
        {"LIST:wave", list},
        {"RIFF:BARS", [this] { Failed |= !CopyChunkToStream(Copies); }},
        {"UNAM", text},
        {"INAM", text},
        {"data", copy},
        {"dscr", [this] { Note(); Failed |= !CopyNextChunkToStream(Copies); }},
        {"fmt ", [this] { Note(); (void)DumpChunkHex(); }},
    };
  }

  void OnUnmatchedChunk() override { ++Unmatched; }
  bool Walk() { return ParseChunks(table_) && !Failed; }

  TMemoryStream Copies;
  size_t Unmatched = 0;
  size_t LargestData = 0;
  bool Failed = false;

 private:
  void Note() { LargestData = std::max(LargestData, ChunkData().size()); }
  std::vector<TRiffChunkHandler> table_;
};

inline TRiffWalkResult WalkRiffImage(std::span<const uint8_t> bytes) {
  TRiffWalkResult result;
  {
    TRiffParseContext context;
    TRiffWalker walker;
    walker.DebugDump = true;  // the trace lines are built even when the sink is silent
    if (walker.OpenMemory(context, bytes.data(), bytes.size())) result.Parsed = walker.Walk();
    walker.Close();
    result.LargestData = walker.LargestData;
  }
  auto handle = TMmio::OpenMemory(bytes);
  TWaveFormat format;
  uint32_t dataSize;
  int64_t dataOffset;
  result.WaveHeader = ReadWaveHeader(*handle, format, dataSize, dataOffset);
  return result;
}

}  // namespace quor::test
