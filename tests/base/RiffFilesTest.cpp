/*
 * Builds RIFF images in memory and checks the writers, the chunk reader and the wave helpers
 * against them. Chunk and List encode the format on their own, so a mistake shared by writer and
 * reader would still show. When reading, a context holds the current chunk and its data, and
 * ParseChunks picks a handler by chunk id, or by list id and form type; a handler goes deeper by
 * calling ParseChunks again. Sizes leave out the pad byte after odd data, and expected offsets
 * count from the start of the image.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Streams.h"
#include "base/RiffFiles.h"
#include "support/TestEnv.h"

using namespace quor;

namespace {

using TBytes = std::vector<uint8_t>;

// The size is written low byte first and counts the data without the pad: three bytes give a size
// of 3 and 12 bytes in all. With pad false an odd chunk ends right after its data, as in a file
// cut short by one byte.
TBytes Chunk(std::string_view id, const TBytes& data, bool pad = true) {
  TBytes b(id.begin(), id.end());
  uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  b.insert(b.end(), data.begin(), data.end());
  if (pad && (data.size() & 1)) b.push_back(0);
  return b;
}

// The form type is part of the list's data, so a body of 24 bytes gives a size of 28. Pads of
// inner chunks are in the body and are counted as well.
TBytes List(std::string_view id, std::string_view form, const TBytes& body) {
  TBytes data(form.begin(), form.end());
  data.insert(data.end(), body.begin(), body.end());
  return Chunk(id, data);
}

TBytes operator+(TBytes a, const TBytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TBytes Filled(size_t n, uint8_t v) { return TBytes(n, v); }

std::filesystem::path WriteTemp(const std::string& name, const TBytes& bytes) {
  auto path = test::MakeTempDir("riff") / name;
  WriteFileAtomically(path, bytes);
  return path;
}

// An unreadable file is reported but does not stop the caller, which goes on with whatever bytes
// holds.
TBytes CorpusFile(const std::string& name) {
  TBytes bytes;
  EXPECT_TRUE(ReadWholeFile(std::filesystem::path(QUOR_TEST_DATA) / "riff" / name, bytes));
  return bytes;
}

// Writes back every chunk it reads: lists through the table, plain chunks as
// they came.
class TCopyReader : public TRiffReader {
 public:
  // The handlers capture this, so a reader must stay where it was built: in a copy they would
  // still work on the first object.
  explicit TCopyReader(TStream& out) : out_(out) {
    // Each call keeps its own sizePos, so lists nested through the same table patch their own size
    // fields, the innermost first. The id and form type are read before ParseChunks moves the
    // context on to the inner chunks.
    auto list = [this] {
      int64_t sizePos = RiffWriteListHeader(out_, ChunkIdStr(), FourCCToStr(Context->Chunk.fccType));
      // A failure sticks in ok_ and comes out of CopyForm, however deep the list that met it.
      ok_ &= ParseChunks(table_);
      RiffPatchSize(out_, sizePos);
    };
    auto plain = [this] {
      auto d = ChunkData();
      RiffWriteChunk(out_, ChunkIdStr(), d.data(), static_cast<uint32_t>(d.size()));
    };
    // Apart from the outer header, output comes from these handlers alone, so the table has to
    // name the chunks of the file being copied.
    table_ = {{"LIST:INFO", list}, {"LIST:wvpl", list}, {"LIST:wave", list}, {"abcd", plain},
              {"UNAM", plain},     {"INAM", plain},     {"fmt ", plain},     {"data", plain}};
  }
  // The outermost form is already open when this is called, so its header is written here and not
  // through the table.
  bool CopyForm() {
    int64_t sizePos = RiffWriteListHeader(out_, "RIFF", FourCCToStr(Context->Chunk.fccType));
    ok_ &= ParseChunks(table_);
    RiffPatchSize(out_, sizePos);
    return ok_;
  }

 private:
  TStream& out_;
  bool ok_ = true;
  std::vector<TRiffChunkHandler> table_;
};

// The corpus file nested_odd.riff, written with the writers.
void WriteNestedOdd(TStream& s) {
  int64_t form = RiffWriteListHeader(s, "RIFF", "TEST");
  RiffWriteChunk(s, "abcd", "xyz", 3);
  int64_t info = RiffWriteListHeader(s, "LIST", "INFO");
  RiffWriteWideStrChunk(s, "UNAM", "Hi");
  int64_t inam = RiffWriteChunkHeader(s, "INAM");
  s.WriteBuffer("x", 1);
  // Inner chunks are closed before the list around them, whose size has to include them. The
  // single byte of this one is odd, so closing it also adds a pad, which counts towards the list.
  RiffPatchSize(s, inam);
  RiffPatchSize(s, info);
  int64_t wvpl = RiffWriteListHeader(s, "LIST", "wvpl");
  int64_t wave = RiffWriteListHeader(s, "LIST", "wave");
  // Low byte first: format 1 (PCM), one channel, 0x1F40 = 8000 samples and 8000 bytes a second,
  // blocks of one byte, 8 bits.
  const uint8_t fmt[16] = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0};
  RiffWriteChunk(s, "fmt ", fmt, sizeof fmt);
  // The two parts become one chunk of 2 + 3 = 5 bytes, again an odd size.
  RiffWriteChunk2(s, "data", "12", "345", 2, 3);
  RiffPatchSize(s, wave);
  RiffPatchSize(s, wvpl);
  RiffPatchSize(s, form);
}

// Records what the walk met.
class TProbeReader : public TRiffReader {
 public:
  // Notes each chunk without a handler as id@offset:size, where the offset is that of its data and
  // not of its header. The string handled is filled by the tests' own handlers.
  void OnUnmatchedChunk() override {
    unmatched += ChunkIdStr() + "@" + std::to_string(Context->Chunk.dwDataOffset) + ":" +
                 std::to_string(Context->Chunk.cksize) + " ";
  }
  std::string unmatched, handled;
};

}  // namespace

TEST(RiffFiles, NestedOddChunksRoundTripFromFileAndMemory) {
  const TBytes expected = CorpusFile("nested_odd.riff");

  TMemoryStream written;
  WriteNestedOdd(written);
  ASSERT_EQ(written.Bytes(), expected);
  auto path = test::MakeTempDir("riff") / "nested.riff";
  {
    // The inner scope closes the file before it is read back.
    TFileStream f(path, TFileMode::fmCreate);
    WriteNestedOdd(f);
  }
  TBytes onDisk;
  ASSERT_TRUE(ReadWholeFile(path, onDisk));
  ASSERT_EQ(onDisk, expected);

  for (bool fromFile : {true, false}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    TMemoryStream copy;
    TRiffParseContext context;
    TCopyReader reader(copy);
    ASSERT_TRUE(fromFile ? reader.Open(path, context) : reader.OpenMemory(context, expected.data(), expected.size()));
    EXPECT_TRUE(reader.CopyForm());
    reader.Close();
    EXPECT_EQ(copy.Bytes(), expected);
  }
}

TEST(RiffFiles, PatchSizeCountsContentButNotThePad) {
  TMemoryStream s;
  int64_t list = RiffWriteListHeader(s, "LIST", "two ");
  RiffWriteChunk(s, "aaaa", "1234", 4);
  RiffWriteChunk(s, "bbbb", "5678", 4);
  RiffPatchSize(s, list);
  EXPECT_EQ(s.Bytes(), List("LIST", "two ", Chunk("aaaa", {'1', '2', '3', '4'}) + Chunk("bbbb", {'5', '6', '7', '8'})));
  // Four bytes of form type plus two chunks of 8 + 4 bytes make 28.
  EXPECT_EQ(s.Bytes()[4], 28);

  // An odd chunk closed by RiffPatchSize gets a zero pad its size leaves out.
  TMemoryStream odd;
  int64_t c = RiffWriteChunkHeader(odd, "odd ");
  odd.WriteBuffer("abc", 3);
  RiffPatchSize(odd, c);
  EXPECT_EQ(odd.Bytes(), Chunk("odd ", {'a', 'b', 'c'}));
  // Eight bytes of header, three of data and the pad: the stream stands behind the pad, where the
  // next chunk has to begin.
  EXPECT_EQ(StreamGetPos(odd), 12);
}

TEST(RiffFiles, DroppedChunkIsReplacedByWhatFollows) {
  TMemoryStream s;
  int64_t form = RiffWriteListHeader(s, "RIFF", "TEST");
  int64_t empty = RiffWriteListHeader(s, "LIST", "none");
  // The next chunk is written where the dropped header began, so the finished form shows no trace
  // of the list.
  RiffDropChunk(s, empty);
  RiffWriteVers(s, 0x00060000, 7);
  // Dropping the last chunk leaves none of its bytes behind.
  int64_t last = RiffWriteChunkHeader(s, "gone");
  RiffDropChunk(s, last);
  RiffPatchSize(s, form);
  EXPECT_EQ(s.Bytes(), List("RIFF", "TEST", Chunk("vers", {0, 0, 6, 0, 7, 0, 0, 0})));
}

TEST(RiffFiles, ChunkDataGoesToTheBufferUpTo4096BytesElseToAHeapBlock) {
  // 4095 bytes pad to 4096; 4097 pad to 4098; the unmatched 5000 are skipped.
  TBytes image = List("RIFF", "TEST", Chunk("buf ", Filled(4095, 1)) + Chunk("heap", Filled(4097, 2)) +
                                          Chunk("skip", Filled(5000, 3)) + Chunk("last", {9}));
  TRiffParseContext context;
  TProbeReader r;
  ASSERT_TRUE(r.OpenMemory(context, image.data(), image.size()));
  // Counting the fill byte over the whole span shows that all of the data arrived, without the
  // pad, whichever place holds it.
  auto check = [&](uint8_t fill, bool inBuffer) {
    auto d = r.ChunkData();
    EXPECT_EQ(context.Data == context.Buffer.data(), inBuffer) << r.ChunkIdStr();
    EXPECT_EQ(std::count(d.begin(), d.end(), fill), static_cast<long>(d.size()));
    r.handled += r.ChunkIdStr() + ":" + std::to_string(d.size()) + " ";
  };
  EXPECT_TRUE(r.ParseChunks({{"buf ", [&] { check(1, true); }},
                             {"heap", [&] { check(2, false); }},
                             {"last", [&] { check(9, true); }}}));
  EXPECT_EQ(r.handled, "buf :4095 heap:4097 last:1 ");
  // The form header takes 12 bytes, the first chunk 8 + 4096 and the second 8 + 4098, which makes
  // 8222; the header of "skip" brings its data to 8230.
  EXPECT_EQ(r.unmatched, "skip@8230:5000 ");
}

// A reader that asks for it gets a memory image's chunks where they lie,
// small and large alike; from a file they are still read into the buffer.
TEST(RiffFiles, InPlaceReadsHandOutTheImageItselfButCopyFromAFile) {
  const TBytes image = List("RIFF", "TEST", Chunk("buf ", Filled(4095, 1)) + Chunk("heap", Filled(4097, 2)) +
                                                Chunk("odd ", {9, 8, 7}));
  const auto path = test::MakeTempDir("riff") / "inplace.riff";
  WriteFileAtomically(path, image);
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "file" : "memory");
    TRiffParseContext context;
    context.InPlace = true;
    TProbeReader r;
    ASSERT_TRUE(fromFile ? r.Open(path, context) : r.OpenMemory(context, image.data(), image.size()));
    auto check = [&](uint8_t first, size_t size) {
      auto d = r.ChunkData();
      ASSERT_EQ(d.size(), size);
      EXPECT_EQ(d[0], first);
      const bool inImage = d.data() >= image.data() && d.data() < image.data() + image.size();
      EXPECT_EQ(inImage, !fromFile) << r.ChunkIdStr();
      // In place, the span is the caller's own memory at the chunk's offset, so it is good only as
      // long as the image lives.
      if (!fromFile) EXPECT_EQ(d.data(), image.data() + context.Chunk.dwDataOffset);
      r.handled += r.ChunkIdStr() + " ";
    };
    EXPECT_TRUE(r.ParseChunks({{"buf ", [&] { check(1, 4095); }},
                               {"heap", [&] { check(2, 4097); }},
                               {"odd ", [&] { check(9, 3); }}}));
    // Ids are four characters long, so those that end in a space show two before the next one.
    EXPECT_EQ(r.handled, "buf  heap odd  ");
    r.Close();
  }
}

TEST(RiffFiles, ListDispatchByFormType) {
  TBytes image = List("RIFF", "TEST", List("LIST", "empt", {}) +
                                          List("LIST", "wvpl", Chunk("abcd", {1}) + List("LIST", "deep", Chunk("efgh", {2, 3}))) +
                                          List("LIST", "wave", Chunk("ijkl", {})));
  TRiffParseContext context;
  TProbeReader r;
  ASSERT_TRUE(r.OpenMemory(context, image.data(), image.size()));
  std::string calls;
  EXPECT_TRUE(r.ParseChunks({{"LIST:empt", [&] { calls += "empty "; }},
                             {"LIST:wave", [&] {
                               calls += "wave(" + std::to_string(context.Level) + ") ";
                               // With an empty table nothing matches, so the chunks of this list
                               // go to OnUnmatchedChunk too.
                               r.ParseChunks(TRiffChunkTable{});
                             }}}));
  // The empty list is passed over; "LIST:wave" does not take the "wvpl" list,
  // whose chunks reach OnUnmatchedChunk at every depth.
  EXPECT_EQ(calls, "wave(1) ");
  // Headers of 12 bytes for the form, the empty list and "wvpl", plus 8 for the chunk, put the
  // first data at 44. One byte and its pad lead to 46, and 12 + 8 more to 66. Two bytes, then 12 +
  // 8 again, give 88.
  EXPECT_EQ(r.unmatched, "abcd@44:1 efgh@66:2 ijkl@88:0 ");
  EXPECT_EQ(context.Level, 0);
}

TEST(RiffFiles, ShortReadLeavesNoBytesOfAnEarlierChunk) {
  // The last chunk is odd and its pad byte is missing at the end of the data.
  TBytes image = List("RIFF", "TEST", Chunk("full", Filled(8, 0xFF)) + Chunk("tail", {'a', 'b', 'c'}, false));
  image.pop_back();  // the form's own pad, which its size never counted
  TRiffParseContext context;
  TRiffReader r;
  ASSERT_TRUE(r.OpenMemory(context, image.data(), image.size()));
  TBytes seen;
  // Looks five bytes past the chunk's three on purpose: they must be zero and not 0xFF from the
  // chunk before.
  EXPECT_TRUE(r.ParseChunks({{"tail", [&] { seen.assign(context.Data, context.Data + 8); }}}));
  EXPECT_EQ(seen, (TBytes{'a', 'b', 'c', 0, 0, 0, 0, 0}));
}

TEST(RiffFiles, CopyChunkToStreamKeepsEmbeddedFormsAndBlocks) {
  TBytes bars = Chunk("bar1", {1, 2, 3}) + Chunk("bar2", {4});
  TBytes image = List("RIFF", "QUOR", List("RIFF", "BARS", bars) + List("LIST", "EMBD", Chunk("dscr", {'n'}) + Chunk("chnk", {5, 6, 7})) +
                                          Chunk("vers", {8, 9}));
  TRiffParseContext context;
  TRiffReader r;
  ASSERT_TRUE(r.OpenMemory(context, image.data(), image.size()));
  TMemoryStream form, block, plain;
  bool formOk = false, blockOk = false, plainOk = false;
  // The handler runs on "dscr" but copies the chunk after it, so "chnk" needs no row of its own.
  std::vector<TRiffChunkHandler> embd = {{"dscr", [&] { blockOk = r.CopyNextChunkToStream(block); }}};
  EXPECT_TRUE(r.ParseChunks({{"RIFF:BARS", [&] { formOk = r.CopyChunkToStream(form); }},
                             {"LIST:EMBD", [&] { r.ParseChunks(embd); }},
                             {"vers", [&] { plainOk = r.CopyChunkToStream(plain); }}}));
  EXPECT_TRUE(formOk && blockOk && plainOk);
  // Copying a form leaves out its id, size and form type and keeps the inner chunks with their
  // headers and pads. A plain chunk gives its content alone.
  EXPECT_EQ(form.Bytes(), bars);
  EXPECT_EQ(block.Bytes(), (TBytes{5, 6, 7}));
  EXPECT_EQ(plain.Bytes(), (TBytes{8, 9}));
  // No chunk left to copy at the end of the form.
  EXPECT_FALSE(r.CopyNextChunkToStream(block));
}

TEST(RiffFiles, DMRiffReaderCallsBackOnlyForTheExpectedForm) {
  auto path = WriteTemp("coll.dls", List("RIFF", "DLS ", Chunk("vers", Filled(8, 0))));
  int calls = 0;
  auto callback = [&](TRiffParseContext& context) {
    ++calls;
    return std::make_unique<std::string>(FourCCToStr(context.Chunk.fccType));
  };
  TDMRiffReader<std::string> dls(path, "DLS ", callback);
  ASSERT_TRUE(dls.Result);
  EXPECT_EQ(*dls.Result, "DLS ");
  TDMRiffReader<std::string> sf2(path, "sfbk", callback);
  EXPECT_FALSE(sf2.Result);
  EXPECT_TRUE(sf2.DebugDump);
  TDMRiffReader<std::string> missing(path.parent_path() / "none.dls", "DLS ", callback);
  EXPECT_FALSE(missing.Result);
  // Neither the file of another form nor the absent one reached the callback.
  EXPECT_EQ(calls, 1);
}

TEST(RiffFiles, TextHelpers) {
  // The first character goes into the lowest byte: 'a' is 0x61 and 'b' is 0x62, giving 0x6261 with
  // the upper bytes zero. Converting back drops such zeros but keeps real spaces, as in "ins ".
  EXPECT_EQ(StrToFourCC("ab"), 0x6261u);
  // Characters after the fourth are ignored, so a table key with a form type still gives the id of
  // its list.
  EXPECT_EQ(StrToFourCC("RIFF:x"), FOURCC_RIFF);
  EXPECT_EQ(FourCCToStr(0x6261u), "ab");
  EXPECT_EQ(FourCCToStr(StrToFourCC("ins ")), "ins ");
  EXPECT_EQ(BytesToHexStr("\x0a\xff", 2), "0A FF ");
  EXPECT_EQ(RiffIndent(2), "        ");
  // Two bytes to a character, low byte first. 0xE9 becomes the two UTF-8 bytes C3 A9, and the "x"
  // behind the terminating zero is not taken.
  const TBytes wide = {'H', 0, 0xE9, 0, 0, 0, 'x', 0};
  EXPECT_EQ(WideBufToStr(wide), "H\xC3\xA9");
  // Without a terminating zero the text ends with the chunk, and an odd last
  // byte is not half a character.
  EXPECT_EQ(WideBufToStr(std::span(wide).first(3)), "H");
}

TEST(RiffFiles, WaveHeaderAndDuration) {
  // Builds a two-channel format block whose byte rate is rate times align. A size below 14 cuts
  // into the fields just written; above that, zeros fill the rest.
  auto fmt = [](uint16_t align, uint32_t rate, size_t size = 16) {
    TBytes f = {1, 0, 2, 0};
    for (uint32_t v : {rate, rate * align})
      for (int i = 0; i < 4; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
    f.push_back(static_cast<uint8_t>(align));
    f.push_back(static_cast<uint8_t>(align >> 8));
    f.resize(size);
    return f;
  };
  // A list and a "fact" chunk lie between the format and the data, so a reader that expected them
  // side by side would fail.
  auto wave = [&](const TBytes& fmtData, size_t dataSize) {
    return List("RIFF", "WAVE", Chunk("fmt ", fmtData) + List("LIST", "INFO", Chunk("INAM", {'t'})) +
                                    Chunk("fact", Filled(4, 0)) + Chunk("data", Filled(dataSize, 0)));
  };

  TWaveFormat format;
  uint32_t dataSize;
  int64_t dataOffset;
  ASSERT_TRUE(ReadWaveHeader(WriteTemp("a.wav", wave(fmt(4, 44100), 8)), format, dataSize, dataOffset));
  EXPECT_EQ(format.wFormatTag, 1);
  EXPECT_EQ(format.nChannels, 2);
  EXPECT_EQ(format.nSamplesPerSec, 44100u);
  EXPECT_EQ(format.nAvgBytesPerSec, 176400u);
  EXPECT_EQ(format.nBlockAlign, 4);
  EXPECT_EQ(dataSize, 8u);
  // The form header, "fmt " with 8 + 16, the list with 12 + 8 + 1 and a pad, "fact" with 8 + 4 and
  // the data header add up to 78.
  EXPECT_EQ(dataOffset, 12 + 24 + 22 + 12 + 8);
  EXPECT_FALSE(ReadWaveHeader(WriteTemp("short.wav", wave(fmt(4, 44100, 13), 8)), format, dataSize, dataOffset));
  EXPECT_FALSE(ReadWaveHeader(WriteTemp("nodata.wav", List("RIFF", "WAVE", Chunk("fmt ", fmt(4, 44100)))), format,
                              dataSize, dataOffset));

  // Durations are in units of 100 ns: size * 10000000 / (rate * align). So 176400 bytes at 44100 *
  // 4 last one second, and 3 bytes at 20000000 a second give 1.5 units. A rate or align of zero
  // gives 0 instead of a division by zero.
  struct {
    uint16_t align;
    uint32_t rate;
    size_t size;
    int64_t duration;
  } rows[] = {
      {4, 44100, 176400, 10000000}, {1, 3, 1, 3333333},
      {2, 10000000, 3, 2},          {2, 10000000, 5, 2},  // 1.5 and 2.5 round to even
      {0, 44100, 4, 0},             {4, 0, 4, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::to_string(row.align) + " " + std::to_string(row.rate) + " " + std::to_string(row.size));
    EXPECT_EQ(WaveDuration(WriteTemp("d.wav", wave(fmt(row.align, row.rate), row.size))), row.duration);
  }
  // A file that ends after its first four bytes gives a duration of 0, not an exception.
  EXPECT_EQ(WaveDuration(WriteTemp("bad.wav", {'R', 'I', 'F', 'F'})), 0);
}
