/*
 * Turns the mixer's and input maps' song-file chunks into their holders and back. A writer gathers
 * one chunk's data in a byte vector and passes it to RiffWriteChunk; where chunks sit in a list,
 * the list header goes out first and its size is patched after the last of them. The reading side
 * takes the data of a single chunk and checks its length before a record is added, so data that is
 * too short leaves the holder as it was.
 */
#include "files/EngineChunks.h"

#include <algorithm>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/Streams.h"
#include "base/RiffFiles.h"

namespace quor {

namespace {

constexpr size_t kTmpRecordSize = 20;

TGuid ReadGuid(TByteReader& r) {
  TGuid g;
  r.Bytes(g.Bytes.data(), g.Bytes.size());
  return g;
}

void WriteRecords(TByteWriter& w, const std::vector<TMixerTmpChanRec>& records) {
  for (const auto& rec : records)
    for (int32_t word : rec.Words) w.I32(word);
}

// The caller must have checked that count is not negative and size is at least 20, since size - 20
// is taken unsigned and would wrap. The tail of a longer record is skipped: with size 24, five
// words are read and 4 bytes passed over.
bool ReadRecords(TByteReader& r, int64_t count, int64_t size, std::vector<TMixerTmpChanRec>& out) {
  out.resize(static_cast<size_t>(count));
  for (auto& rec : out) {
    for (auto& word : rec.Words) word = r.I32();
    r.Skip(static_cast<size_t>(size) - kTmpRecordSize);
  }
  return r.Ok();
}

}  // namespace

void TMixerTmpSettings::SetCounts(size_t channels, size_t groupBuffers, size_t mixBuffers) {
  Channels.resize(channels);
  GroupBuffers.resize(groupBuffers);
  MixBuffers.resize(mixBuffers);
}

// The head takes 24 bytes, so two channels, one group buffer and one mix buffer give 24 + 4 x 20 =
// 104 bytes of data.
void TMixerTmpSettings::WriteChunk(const TMixerTmpSettings& s, TStream& stream) {
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  w.I32(static_cast<int32_t>(s.Channels.size()));
  w.I32(static_cast<int32_t>(s.GroupBuffers.size()));
  w.I32(static_cast<int32_t>(s.MixBuffers.size()));
  for (int i = 0; i < 3; ++i) w.I32(kTmpRecordSize);
  WriteRecords(w, s.Channels);
  WriteRecords(w, s.GroupBuffers);
  WriteRecords(w, s.MixBuffers);
  RiffWriteChunk(stream, "tmpm", bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::unique_ptr<TMixerTmpSettings> TMixerTmpSettings::Read(std::span<const uint8_t> data) {
  TByteReader r(data);
  int64_t counts[3], sizes[3];
  for (auto& c : counts) c = r.I32();
  for (auto& s : sizes) s = r.I32();
  if (r.Failed()) {
    DebugTrace("tmpm: short head");
    return nullptr;
  }
  int64_t left = static_cast<int64_t>(r.Remaining());
  // All three groups are checked before anything is allocated, so a huge count in a damaged chunk
  // never reaches resize. Counts 2, 1, 0 with sizes 24, 20, 20 need 48 + 20 = 68 bytes after the
  // head.
  for (int i = 0; i < 3; ++i) {
    if (counts[i] < 0 || sizes[i] < static_cast<int64_t>(kTmpRecordSize)) {
      DebugTrace("tmpm: bad count or record size");
      return nullptr;
    }
    // Each product is below 2^62; the bytes left shrink with every group.
    if (counts[i] * sizes[i] > left) {
      DebugTrace("tmpm: records run past the chunk");
      return nullptr;
    }
    left -= counts[i] * sizes[i];
  }
  auto s = std::make_unique<TMixerTmpSettings>();
  if (!ReadRecords(r, counts[0], sizes[0], s->Channels) || !ReadRecords(r, counts[1], sizes[1], s->GroupBuffers) ||
      !ReadRecords(r, counts[2], sizes[2], s->MixBuffers))
    return nullptr;
  return s;
}

// The record is 4 + 16 + 3 = 23 bytes, read in the order WriteInputMapPage puts them. Longer data
// is accepted and its rest ignored.
bool TInputMapPage::AddEntry(std::span<const uint8_t> data) {
  if (data.size() < kInputMapEntrySize) return false;
  TByteReader r(data);
  TInputMapEntryRec e;
  e.Key = r.I32();
  e.Target = ReadGuid(r);
  e.Action = r.U8();
  e.Number = r.U8();
  e.Type = r.U8();
  Entries.push_back(e);
  return true;
}

bool TInputMapPage::AddFixed(std::span<const uint8_t> data) {
  if (data.size() < kInputMapFixSize) return false;
  TByteReader r(data);
  TInputMapFixRec f;
  f.Route = r.I32();
  f.Target = ReadGuid(r);
  Fixed.push_back(f);
  return true;
}

// One writer serves the whole page and appends to bytes, so the vector is cleared before each
// record; otherwise the next chunk would begin with the bytes of the one before.
void WriteInputMapPage(TStream& stream, int32_t index, const TInputMapPage& page) {
  int64_t list = RiffWriteListHeader(stream, "LIST", "INMA");
  std::vector<uint8_t> bytes;
  TByteWriter w(bytes);
  w.I32(index);
  RiffWriteChunk(stream, "dumm", bytes.data(), 4);
  // The entries go in key order, whatever order a page read from a file
  // holds them in; entries of one key keep theirs.
  std::vector<const TInputMapEntryRec*> entries;
  // Pointers are sorted instead of the entries, because the page is const and must keep its own
  // order.
  entries.reserve(page.Entries.size());
  for (const auto& e : page.Entries) entries.push_back(&e);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const TInputMapEntryRec* a, const TInputMapEntryRec* b) { return a->Key < b->Key; });
  for (const TInputMapEntryRec* entry : entries) {
    const TInputMapEntryRec& e = *entry;
    bytes.clear();
    w.I32(e.Key);
    w.Bytes(e.Target.Bytes.data(), 16);
    w.U8(e.Action);
    w.U8(e.Number);
    w.U8(e.Type);
    RiffWriteChunk(stream, "inmg", bytes.data(), kInputMapEntrySize);
  }
  for (const auto& f : page.Fixed) {
    bytes.clear();
    w.I32(f.Route);
    w.Bytes(f.Target.Bytes.data(), 16);
    RiffWriteChunk(stream, "ifix", bytes.data(), kInputMapFixSize);
  }
  RiffPatchSize(stream, list);
}

// Whatever follows the 16 head bytes is taken as whole ids: 26 bytes give two ids, and the odd 2
// bytes are ignored. Exactly 16 bytes give a record without ids.
bool TMixGrpTrackPositions::Add(std::span<const uint8_t> data) {
  if (data.size() < 16) return false;
  TByteReader r(data);
  TMGTPosRec rec;
  for (auto& h : rec.Head) h = r.U32();
  rec.Ids.resize((data.size() - 16) / 4);
  for (auto& id : rec.Ids) id = r.I32();
  Items.push_back(std::move(rec));
  return true;
}

void WriteMixerPositions(TStream& stream, const TMixGrpTrackPositions& positions) {
  int64_t list = RiffWriteListHeader(stream, "LIST", "MXLI");
  std::vector<uint8_t> bytes;
  for (const auto& rec : positions.Items) {
    bytes.clear();
    TByteWriter w(bytes);
    for (uint32_t h : rec.Head) w.U32(h);
    for (int32_t id : rec.Ids) w.I32(id);
    RiffWriteChunk(stream, "mxit", bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // The list size is known only now, after the last "mxit" has been written.
  RiffPatchSize(stream, list);
}

void WriteMixerSettings(TStream& stream, TMixerMapWriter& graph, const TMixerTmpSettings& settings) {
  graph.WriteMixerMap(stream);
  TMixerTmpSettings::WriteChunk(settings, stream);
}

}  // namespace quor
