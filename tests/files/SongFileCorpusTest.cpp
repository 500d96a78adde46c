// Damaged song files: real saved files truncated, bit-flipped, with forged
// chunk sizes and reordered chunks, and the committed fuzz seeds. Every
// input is refused or read into pieces that write again; nothing the reader
// wrote outlives it.
#include "files/BarsForm.h"
#include "files/RichSong.h"
#include "files/SongImage.h"

namespace fs = std::filesystem;

namespace quor::test {
namespace {

struct TChunkAt {
  size_t Offset;  // of the id
  size_t End;     // after data and pad
  int Level;
};

// The chunk headers of an image, outermost first.
void CollectChunks(const std::vector<uint8_t>& b, size_t pos, size_t end, int level, std::vector<TChunkAt>& out) {
  while (pos + 8 <= end) {
    const uint32_t size = b[pos + 4] | b[pos + 5] << 8 | b[pos + 6] << 16 | uint32_t(b[pos + 7]) << 24;
    const size_t next = pos + 8 + size + (size & 1);
    if (next > end || next < pos) return;
    out.push_back({pos, next, level});
    const std::string id(b.begin() + static_cast<ptrdiff_t>(pos), b.begin() + static_cast<ptrdiff_t>(pos) + 4);
    if ((id == "RIFF" || id == "LIST") && size >= 4) CollectChunks(b, pos + 12, pos + 8 + size, level + 1, out);
    pos = next;
  }
}

void PutSize(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

std::vector<std::vector<uint8_t>> Mutations(const std::vector<uint8_t>& seed) {
  std::vector<std::vector<uint8_t>> out;
  const size_t step = std::max<size_t>(1, seed.size() / 150);
  for (size_t n = 0; n < seed.size(); n += step) out.emplace_back(seed.begin(), seed.begin() + static_cast<ptrdiff_t>(n));
  for (size_t i = 0; i < seed.size(); i += std::max<size_t>(1, seed.size() / 200)) {
    auto m = seed;
    m[i] ^= static_cast<uint8_t>(1u << (i % 8));
    out.push_back(std::move(m));
  }
  std::vector<TChunkAt> chunks;
  CollectChunks(seed, 0, seed.size(), 0, chunks);
  for (const TChunkAt& c : chunks) {
    const uint32_t size = static_cast<uint32_t>(c.End - c.Offset - 8);
    for (uint32_t forged : {0u, size - 1, size + 1, size + 4096, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
      auto m = seed;
      PutSize(m, c.Offset + 4, forged);
      out.push_back(std::move(m));
    }
  }
  // Neighbouring top-level chunks swapped.
  std::vector<TChunkAt> top;
  for (const TChunkAt& c : chunks)
    if (c.Level == 1) top.push_back(c);
  for (size_t i = 0; i + 1 < top.size(); ++i) {
    auto m = seed;
    const auto a = seed.begin() + static_cast<ptrdiff_t>(top[i].Offset);
    const auto mid = seed.begin() + static_cast<ptrdiff_t>(top[i + 1].Offset);
    const auto e = seed.begin() + static_cast<ptrdiff_t>(top[i + 1].End);
    auto at = m.begin() + static_cast<ptrdiff_t>(top[i].Offset);
    at = std::copy(mid, e, at);
    std::copy(a, mid, at);
    out.push_back(std::move(m));
  }
  return out;
}

class SongFileCorpus : public SongFileTest {
 protected:
  void Replay(const std::string& name, const std::vector<uint8_t>& seed) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ReadSongImage(seed), TSongImageResult::Read);
    size_t refused = 0, read = 0;
    for (const auto& input : Mutations(seed)) {
      const TSongImageResult r = ReadSongImage(input);
      ASSERT_NE(r, TSongImageResult::ReadButWritesBroken);
      (r == TSongImageResult::Read ? read : refused) += 1;
      ASSERT_TRUE(ScratchNames().empty()) << "an input left scratch files";
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(read, 0u);
  }
};

TEST_F(SongFileCorpus, DamagedSavedFilesAreRefusedOrReadCleanly) {
  auto song = MakeRichSong(Dir);
  // A small wave, so the packed file stays small.
  song->Waves->WaveAt(0)->FileName = (Dir / "short.wav").string();
  MakeWave(Dir / "short.wav", 64, 1);
  TWordPadForm notes;
  notes.NewDocument();
  notes.Document().setPlainText("notes");
  TFakeMixer mixer;
  TFakeInputMaps maps;
  TSongFileServices services{&mixer, &maps, &notes, nullptr, {}};
  SaveSong(Dir / "whole.qvr", SongPieces(*song), kPackStored, services);
  SaveSongParts(Dir / "snap.qvr", SongPieces(*song), 0x1FFF, 1, 2, services);
  // The readers get a folder of their own: the writer's notes archive
  // stays in the first one.
  Scratch = Dir / "reader";
  fs::create_directories(Scratch);
  ScratchFileManager().SetFolder(Scratch);
  for (const char* name : {"whole.qvr", "snap.qvr"}) Replay(name, FileBytes(Dir / name));
}

TEST_F(SongFileCorpus, CommittedSeedsAreRefusedOrReadCleanly) {
  const fs::path dir = fs::path(QUOR_TEST_DATA) / "songfile";
  size_t seeds = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::vector<uint8_t> bytes = FileBytes(e.path());
    const TSongImageResult r = ReadSongImage(bytes);
    EXPECT_NE(r, TSongImageResult::ReadButWritesBroken) << e.path();
    EXPECT_TRUE(ScratchNames().empty()) << e.path();
    // The same with every form of two bars or more read on threads.
    TThreadedBarsReading& threads = ThreadedBarsReading();
    const TThreadedBarsReading saved = threads;
    threads = {0, 2, 2};
    EXPECT_EQ(ReadSongImage(bytes), r) << e.path() << " read on threads";
    threads = saved;
    ++seeds;
  }
  EXPECT_GT(seeds, 0u);
}

}  // namespace
}  // namespace quor::test
