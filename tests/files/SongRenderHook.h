// Renders every song file of a folder for outside checks: each opened as
// the song opener does it (song files through the reader, older-format
// songs through their import) into a laid-out song, and all its pages in
// score view written into a folder named after the file: one PNG per page
// at 300 dpi and one PDF. A MIDI file (.mid, .midi) is imported with the
// built "MidifiDefs.dat" and no player, kept as <name>.qvr, and that song
// file rendered. Files that are refused are listed with their error in
// refused.txt, with the warnings of each import; the run goes on.
#pragma once
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/Folders.h"
#include "base/LangTable.h"
#include "files/FileServices.h"
#include "files/MidiFiles.h"
#include "files/OldSongFormat.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "files/SongOpen.h"
#include "files/SongOpenImage.h"
#include "files/WordPadUnit.h"
#include "layout/NotationGraphics.h"
#include "layout/PageExport.h"
#include "platform/EQuor.h"
#include "song/SongFonts.h"
#include "song/SongModel.h"
#include "song/SysexList.h"
#include "song/SystemsManager.h"
#include "support/GuiApplication.h"
#include "support/PrivateInstallation.h"
#include "support/TestFonts.h"

namespace quor::test {

// The song class the program opens songs into.
using TRenderedSong = Museq_D;

struct TRenderRun {
  std::vector<std::string> Rendered;                         // file names
  std::vector<std::pair<std::string, std::string>> Refused;   // file name, error
  std::vector<std::pair<std::string, std::string>> Warnings;  // file name, an import's warning
};

inline bool IsMidiFileName(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".mid" || ext == ".midi";
}

// No player: no program is activated.
class TNoProgramActivation : public IProgramActivation {
 public:
  bool ActivateProgram(int32_t, int32_t&) override { return false; }
};

// The program folder, language texts and song model an import reads, in a
// private installation of the build's program folder, for one run.
class TMidiImportScope {
 public:
  TMidiImportScope() {
    InitFolders();
    LoadLanguageFile();
    StartSongModel();
  }
  ~TMidiImportScope() {
    StopSongModel();
    unsetenv("QUOR_PROGRAM_DIR");
    InitFolders();
  }
  TMidiImportScope(const TMidiImportScope&) = delete;
  TMidiImportScope& operator=(const TMidiImportScope&) = delete;

 private:
  TPrivateInstallation install_;
};

// Imports a MIDI file and saves the song as saved; false with error when
// the reader or the import refuses it. warnings: the import's and the save's.
inline bool ImportMidiForRendering(const std::filesystem::path& file, const std::filesystem::path& saved,
                                   std::vector<std::string>& warnings, std::string& error) {
  try {
    const std::unique_ptr<TMidiFileContainer> container = ReadMidiFile(file);
    if (!container) {
      error = "not a MIDI file of format 0 or 1";
      return false;
    }
    TMidiImportReport report;
    std::unique_ptr<TSyxList> sysex;
    TNoProgramActivation player;
    const std::unique_ptr<Museq_D> song = Museq_D::CreateFromMidiFile(*container, nullptr, {}, sysex, &player, report);
    if (!song) {
      error = "the import made no song";
      return false;
    }
    warnings = report.Warnings;
    const TSaveResult result = SaveSong(saved, SongPieces(*song), kPackNone, {});
    warnings.insert(warnings.end(), result.Warnings.begin(), result.Warnings.end());
    return true;
  } catch (const EQuor& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = std::string("failed: ") + e.what();
  }
  return false;
}

// Opens one file into song; false with error when it is refused.
// imported tells an older-format song from a song file.
inline bool OpenForRendering(const std::filesystem::path& file, Museq_A& song, std::string& error, bool& imported) {
  imported = false;
  try {
    std::unique_ptr<TQuorReader> reader;
    if (OpenSongReader(file, reader) && reader) {
      TWordPadForm notes;
      TDiscardingMixerLoader mixer;
      const TSongOpenServices services{nullptr, &notes, &mixer, nullptr};
      (void)MoveReaderIntoSong(*reader, song, file, services);
      return true;
    }
    song.InitContainers();
    std::unique_ptr<TSyxList> sysex;
    int32_t version = -1;
    std::filesystem::path notesFile;
    if (ImportOldSongFile(song, file, sysex, version, notesFile)) {
      std::error_code ec;
      if (!notesFile.empty()) std::filesystem::remove(notesFile, ec);
      imported = true;
      return true;
    }
    error = "not a song file";
  } catch (const EQuor& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = std::string("failed: ") + e.what();
  }
  return false;
}

inline TRenderRun RenderSongFolder(const std::filesystem::path& songs, const std::filesystem::path& out) {
  EnsureGuiApplication();
  UseProgramFonts();
  if (!FontRefs) NotationGraphicsInit();
  TRenderRun run;
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(songs))
    if (e.is_regular_file()) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  std::filesystem::create_directories(out);
  std::ofstream refused(out / "refused.txt");
  // For every folder: the errors of older songs and song files are
  // language texts too.
  const TMidiImportScope scope;
  for (const auto& file : files) {
    const std::string name = file.filename().string();
    auto song = std::make_unique<TRenderedSong>();
    std::string error;
    bool imported = false;
    std::filesystem::path opened = file;
    if (IsMidiFileName(file)) {
      std::vector<std::string> warnings;
      opened = out / (file.stem().string() + ".qvr");
      if (!ImportMidiForRendering(file, opened, warnings, error)) {
        run.Refused.push_back({name, error});
        refused << name << ": " << error << "\n";
        continue;
      }
      for (const std::string& w : warnings) {
        run.Warnings.push_back({name, w});
        refused << name << ": warning: " << w << "\n";
      }
    }
    if (OpenForRendering(opened, *song, error, imported)) {
      try {
        const std::filesystem::path folder = out / file.stem();
        std::filesystem::create_directories(folder);
        // An imported older song is kept as the song file it became.
        if (imported) (void)SaveSong(out / (file.stem().string() + ".qvr"), SongPieces(*song), kPackNone, {});
        song->SetViewMode(true, song->Systems ? song->Systems->Current : 0, false);
        // Each page is written as soon as it is painted: long songs have
        // thousands of pages.
        int32_t n = 0;
        RenderPages(*song, 0, -1, 300, [&](const QImage& page) {
          ++n;
          if (!page.save(QString::fromStdString((folder / ("page-" + std::to_string(n) + ".png")).string())))
            error = "cannot write page " + std::to_string(n);
        });
        std::string pdfError;
        if (!WritePagesToPdf(*song, 0, -1, QString::fromStdString((folder / (file.stem().string() + ".pdf")).string()),
                             pdfError))
          error = pdfError;
      } catch (const std::exception& e) {
        error = std::string("rendering failed: ") + e.what();
      }
      if (error.empty()) {
        run.Rendered.push_back(name);
        continue;
      }
    }
    run.Refused.push_back({name, error});
    refused << name << ": " << error << "\n";
  }
  return run;
}

}  // namespace quor::test
