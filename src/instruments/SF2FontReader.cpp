/*
 * Reads a RIFF "sfbk" form into flat record arrays and can write those arrays out as text. Both
 * entry points, one for a path and one for bytes in memory, lead to a reader whose constructor
 * does the whole walk: handlers for the form's lists start nested walks, and the handlers of the
 * record list fill the arrays. Losing the samples or their headers ends the walk, while other
 * damage is noted and passed over. The arrays refer to each other by index, header to bag to
 * generator or modulator, and a run ends where the next record's run begins, so the dump takes its
 * runs from helpers that check the indexes.
 */
#include "instruments/SF2FontReader.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/TextCodec.h"

namespace quor {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFourCCSmpl = MakeFourCC('s', 'm', 'p', 'l');
constexpr uint32_t kFourCCSdta = MakeFourCC('s', 'd', 't', 'a');
constexpr size_t kNameSize = 20;

// A 20-byte name: Windows-1252 up to its first zero byte.
std::string ReadName(TByteReader& r) {
  auto bytes = r.View(kNameSize);
  std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A name that fills all 20 bytes has no zero; find then gives npos and substr keeps the whole
  // field.
  return Cp1252ToUtf8(s.substr(0, s.find('\0')));
}

// Whole records only: trailing bytes of a chunk are ignored.
template <class T, class TParse>
void ReadRecords(std::span<const uint8_t> data, size_t recordSize, std::vector<T>& out, const TParse& parse) {
  // 100 bytes of 38-byte records give n = 2, and the last 24 bytes are dropped.
  const size_t n = data.size() / recordSize;
  out.clear();
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Each record gets a reader over its own bytes, so its start depends on i alone and not on how
    // much the previous parse consumed.
    TByteReader r(data.subspan(i * recordSize, recordSize));
    out.push_back(parse(r));
  }
}

TSF2Bag ParseBag(TByteReader& r) {
  TSF2Bag b;
  b.wGenNdx = r.U16();
  b.wModNdx = r.U16();
  return b;
}

TSF2Modulator ParseMod(TByteReader& r) {
  TSF2Modulator m;
  m.sfModSrcOper = r.U16();
  m.sfModDestOper = r.U16();
  m.modAmount = r.I16();
  m.sfModAmtSrcOper = r.U16();
  m.sfModTransOper = r.U16();
  return m;
}

TSF2Generator ParseGen(TByteReader& r) {
  TSF2Generator g;
  g.sfGenOper = r.U16();
  g.genAmount = r.U16();
  return g;
}

bool IsSF2FormChunk(const TRiffParseContext& c) {
  return c.Chunk.ckid == FOURCC_RIFF && c.Chunk.fccType == StrToFourCC("sfbk");
}

// The reader's constructor has done all the work by the time it returns. The caller's default
// reason is replaced here, also on success, when Why is empty; so a null result, not the text, is
// the sign of failure.
std::unique_ptr<TSF2Struc> ReadOnContext(TRiffParseContext& context, std::string& why) {
  TSF2Reader reader(context);
  why = reader.Why;
  return std::move(reader.Struc);
}

// The reason that stands when no "sfbk" form is reached, since ReadOnContext then has no chance to
// replace it.
constexpr const char* kNotSF2 = "it is not a SoundFont bank";

// ---- dump ----

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so a 600-character line is clamped
  // to the 511 characters that buf holds. A negative return, an encoding error, gives an empty
  // string.
  return std::string(buf, n < 0 ? 0 : std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Indexed by generator number, so position matters: "Instrument" must stay at 41 and "sampleID" at
// 53 to match the enum. Unnamed numbers hold "" and not a null pointer, because SF2GeneratorName
// builds a std::string from the entry.
constexpr std::array<const char*, kSF2GeneratorCount> kGeneratorNames = {
    "startAddrsOffset", "endAddrsOffset", "startloopAddrsOffset", "endloopAddrsOffset", "startAddrsCoarseOffset",
    "modLfoToPitch", "vibLfoToPitch", "modEnvToPitch", "initialFilterFc", "initialFilterQ", "modLfoToFilterFc",
    "modEnvToFilterFc", "endAddrsCoarseOffset", "modLfoToVolume", "", "chorusEffectsSend", "reverbEffectsSend", "pan",
    "", "", "", "delayModLFO", "freqModLFO", "delayVibLFO", "freqVibLFO", "delayModEnv", "attackModEnv", "holdModEnv",
    "decayModEnv", "sustainModEnv", "releaseModEnv", "keynumToModEnvHold", "keynumToModEnvDecay", "delayVolEnv",
    "attackVolEnv", "holdVolEnv", "decayVolEnv", "sustainVolEnv", "releaseVolEnv", "keynumToVolEnvHold",
    "keynumToVolEnvDecay", "Instrument", "", "keyRange", "velRange", "startloopAddrsCoarseOffset", "keynum",
    "velocity", "initialAttenuation", "", "endloopAddrsCoarseOffset", "coarseTune", "fineTune", "sampleID",
    "sampleModes", "", "scaleTuning", "exclusiveClass", "overridingRootKey"};

// Bit 7 selects the MIDI controller numbering: 0x81 gives "midi 1", while 0x02 is looked up among
// the general controllers and gives "NoteOn_Velocity".
std::string ControllerText(uint16_t oper) {
  const unsigned index = oper & 0x7F;
  if (oper & 0x80) return "midi " + std::to_string(index);
  switch (index) {
    case 0: return "No_controller";
    case 2: return "NoteOn_Velocity";
    case 3: return "NoteOn_Key_Number";
    case 10: return "Poly_Pressure";
    case 13: return "Channel_Pressure";
    case 14: return "Pitch_Wheel";
    default: return "";
  }
}

std::string ModSourceText(uint16_t oper) {
  static constexpr std::array<const char*, 4> types = {"Linear", "Concave", "Convex", "Switch"};
  // Bits 0 to 7 are left to ControllerText, bit 8 is the direction, bit 9 the polarity and the six
  // bits above them the curve. For 0x0502 that is note-on velocity, direct down, unipolar, and
  // type 1, "Concave".
  const unsigned type = oper >> 10;
  return "index " + ControllerText(oper) + " " + ((oper & 0x100) ? "Direct down" : "Direct up") + " " +
         ((oper & 0x200) ? "BiPolar" : "UniPolar") + "typ " + (type < types.size() ? types[type] : "");
}

std::string TransformText(uint16_t t) { return t == 0 ? "Linear" : "SFTrans " + std::to_string(t); }

// The two range generators pack two bytes into the amount, low key or velocity first: 0x7F00 reads
// as Low 0, High 127. Other amounts are shown as signed, so 0xFFF6 prints as -10.
std::string GeneratorLine(const TSF2Generator& g) {
  std::string line = SF2GeneratorName(g.sfGenOper) + " ";
  if (g.sfGenOper == SF2_keyRange || g.sfGenOper == SF2_velRange)
    return line + "Low:" + std::to_string(g.Low()) + " High:" + std::to_string(g.High());
  return line + std::to_string(g.Amount());
}

std::string ModulatorLine(const TSF2Modulator& m) {
  std::string line = "sfModSrcOper " + ModSourceText(m.sfModSrcOper) + " / sfModDestOper " +
                     SF2GeneratorName(m.sfModDestOper) + " / modamount " + std::to_string(m.modAmount);
  // The transform is written only together with an amount source.
  if (m.sfModAmtSrcOper != 0)
    line += " / sfModAmtSrcOper " + ModSourceText(m.sfModAmtSrcOper) + " / sfModTransOper " +
            TransformText(m.sfModTransOper);
  return line;
}

}  // namespace

// ---- index ranges, shared with the conversion ----

TSF2Range SF2IndexRange(size_t First, size_t Last, size_t Count) {
  // Last is exclusive, so it may equal Count, and First == Last is a valid empty run. With Count
  // 10, (4, 10) passes but (7, 4) and (4, 11) do not. A refused range is also 0 to 0, so a loop
  // over it does nothing even if the caller ignores Valid.
  if (First > Last || Last > Count) return {0, 0, false};
  return {First, Last, true};
}

TSF2Range SF2BagGenerators(const std::vector<TSF2Bag>& Bags, size_t Bag, size_t GenCount) {
  // The last bag has no successor to end its run; it serves only as the end of the one before.
  // Written as Bag + 1, the test also holds for an empty list, where size() - 1 would wrap.
  if (Bag + 1 >= Bags.size()) return {0, 0, false};
  return SF2IndexRange(Bags[Bag].wGenNdx, Bags[Bag + 1].wGenNdx, GenCount);
}

std::string SF2GeneratorName(uint16_t Number) {
  return Number < kGeneratorNames.size() ? kGeneratorNames[Number] : "";
}

// ---- reader ----

TSF2Reader::TSF2Reader(TRiffParseContext& context) : TRiffReader(&context) {
  form_ = {{"LIST:INFO", [] {}},  // the bank is named after its file
           {"LIST:sdta",
            [this] {
              // Unlike the record list below, this list has no partial result worth keeping, so
              // any failed walk ends the reading.
              if (!Walk(sdta_)) Fail("its sample data cannot be read: " + badReason_);
              // Means that the list was walked, not that a "smpl" was found in it; without one the
              // offset and size stay 0.
              sdtaRead_ = true;
            }},
           {"LIST:pdta",
            [this] {
              // The records read before the damage are kept. Whether the sample headers were among
              // them is checked after the outer walk.
              if (!Walk(pdta_)) Struc->Skipped.push_back("the bank's last records: " + badReason_);
            }}};
  // "smpl" is met through OnUnmatchedChunk, so its data is never read.
  sdta_ = {};
  pdta_ = {{"phdr", [this] { ReadPhdr(); }}, {"pbag", [this] { ReadPbag(); }}, {"pmod", [this] { ReadPmod(); }},
           {"pgen", [this] { ReadPgen(); }}, {"inst", [this] { ReadInst(); }}, {"ibag", [this] { ReadIbag(); }},
           {"imod", [this] { ReadImod(); }}, {"igen", [this] { ReadIgen(); }}, {"shdr", [this] {
             ReadShdr();
             shdrRead_ = true;
           }}};
  // Must come before the walk, as the handlers and OnBadChunk write into Struc.
  Struc = std::make_unique<TSF2Struc>();
  if (!Walk(form_) && !failed_) Struc->Skipped.push_back("the end of the file: " + badReason_);
  // A damaged bank without its samples or their headers has nothing to play.
  if (!failed_ && (!Struc->Skipped.empty() || Context->CutShort > 0)) {
    // Reached only for a bank with damage or a cut end. An intact file that has no sample list or
    // no headers is still returned as a bank.
    if (!sdtaRead_) Fail("its sample data cannot be read");
    else if (!shdrRead_) Fail("its sample headers cannot be read");
  }
  if (!failed_ && Context->CutShort > 0)
    Struc->Skipped.push_back("the end of the file: the file is cut short; what it holds was read");
  if (failed_) Struc.reset();
}

void TSF2Reader::Fail(std::string why) {
  // The first reason is the one reported; later failures may just follow from it.
  if (failed_) return;
  failed_ = true;
  Why = std::move(why);
  Context->NextPos = INT64_MAX;  // ends the walk of every level
}

bool TSF2Reader::Walk(const std::vector<TRiffChunkHandler>& table) {
  if (failed_) return false;
  // Copied because the walk puts the list's children into Context->Chunk, and the list's own end
  // is needed afterwards.
  const TMmckInfo list = Context->Chunk;
  if (ParseChunks(table)) return true;
  // Leaves early so that SkipTo does not move the position that Fail set to end the walk.
  if (failed_) return false;
  if (badReason_.empty()) badReason_ = "a chunk in it cannot be read, or its lists nest too deeply";
  // Continues behind the broken list, so that the enclosing walk can still read what follows it.
  SkipTo(list.PaddedEnd());
  return false;
}

int64_t TSF2Reader::OnBadChunk(int64_t pos, int64_t end, TRiffChunkTable table) {
  const std::string id = ChunkIdAt(pos);
  // A chunk header takes 8 bytes, an id and a size. At position 994 of a list ending at 1000 there
  // is no room for one, so the message speaks of loose bytes instead of naming a chunk.
  badReason_ = id.empty() || pos + 8 > end
                   ? "the bytes from byte " + std::to_string(pos) + " to its end hold no whole chunk"
                   : "its chunk \"" + id + "\" at byte " + std::to_string(pos) + " runs past the end of its list";
  if (failed_) return -1;
  const TMmckInfo& list = Context->Parent;
  const bool pdta = list.ckid == FOURCC_LIST && list.fccType == StrToFourCC("pdta");
  // Only the record list and the form itself are searched for a later chunk. Damage inside "sdta"
  // is given up here and becomes fatal in that list's handler.
  if (!pdta && list.ckid != FOURCC_RIFF) return -1;
  if (id == "shdr" || id == "LIST:sdta") {
    Fail(std::string(id == "shdr" ? "its sample headers" : "its sample data") + " cannot be read: " + badReason_);
    return -1;
  }
  // The next record chunk (or list of the form) is looked for, so one damaged
  // chunk costs only its own records.
  const int64_t next = FindChunkOf(table, pos, end);
  // Noted here only when reading resumes; otherwise the caller of Walk reports badReason_. A lost
  // "pgen" leaves pgen empty, so a bag run such as 0 to 5 is later refused by SF2IndexRange
  // against a count of 0.
  if (next >= 0)
    Struc->Skipped.push_back("the chunk \"" + id + "\" at byte " + std::to_string(pos) +
                             ": its size runs past the end of its list");
  return next;
}

void TSF2Reader::OnUnmatchedChunk() {
  const TRiffParseContext& c = *Context;
  // The table for "sdta" is empty, so its children all arrive here. Checking the parent keeps a
  // "smpl" chunk found elsewhere from being taken for the bank's samples.
  if (c.Chunk.ckid == kFourCCSmpl && c.HasParent && c.Parent.ckid == FOURCC_LIST && c.Parent.fccType == kFourCCSdta)
    ReadSmpl();
}

void TSF2Reader::ReadSmpl() {
  Struc->SampleDataOffset = static_cast<uint32_t>(Context->Chunk.dwDataOffset);
  Struc->SampleDataSize = Context->Chunk.cksize;
}

void TSF2Reader::ReadPhdr() {
  // The reads must follow the file order and add up to the record size: 20 for the name, three
  // 16-bit and three 32-bit fields make 38.
  ReadRecords(ChunkData(), 38, Struc->phdr, [](TByteReader& r) {
    TSF2PresetHeader h;
    h.Name = ReadName(r);
    h.wPreset = r.U16();
    h.wBank = r.U16();
    h.wPresetBagNdx = r.U16();
    h.dwLibrary = r.U32();
    h.dwGenre = r.U32();
    h.dwMorphology = r.U32();
    return h;
  });
}

// Preset and instrument lists share their layouts, so "ibag", "imod" and "igen" below use the same
// parsers and sizes.
void TSF2Reader::ReadPbag() { ReadRecords(ChunkData(), 4, Struc->pbag, ParseBag); }
void TSF2Reader::ReadPmod() { ReadRecords(ChunkData(), 10, Struc->pmod, ParseMod); }
void TSF2Reader::ReadPgen() { ReadRecords(ChunkData(), 4, Struc->pgen, ParseGen); }

void TSF2Reader::ReadInst() {
  ReadRecords(ChunkData(), 22, Struc->inst, [](TByteReader& r) {
    TSF2InstHeader h;
    h.Name = ReadName(r);
    h.wInstBagNdx = r.U16();
    return h;
  });
}

void TSF2Reader::ReadIbag() { ReadRecords(ChunkData(), 4, Struc->ibag, ParseBag); }
void TSF2Reader::ReadImod() { ReadRecords(ChunkData(), 10, Struc->imod, ParseMod); }
void TSF2Reader::ReadIgen() { ReadRecords(ChunkData(), 4, Struc->igen, ParseGen); }

void TSF2Reader::ReadShdr() {
  // 20 for the name, five 32-bit fields, two single bytes and two 16-bit fields make 46.
  ReadRecords(ChunkData(), 46, Struc->shdr, [](TByteReader& r) {
    TSF2SampleHeader h;
    h.Name = ReadName(r);
    h.dwStart = r.U32();
    h.dwEnd = r.U32();
    h.dwStartloop = r.U32();
    h.dwEndloop = r.U32();
    h.dwSampleRate = r.U32();
    h.byOriginalPitch = r.U8();
    h.chPitchCorrection = r.I8();
    h.wSampleLink = r.U16();
    h.sfSampleType = r.U16();
    return h;
  });
  // Cut short by the end of the file: the terminator is what is missing.
  if ((Context->Chunk.dwFlags & kRiffChunkCut) && ChunkData().size() % 46 != 0) {
    // With 100 bytes left of the chunk, two whole headers are read and 8 bytes remain. The added
    // record keeps the last real sample from standing in the terminator's place.
    TSF2SampleHeader end;
    end.Name = "EOS";
    Struc->shdr.push_back(end);
  }
}

std::unique_ptr<TSF2Struc> ReadSF2File(const fs::path& FileName, std::string* Why) {
  std::string why = kNotSF2;
  std::error_code kindError;
  // Only chooses the reason to report; the reader below tries the file in any case. The error_code
  // overload keeps a missing path from throwing.
  if (!fs::is_regular_file(FileName, kindError)) why = "it cannot be opened";
  TDMRiffReader<TSF2Struc> reader(
      FileName, "sfbk", [&why](TRiffParseContext& context) { return ReadOnContext(context, why); }, true);
  if (!reader.Result) {
    if (Why) *Why = why;
    return nullptr;
  }
  TSF2Struc& s = *reader.Result;
  std::error_code ec;
  const fs::path full = fs::absolute(FileName, ec);
  // If no absolute path can be formed, the path is kept as the caller gave it.
  s.Path = (ec ? FileName : full).string();
  const std::string base = FileName.filename().string();
  // "Piano.v2.sf2" becomes "Piano"; a name without a dot is kept whole.
  s.Name = base.substr(0, base.find('.'));
  DumpSF2(s, true, true, true);
  return std::move(reader.Result);
}

std::unique_ptr<TSF2Struc> ReadSF2Image(std::span<const uint8_t> Bytes, std::string* Why) {
  std::string why = kNotSF2;
  TRiffParseContext context;
  context.CutAtEnd = true;
  TRiffReader opener;
  std::unique_ptr<TSF2Struc> result;
  // If either test fails, why still holds the default reason. The bank keeps its own copies of the
  // records, but of the samples only the offset and size.
  if (opener.OpenMemory(context, Bytes.data(), Bytes.size()) && IsSF2FormChunk(context))
    result = ReadOnContext(context, why);
  opener.Close();
  if (!result && Why) *Why = why;
  if (result) DumpSF2(*result, true, true, true);
  return result;
}

// ---- dump ----

namespace {

class TDumpWriter {
 public:
  explicit TDumpWriter(TSF2Struc& s) : s_(s) {}
  void Line(std::string text) {
    // Traced first, because the next statement moves the text away.
    DebugTrace(text);
    s_.DumpLines.push_back(std::move(text));
  }

  // The zones of header i: a bag line, then its generators and modulators.
  template <class THeader, class TBagOf>
  void Zones(const char* bagText, const std::vector<THeader>& headers, size_t i, const TBagOf& bagOf,
             const std::vector<TSF2Bag>& bags, const std::vector<TSF2Generator>& gens,
             const std::vector<TSF2Modulator>& mods) {
    // The last header is the terminator: it has no zones and only supplies the end of the previous
    // header's run.
    if (i + 1 >= headers.size()) return;
    // Headers with bag indexes 4 and 7 own bags 4, 5 and 6, which are numbered 1 to 3 OF 3.
    const TSF2Range z = SF2IndexRange(bagOf(headers[i]), bagOf(headers[i + 1]), bags.size());
    const size_t count = z.Last - z.First;
    for (size_t b = z.First; b < z.Last; ++b) {
      Line(Printf("%s %zu OF %zu", bagText, b - z.First + 1, count));
      const TSF2Range g = SF2BagGenerators(bags, b, gens.size());
      for (size_t k = g.First; k < g.Last; ++k) Line(GeneratorLine(gens[k]));
      // The run may reach the very last bag, which has no next bag to end its modulators.
      // SF2BagGenerators makes the same test for the generators.
      if (b + 1 >= bags.size()) continue;
      const TSF2Range m = SF2IndexRange(bags[b].wModNdx, bags[b + 1].wModNdx, mods.size());
      for (size_t k = m.First; k < m.Last; ++k) Line(ModulatorLine(mods[k]));
    }
  }

 private:
  TSF2Struc& s_;
};

}  // namespace

void DumpSF2(TSF2Struc& Struc, bool Presets, bool Instruments, bool Samples) {
  // Returns before the clear, so lines from an earlier dump stay when no trace is wanted.
  if (!TraceWanted()) return;
  Struc.DumpLines.clear();
  TDumpWriter d(Struc);
  if (Presets) {
    // Stops before the terminator; i + 1 < size() also copes with an empty list, where size() - 1
    // would wrap around.
    for (size_t i = 0; i + 1 < Struc.phdr.size(); ++i) {
      const TSF2PresetHeader& h = Struc.phdr[i];
      d.Line(Printf(" %s wPreset %u wBank %u wPresetBagNdx %u dwLibrary %" PRIu32 " dwGenre %" PRIu32
                    " dwMorphology %" PRIu32,
                    h.Name.c_str(), h.wPreset, h.wBank, h.wPresetBagNdx, h.dwLibrary, h.dwGenre, h.dwMorphology));
      d.Zones("PRESET BAG", Struc.phdr, i, [](const TSF2PresetHeader& p) { return p.wPresetBagNdx; }, Struc.pbag,
              Struc.pgen, Struc.pmod);
    }
  }
  if (Instruments) {
    for (size_t i = 0; i + 1 < Struc.inst.size(); ++i) {
      const TSF2InstHeader& h = Struc.inst[i];
      // The printed index is the one that an "Instrument" generator in a preset zone refers to.
      d.Line(Printf(" Instrument %zu %s wInstBagNdx %u ", i, h.Name.c_str(), h.wInstBagNdx));
      d.Zones("INSTRUMENT BAG", Struc.inst, i, [](const TSF2InstHeader& p) { return p.wInstBagNdx; }, Struc.ibag,
              Struc.igen, Struc.imod);
    }
  }
  if (Samples) {
    // Runs over the whole list, so the terminator record is printed too, unlike for presets and
    // instruments.
    for (size_t i = 0; i < Struc.shdr.size(); ++i) {
      const TSF2SampleHeader& h = Struc.shdr[i];
      d.Line(Printf("SampleID:%zu Name %s dwStart %" PRIu32 " dwEnd %" PRIu32 " dwStartloop %" PRIu32
                    " dwEndloop %" PRIu32 " dwSampleRate %" PRIu32
                    " byOriginalPitch %u chPitchCorrection %d wSampleLink %u sfSampleType %x ",
                    i, h.Name.c_str(), h.dwStart, h.dwEnd, h.dwStartloop, h.dwEndloop, h.dwSampleRate,
                    h.byOriginalPitch, h.chPitchCorrection, h.wSampleLink, h.sfSampleType));
    }
  }
}

}  // namespace quor
