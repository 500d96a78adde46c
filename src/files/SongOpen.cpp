/*
 * Turns what a reader parsed from a song file into the contents of a live song, in two stages.
 * MoveReaderIntoSong first swaps the owned pieces in under an edit guard, then, with the guard
 * gone, resolves instruments, places embedded audio on disk and hands notes and mixer on. Pieces
 * change owner by moved pointers, so the reader is spent afterwards. Audio failures become
 * warnings and do not stop the opening. Undo restore shares ResolveInstruments and
 * TakeSongWidePieces, so both must cope with a reader holding only some pieces.
 */
#include "files/SongOpen.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

#include "audiofiles/AudioPacker.h"
#include "audiofiles/WaveStreams.h"
#include "files/FileServices.h"
#include "files/SaveAndLoad.h"
#include "files/WordPadUnit.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"
#include "song/Museq.h"
#include "song/PartDataUnit.h"
#include "song/PassColl.h"
#include "song/RegionCollection.h"
#include "song/SongFonts.h"
#include "song/SystemsManager.h"
#include "song/WaveCollection.h"
#include "base/ScratchFiles.h"

namespace fs = std::filesystem;

namespace quor {

void ResolveInstruments(const TQuorReader& reader, TInitialBand* band, barheadtyp* first, barheadtyp* last,
                        const TPartData& parts, IPartSoundResolver& resolver) {
  // Static because refs may be bound to it: a reader without chunks still resolves its program
  // changes, against an empty list of collections.
  static const TCollectionRefs kNoRefs;
  const TCollectionRefs& refs = reader.Chunks ? reader.Chunks->CollectionRefs : kNoRefs;
  if (band && reader.Chunks) ResolveInitialBand(*band, reader.Chunks->InstrumentSources, refs, resolver);
  if (first) ResolveProgramChanges(first, last, reader.PatchRecords, parts, refs, resolver);
}

namespace {

bool SameFileContents(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  // A failed file_size answers the largest value: one failure makes the sizes differ, and two
  // leave ec set, so either way the files count as different.
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  char ba[16384], bb[16384];
  while (fa && fb) {
    fa.read(ba, sizeof ba);
    fb.read(bb, sizeof bb);
    // The last read is normally short and fails, yet its bytes still count through gcount. Files
    // of 20000 bytes compare 16384 bytes, then 3616.
    if (fa.gcount() != fb.gcount() || std::memcmp(ba, bb, static_cast<size_t>(fa.gcount())) != 0) return false;
  }
  // A file that could not be opened skips the loop without reaching its end, so it is not taken
  // for identical.
  return fa.eof() && fb.eof();
}

// Puts the file at target without a partial file ever standing there: a
// copy into the target's folder first when a rename cannot cross to it.
bool MoveFileTo(const fs::path& source, const fs::path& link) {
  const fs::path target = SaveTargetOf(link);
  if (RenameOverTarget(source, target)) return true;
  fs::path temp;
  // The descriptor is closed at once; only the reserved name matters. That file already exists,
  // which is why the copy needs overwrite_existing.
  const int fd = CreateTempBeside(target, temp);
  if (fd < 0) return false;
  ::close(fd);
  std::error_code ec;
  if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec) || !RenameOverTarget(temp, target)) {
    fs::remove(temp, ec);
    return false;
  }
  // Reached only once the complete copy stands at the target, so a failure before this leaves the
  // source in place.
  ForceDeleteFile(source);
  return true;
}

// Where the file of name goes in folder; empty when nothing is to be moved
// (an identical file is there, or the move failed). An existing different
// file is replaced when replace is set, else the file takes a free name
// beside it.
fs::path PlaceFile(const fs::path& file, const fs::path& folder, const std::string& name, bool replace,
                   bool& reused) {
  reused = false;
  fs::path target = folder / name;
  std::error_code ec;
  if (fs::exists(target, ec)) {
    if (SameFileContents(file, target)) {
      reused = true;
      return target;
    }
    if (!replace) {
      const fs::path stem = fs::path(name).stem(), ext = fs::path(name).extension();
      // A different "take.wav" in the folder leads to "take_2.wav", then "take_3.wav". An
      // identical file met under a numbered name is reused, so opening the same song again adds no
      // further copy.
      for (int i = 2;; ++i) {
        target = folder / (stem.string() + "_" + std::to_string(i) + ext.string());
        if (!fs::exists(target, ec)) break;
        if (SameFileContents(file, target)) {
          reused = true;
          return target;
        }
        if (i > 10000) return {};
      }
    }
  }
  return MoveFileTo(file, target) ? target : fs::path();
}

// Cuts at both separators because a stored path may use backslashes, which fs::path takes as
// ordinary characters here: "C:\Audio\Take1.WAV" gives "take1".
std::string StoredStem(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return AsciiLower(fs::path(cut == std::string::npos ? path : path.substr(cut + 1)).stem().string());
}

// Takes format, data offset and data length from the file's header.
bool RereadWaveHeader(TAudioWave& wave) {
  try {
    auto stream = TFileWaveStream::Create(wave.FileName, nullptr);
    const TWaveFormatEx& f = stream->Format();
    // Refused before any field is written, so the wave keeps its old format and data range.
    if (f.nChannels == 0 || f.nSamplesPerSec == 0) return false;
    wave.Format.wFormatTag = f.wFormatTag;
    wave.Format.nChannels = f.nChannels;
    wave.Format.nSamplesPerSec = f.nSamplesPerSec;
    wave.Format.nAvgBytesPerSec = f.nAvgBytesPerSec;
    wave.Format.nBlockAlign = f.nBlockAlign;
    wave.Format.wBitsPerSample = f.wBitsPerSample;
    wave.DataOffset = static_cast<int32_t>(std::min<int64_t>(stream->DataOffset(), INT32_MAX));
    // Frames times block size, computed in 64 bits and capped to the 32-bit field: 44100 frames of
    // 4 bytes give 176400.
    wave.DataLength = static_cast<int32_t>(std::min<int64_t>(stream->FrameCount() * f.nBlockAlign, INT32_MAX));
    return true;
  } catch (const EQuor& e) {
    DebugTrace(std::string("song open: ") + e.what());
    return false;
  }
}

}  // namespace

void PlaceEmbeddedAudio(std::vector<TEmbeddedAudio>& files, const fs::path& folder, TWaveCollection* waves,
                        TPackerProgress* packer, std::vector<std::string>& warnings) {
  std::map<std::string, fs::path> placed;  // stem of the stored name -> the file in folder
  int handled = 0;
  const bool decoding = std::any_of(files.begin(), files.end(), [](const TEmbeddedAudio& f) {
    return SameTextAscii(fs::path(f.Description).extension().string(), ".mp3");
  });
  if (packer && decoding) {
    packer->SetCaption("Unpack...");
    packer->Show();
  }
  // One object for the whole loop, so that an answer meant for all files can reach the later ones.
  TOverwriteQuestion question;
  for (TEmbeddedAudio& f : files) {
    std::string name = f.Description;
    const std::string kind = AsciiLower(fs::path(name).extension().string());
    if (kind == ".mp3") name = fs::path(name).replace_extension(".wav").string();
    TScratchFile decoded;
    fs::path source = f.File.Path();
    const std::string stem = AsciiLower(fs::path(f.Description).stem().string());
    // A WAV entry is written without a question: over an identical file, or
    // under a free name beside a different one, so the user's file stays.
    // Other entries ask before they replace a file; one the user keeps is
    // the file the song's wave then uses.
    const fs::path target = folder / name;
    std::error_code ec;
    const bool replace = kind != ".wav";
    // An MP3 entry is not compared here: its source is still compressed while the target is a WAV.
    // PlaceFile compares the decoded result later.
    if (replace && fs::exists(target, ec) && !(kind != ".mp3" && SameFileContents(source, target)) &&
        !question.MayReplace(target)) {
      placed[stem] = target;
      ++handled;
      if (packer && decoding) packer->SetProgress(static_cast<int>(100.0 * handled / files.size()));
      continue;
    }
    if (kind == ".mp3") {
      fs::path wav;
      // A failure to get a scratch name leaves wav empty, which the test below reports as a failed
      // decoding.
      try {
        NewScratchName(ScratchFileManager(), "wav", true, wav);
      } catch (const EQuor&) {
      }
      decoded = TScratchFile(wav);
      if (wav.empty() || !RunMp3Decoder(packer, source, wav)) {
        warnings.push_back("The embedded audio file could not be decoded: " + f.Description);
        // Without an entry in placed, no wave is relinked to this file.
        continue;
      }
      source = wav;
    }
    bool reused = false;
    const fs::path placedAt = PlaceFile(source, folder, name, replace, reused);
    if (placedAt.empty()) {
      warnings.push_back("The embedded audio file could not be written: " + target.string());
      continue;
    }
    placed[stem] = placedAt;
    ++handled;
    if (packer && decoding) packer->SetProgress(static_cast<int>(100.0 * handled / files.size()));
  }
  if (packer && decoding) packer->Hide();
  files.clear();  // what is left of the scratch files goes now

  if (!waves) return;
  for (int i = 0; i < waves->Count(); ++i) {
    TAudioWave* w = waves->WaveAt(i);
    std::error_code ec;
    if (!w || fs::exists(w->FileName, ec)) continue;
    // Only the lower-case stem is matched, so a wave stored with an .mp3 name finds its decoded
    // .wav. When two embedded files share a stem, the later one placed wins.
    auto it = placed.find(StoredStem(w->FileName));
    if (it == placed.end()) continue;
    w->FileName = it->second.string();
    // The new file name stays even when the header cannot be read; the user gets a warning.
    if (!RereadWaveHeader(*w)) warnings.push_back("The audio file cannot be played: " + w->FileName);
  }
}

namespace {

// Part slots of parts the song does not have are dropped.
void DropUnknownPartSlots(barheadtyp* bar, const TPartData& parts) {
  for (; bar; bar = bar->Next) {
    // The slot index is the part number, so slots are emptied in place and not erased, which would
    // shift the later parts.
    for (size_t p = 0; p < bar->PartSlots.size(); ++p) {
      if (parts.FindItem(static_cast<int32_t>(p))) continue;
      TPartBarSlot& slot = bar->PartSlots[p];
      if (slot.FirstNote || slot.FirstRest || slot.FirstSymbol)
        DebugTrace("song open: objects of part " + std::to_string(p) + ", which the song lacks, dropped");
      FreeNoteList(slot.FirstNote);
      FreeRestList(slot.FirstRest);
      FreeSymbolList(slot.FirstSymbol);
    }
  }
}

// A missing source leaves the target untouched, so the song keeps its own piece.
template <class T>
bool TakeIfPresent(std::unique_ptr<T>& target, std::unique_ptr<T>& source) {
  if (!source) return false;
  target = std::move(source);
  return true;
}

}  // namespace

TTakenPieces TakeSongWidePieces(TQuorReader& reader, Museq_A& song) {
  TTakenPieces taken;
  TakeIfPresent(song.Waves, reader.Waves);
  TakeIfPresent(song.Regions, reader.Regions);
  if (TSongChunkReader* c = reader.Chunks.get()) {
    taken.Parts = TakeIfPresent(song.Parts, c->Parts);
    taken.Lines = TakeIfPresent(song.Lines, c->Lines);
    TakeIfPresent(song.Attributes, c->Attributes);
    TakeIfPresent(song.Fonts, c->Fonts);
    TakeIfPresent(song.DrumInfo, c->DrumInfo);
    TakeIfPresent(song.Systems, c->Systems);
    TakeIfPresent(song.PlayArea, c->PlayArea);
    TakeIfPresent(song.InitialTempo, c->InitialTempo);
  }
  song.InitContainers();
  // Set after both moves: waves and regions can be replaced independently, and the regions must
  // not keep a pointer to a freed collection.
  if (song.Regions) song.Regions->Waves = song.Waves.get();
  return taken;
}

std::vector<std::string> MoveReaderIntoSong(TQuorReader& reader, Museq_A& song, const fs::path& songFileName,
                                            const TSongOpenServices& services) {
  std::vector<std::string> warnings;
  {
    Museq_A::TEditGuard edit(song);
    // A reader without bars leaves the song's chain standing.
    if (reader.Bars) {
      FreeBarChain(song.Head, song.BarsChanged);
      song.Head = reader.Bars.release();
      song.Tail = song.Head;
      while (song.Tail->Next) song.Tail = song.Tail->Next;
      song.BarsChanged.Mark();
    }
    // Kept out of TakeSongWidePieces because an undo step takes passages from each of its
    // snapshots, but the song-wide pieces from the oldest alone.
    TakeIfPresent(song.Passages, reader.Passages);
    TakeSongWidePieces(reader, song);
    // Needs the final part list, so it follows the move of the parts.
    DropUnknownPartSlots(song.Head, *song.Parts);
    song.RecalcTiming();
  }
  // Outside the locks: the resolver may ask the user about a missing
  // collection. No player has the new song yet.
  if (services.Resolver)
    ResolveInstruments(reader, &song.Lines->InitialBand, song.Head, nullptr, *song.Parts, *services.Resolver);
  PlaceEmbeddedAudio(reader.EmbeddedAudio, songFileName.parent_path(), song.Waves.get(), services.Packer,
                     warnings);
  // Comes after the embedded files are on disk and their waves relinked.
  if (song.Waves) song.Waves->RelocateFiles(songFileName);
  if (services.Notes) {
    if (!reader.NotesZipFile.Empty()) {
      services.Notes->LoadNotes(reader.NotesZipFile.Release());
    } else {
      services.Notes->NewDocument();
    }
  }
  if (services.Mixer) {
    services.Mixer->InstallInputMaps(std::move(reader.InputMaps));
    // Called even without a stored map, unlike in an undo step, so the mixer learns that the new
    // song has none.
    services.Mixer->LoadMixer(reader.MixerMapFile.Release(), std::move(reader.MixerPositions),
                              std::move(reader.MixerTmp));
  }
  return warnings;
}

}  // namespace quor
