// One outside input for the sample editor's model, shared by the corpus
// test and the fuzz harness: a source wave (its format, loops and frames)
// and the editor's nineteen values, run through opening the editor, every
// loop option change, the values as typed, rendering and committing into a
// throw-away collection whose instrument the player prepared.
//
// Layout: byte 0 format (0 16-bit PCM, 1 24-bit PCM, 2 float, 3 8-bit PCM,
// 4 32-bit PCM), byte 1 channels, byte 2 flags (bit 0 forward loop, bit 1
// release loop, bit 2 the loop continues in the release, bit 3 the data
// offset lies beyond the file), then little-endian uint32 loop start and
// length, release loop start and length, nineteen int32 values, one byte of
// operation count and per operation a kind byte (0 loop option, 1 typed
// value, 2 crossfade, 3 drag), a field byte and an int32; the rest is the
// wave's data.
#pragma once
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/ScratchFiles.h"
#include "instruments/LoadedCollections.h"
#include "instruments/SynthArticulation.h"
#include "platform/EQuor.h"
#include "support/ScratchFolder.h"
#include "windows/SampleEditCore.h"

namespace quor::test {

struct TSampleEditInputReader {
  const uint8_t* Data;
  size_t Size, At = 0;
  uint8_t Byte() { return At < Size ? Data[At++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{Byte()} << (8 * i);
    return v;
  }
};

// 1 when the editor opened on the input's wave, 0 when it refused it.
inline int RunSampleEditInput(const uint8_t* data, size_t size) {
  if (SamplerSettings().SampleRate == 0) InitSampler(48000, 256);
  ClearScratchFolder();
  std::filesystem::create_directories(ScratchFolder() / "tmp");
  ScratchFileManager().SetFolder(ScratchFolder() / "tmp");
  StartSamplerModule();
  TSampleEditInputReader in{data, size};
  static const uint16_t kBits[5] = {16, 24, 32, 8, 32};
  const uint8_t kind = in.Byte() % 5;
  const uint16_t channels = in.Byte();
  const uint8_t flags = in.Byte();
  const uint32_t s1 = in.U32(), l1 = in.U32(), s2 = in.U32(), l2 = in.U32();
  std::array<int32_t, kSeFieldCount> values{};
  for (int32_t& v : values) v = static_cast<int32_t>(in.U32());
  struct Op {
    uint8_t Kind, Field;
    int32_t Value;
  };
  std::vector<Op> ops(in.Byte());
  for (Op& op : ops) op = {in.Byte(), in.Byte(), static_cast<int32_t>(in.U32())};
  const std::filesystem::path file = ScratchFolder() / "source.wav";
  {
    std::vector<uint8_t> bytes(data + std::min(in.At, size), data + size);
    FILE* f = std::fopen(file.c_str(), "wb");
    if (f) {
      if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  const uint64_t dataBytes = size - std::min(in.At, size);

  auto collection = std::make_unique<TDLSClass>();
  auto wave = std::make_unique<TMDLSWave>();
  const uint16_t bits = kBits[kind];
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  wave->Format = {static_cast<uint16_t>(kind == 2 ? 3 : 1), channels, 48000, 48000u * align, align, bits};
  wave->SourceFile = file.string();
  wave->DataOffset = (flags & 8) ? 1 << 20 : 0;
  wave->DataSize = static_cast<uint32_t>(dataBytes);
  wave->UnityNote = 60;
  wave->WsmpSize = 20;
  wave->Name = "input";
  collection->Waves.Add(std::move(wave));
  auto inst = std::make_unique<TMDLSInstrument>();
  auto region = std::make_unique<TMDLSRegion>();
  region->SetDefaults();
  region->WsmpSize = 20;
  region->UnityNote = 60;
  if (flags & 1) region->Loops.push_back({16, 0, s1, l1});
  if (flags & 2) region->Loops.push_back({16, 1, s2, l2});
  region->LoopCount = static_cast<uint32_t>(region->Loops.size());
  region->RcmeValue = (flags & 4) ? 1 : 0;
  region->TableIndex = 0;
  inst->Regions.Add(std::move(region));
  TMDLSInstrument& instrument = *inst;
  collection->Instruments.Add(std::move(inst));
  TMDLSRegion& r = *instrument.Regions.Items(0);
  int32_t streamed = 0;
  PrepareInstrument(instrument, *collection, true, streamed);

  int opened = 0;
  {
    TSampleEditCore core;
    if (core.LoadRegion(r, instrument, *collection)) {
      opened = 1;
      for (int option : {1, 2, 3, 2, 1, 0, 3, 0, 2}) core.SetLoopOption(option);
      core.Values = values;
      core.BuildEditedSample();
      core.CommitEditedWave();
      for (const Op& op : ops) {
        const int field = op.Field % kSeFieldCount;
        switch (op.Kind % 4) {
          case 0:
            core.SetLoopOption(op.Value & 3);
            break;
          case 1:
            core.TypeField(field, std::to_string(op.Value));
            break;
          case 2:
            core.SetCrossfade(op.Field & 1, op.Value & 1);
            break;
          default:
            core.BeginDrag(op.Field & 1, 1 + op.Field % 3, (op.Field >> 2) % 3, 0);
            core.DragTo(op.Value);
            core.EndDrag();
            break;
        }
      }
      if (core.RenderedFrames < 0 || core.Rendered.size() != size_t(core.RenderedFrames) * core.Format.Channels)
        std::abort();
      for (const TDLSLoop& l : r.Loops)
        if (l.Size != 16) std::abort();
    }
  }
  // The source file is the collection's, not a scratch file of the wave's.
  for (TMDLSWave* w : collection->Waves)
    if (w->SourceFile == file.string()) w->SourceFile.clear();
  collection.reset();
  EndSamplerModule();
  return opened;
}

}  // namespace quor::test
