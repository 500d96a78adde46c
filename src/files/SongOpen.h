// The controller's step after a song file was read: the reader's results
// move into the new song, the stored instruments are resolved against the
// installed collections, embedded audio files are moved next to the song
// and the waves relinked to them, the notes are loaded, and the mixer and
// the input maps are handed on.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/EngineChunks.h"

namespace quor {

class IPartSoundResolver;
class Museq_A;
class TInitialBand;
class TPackerProgress;
class TPartData;
class TQuorReader;
class TWaveCollection;
class TWordPadForm;
struct TEmbeddedAudio;
struct barheadtyp;

// What the open step hands to the mixer window and the player.
class TSongMixerLoader {
 public:
  virtual ~TSongMixerLoader() = default;
  virtual void InstallInputMaps(TInputMapPages pages) = 0;
  // The mixer map file becomes the mixer's (it deletes it when done); an
  // empty name when the song had no mixer map.
  virtual void LoadMixer(const std::filesystem::path& mapFile, std::unique_ptr<TMixGrpTrackPositions> positions,
                         std::unique_ptr<TMixerTmpSettings> settings) = 0;
};

struct TSongOpenServices {
  IPartSoundResolver* Resolver = nullptr;  // none: programs stay as stored
  TWordPadForm* Notes = nullptr;
  TSongMixerLoader* Mixer = nullptr;
  TPackerProgress* Packer = nullptr;
};

// Resolves the initial instruments of band (when given) and the program
// changes of the bars first..last (to the chain's end when last is none)
// from what the reader stored for them.
void ResolveInstruments(const TQuorReader& reader, TInitialBand* band, barheadtyp* first, barheadtyp* last,
                        const TPartData& parts, IPartSoundResolver& resolver);

// Moves the embedded audio files into folder: a file of that name that is
// identical is used as it is. Beside a different one a WAV file takes a free
// name without a question; any other file (an MP3 is decoded to WAV first)
// replaces it only when the user agrees (Yes, No, No to all, Yes to all),
// else the file there is used. Waves whose file is missing and whose name matches
// an embedded file are relinked to it and take their format, data offset
// and data length from the file's header. Failures are added to warnings.
void PlaceEmbeddedAudio(std::vector<TEmbeddedAudio>& files, const std::filesystem::path& folder,
                        TWaveCollection* waves, TPackerProgress* packer, std::vector<std::string>& warnings);

// What TakeSongWidePieces moved into the song.
struct TTakenPieces {
  bool Parts = false;
  bool Lines = false;
};
// Moves the song-wide pieces the reader holds (waves, regions, parts, line
// data, attributes, fonts, drums, systems, play area, initial tempo) into
// the song, completes its collections and points the regions at the
// waves. Inside an edit.
TTakenPieces TakeSongWidePieces(TQuorReader& reader, Museq_A& song);

// The whole step for a song read from songFileName into the new song (whose
// collections it replaces). Answers what the user should be told.
std::vector<std::string> MoveReaderIntoSong(TQuorReader& reader, Museq_A& song,
                                            const std::filesystem::path& songFileName,
                                            const TSongOpenServices& services);

}  // namespace quor
