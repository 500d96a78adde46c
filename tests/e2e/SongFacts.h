// What the end-to-end cases check in files, read in the test's own
// process: a MIDI file imported as the program imports it, or a song file
// opened through the song reader, reduced to its parts, bars and notes,
// and the layout of its first page.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "files/SongRenderHook.h"
#include "song/BarMath.h"
#include "song/BarStructure.h"
#include "song/PartDataUnit.h"

namespace quor::test {

struct TNoteFact {
  int32_t Part = 0;  // index in the song's parts
  int32_t Bar = 0;   // 0-based
  int32_t Tick = 0;  // sounding start within the bar
  int32_t Pitch = 0;
  int64_t Length = 0;
  int32_t Velocity = 0;
  auto Key() const { return std::tie(Part, Bar, Tick, Pitch, Length, Velocity); }
  bool operator==(const TNoteFact& o) const { return Key() == o.Key(); }
  bool operator<(const TNoteFact& o) const { return Key() < o.Key(); }
};
inline std::ostream& operator<<(std::ostream& s, const TNoteFact& n) {
  return s << "{part " << n.Part << " bar " << n.Bar << " tick " << n.Tick << " pitch " << n.Pitch << " length "
           << n.Length << " velocity " << n.Velocity << "}";
}

struct TSongFacts {
  static TSongFacts Failed(std::string error) {
    TSongFacts f;
    f.Error = std::move(error);
    return f;
  }
  std::string Error;  // empty when the file was read
  int32_t Parts = 0;
  int32_t Bars = 0;
  std::vector<TNoteFact> Notes;  // in order
  int32_t Page1Systems = 0;      // in score view
};

// The environment a private installation changes, put back when the scope
// ends (the program started after it must find the case's installation).
class TEnvironmentKeeper {
 public:
  TEnvironmentKeeper() {
    for (const char* name : kNames)
      if (const char* v = std::getenv(name)) saved_.emplace_back(name, std::string(v));
      else saved_.emplace_back(name, std::nullopt);
  }
  ~TEnvironmentKeeper() {
    for (const auto& [name, value] : saved_)
      if (value) setenv(name.c_str(), value->c_str(), 1);
      else unsetenv(name.c_str());
  }
  TEnvironmentKeeper(const TEnvironmentKeeper&) = delete;
  TEnvironmentKeeper& operator=(const TEnvironmentKeeper&) = delete;

 private:
  static constexpr const char* kNames[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "QUOR_PROGRAM_DIR", "VST_PATH"};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

inline TSongFacts FactsOf(Museq_D& song) {
  TSongFacts f;
  f.Parts = song.Parts ? song.Parts->Count() : 0;
  for (barheadtyp* b = song.Head; b; b = b->Next) ++f.Bars;
  for (int32_t i = 0; i < f.Parts; ++i) {
    const int32_t key = song.Parts->PartAt(i)->Key;
    int32_t bar = 0;
    for (barheadtyp* b = song.Head; b; b = b->Next, ++bar)
      for (TNoteRec* n = PartFirstNote(b, key); n; n = n->Next)
        if (!n->TiePrev)
          f.Notes.push_back({i, bar, NoteSoundStartTicks(b, *n), n->Pitch, song.ToneDuration(b, n), n->Velocity});
  }
  // Page 1 laid out as it is painted.
  EnsureGuiApplication();
  UseProgramFonts();
  if (!FontRefs) NotationGraphicsInit();
  song.SetViewMode(true, song.Systems ? song.Systems->Current : 0, false);
  RenderPages(song, 0, -1, 96, [](const QImage&) {}, 1);
  f.Page1Systems = song.PageDescr.Count();
  return f;
}

// The MIDI file imported in this process (the build's program folder).
inline TSongFacts ImportedFacts(const std::filesystem::path& midi) {
  const TEnvironmentKeeper env;
  const TMidiImportScope scope;
  const std::unique_ptr<TMidiFileContainer> container = ReadMidiFile(midi);
  if (!container) return TSongFacts::Failed("not a MIDI file");
  TMidiImportReport report;
  std::unique_ptr<TSyxList> sysex;
  TNoProgramActivation player;
  const std::unique_ptr<Museq_D> song = Museq_D::CreateFromMidiFile(*container, nullptr, {}, sysex, &player, report);
  if (!song) return TSongFacts::Failed("the import made no song");
  return FactsOf(*song);
}

// The song file opened through the song reader.
inline TSongFacts SavedFacts(const std::filesystem::path& file) {
  const TEnvironmentKeeper env;
  const TMidiImportScope scope;
  auto song = std::make_unique<Museq_D>();
  std::string error;
  bool imported = false;
  if (!OpenForRendering(file, *song, error, imported)) return TSongFacts::Failed(error);
  if (imported) return TSongFacts::Failed("read as an older song");
  return FactsOf(*song);
}

}  // namespace quor::test
