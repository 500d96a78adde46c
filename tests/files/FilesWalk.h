// Reads memory images the way the song and clip readers meet them: one
// RIFF "BARS" form through the bars reader, and any RIFF form through the
// song chunk handlers. Shared by the tests, the corpus replay and the fuzz
// harness.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "files/BarsForm.h"
#include "files/SongChunks.h"
#include "platform/EQuor.h"
#include "base/RiffFiles.h"

namespace quor::test {

struct TBarsImage {
  bool IsBarsForm = false;          // the image opened as RIFF "BARS"
  std::unique_ptr<TBarRangeReader> Reader;  // none when the reader threw
  std::string Refusal;              // the text of what the reader threw
  bool Valid() const { return Reader && Reader->Valid; }
};

inline TBarsImage ReadBarsImage(std::span<const uint8_t> bytes) {
  TBarsImage result;
  TRiffParseContext context;
  TRiffReader opener;
  if (opener.OpenMemory(context, bytes.data(), bytes.size()) && context.Chunk.ckid == StrToFourCC("RIFF") &&
      context.Chunk.fccType == StrToFourCC("BARS")) {
    result.IsBarsForm = true;
    try {
      result.Reader = std::make_unique<TBarRangeReader>(&context);
      result.Reader->Context = nullptr;
    } catch (const EQuor& e) {
      result.Refusal = e.what();
    }
  }
  opener.Close();
  return result;
}

struct TChunksImage {
  bool Walked = false;
  std::unique_ptr<TSongChunkReader> Reader;
};

// The chunks of the image's form (of any type) through the handlers' rows.
inline TChunksImage ReadChunksImage(std::span<const uint8_t> bytes, uint32_t songVersion) {
  TChunksImage result;
  TRiffParseContext context;
  result.Reader = std::make_unique<TSongChunkReader>(&context, songVersion);
  TSongChunkReader& r = *result.Reader;
  if (r.OpenMemory(context, bytes.data(), bytes.size())) result.Walked = r.ParseChunks(r.Rows());
  r.Close();
  r.Context = nullptr;
  return result;
}

}  // namespace quor::test
