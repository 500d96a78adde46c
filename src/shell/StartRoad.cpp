/*
 * Opens a file as a song and puts the program's prompts on Qt dialogs. OpenSongForWindow sends a
 * MIDI name to the MIDI import, tries other files with the song reader and falls back to the old
 * format; each road fills the same song pointer, and a null one at the end is reported as an
 * error. A song that was made is then put at its start position. TNoMixer and TNoActivation stand
 * in for services that the import calls ask for but this road does not have.
 */
#include "shell/StartRoad.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>

#include <cstdio>

#include "base/LangTable.h"
#include "base/Startup.h"
#include "engine/CrossOverGate.h"
#include "notation/NoteStepEntryStruc.h"
#include "files/FileServices.h"
#include "files/MidiFiles.h"
#include "files/OldSongFormat.h"
#include "files/SaveAndLoad.h"
#include "files/Sequence_D.h"
#include "files/SongOpen.h"
#include "files/WordPadUnit.h"
#include "layout/NotationGraphics.h"
#include "notation/NotationDesk.h"
#include "notation/NotationModule.h"
#include "shell/AsioConfig.h"
#include "platform/EQuor.h"
#include "platform/Prompts.h"
#include "song/SongModel.h"
#include "song/SysexList.h"
#include "song/SystemsManager.h"
#include "widgets/Resources.h"

namespace quor {

namespace {

// The void* arguments are not used: each dialog takes the active window as its parent, or none
// when no window is active.
class TQtPrompts final : public TPrompts {
 public:
  void Message(const std::string& text, const std::string& caption) override {
    QMessageBox::information(QApplication::activeWindow(), Caption(caption), QString::fromStdString(text));
  }
  bool YesNo(void*, const std::string& text, const std::string& caption, uint32_t flags) override {
    // The flag moves only the preset button to No; the meaning of the answer stays the same.
    const auto defaultButton = (flags & kPromptDefaultButton2) ? QMessageBox::No : QMessageBox::Yes;
    return QMessageBox::question(QApplication::activeWindow(), Caption(caption), QString::fromStdString(text),
                                 QMessageBox::Yes | QMessageBox::No, defaultButton) == QMessageBox::Yes;
  }
  TPromptAnswer YesNoCancel(void*, const std::string& text, const std::string& caption) override {
    const auto a = QMessageBox::question(QApplication::activeWindow(), Caption(caption), QString::fromStdString(text),
                                         QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes);
    return a == QMessageBox::Yes ? TPromptAnswer::Yes : a == QMessageBox::No ? TPromptAnswer::No : TPromptAnswer::Cancel;
  }
  TPromptAllAnswer YesNoToAll(void*, const std::string& text, const std::string& caption) override {
    const auto a = QMessageBox::question(
        QApplication::activeWindow(), Caption(caption), QString::fromStdString(text),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::NoToAll | QMessageBox::YesToAll, QMessageBox::Yes);
    switch (a) {
      case QMessageBox::Yes: return TPromptAllAnswer::Yes;
      case QMessageBox::YesToAll: return TPromptAllAnswer::YesToAll;
      case QMessageBox::NoToAll: return TPromptAllAnswer::NoToAll;
      // Takes in No and any other result, so only a clear choice answers for all the rest.
      default: return TPromptAllAnswer::No;
    }
  }
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), QString::fromStdString(caption),
                                               QString::fromStdString(prompt), QLineEdit::Normal,
                                               QString::fromStdString(value), &ok);
    // Cancel leaves value alone; OK with an emptied field stores an empty text and still returns
    // true.
    if (ok) value = text.toStdString();
    return ok;
  }
  bool OpenFileDialog(const TFileDialogOptions& options, std::string& fileName) override {
    const QString name = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString::fromStdString(options.Title),
                                                      QString::fromStdString(options.InitialFolder),
                                                      QString::fromStdString(options.Filter));
    // Qt returns an empty name for a cancelled dialog, and fileName then keeps what it had.
    if (name.isEmpty()) return false;
    fileName = name.toStdString();
    return true;
  }
  bool SaveFileDialog(const TFileDialogOptions& options, std::string& fileName) override {
    const QString name = QFileDialog::getSaveFileName(
        QApplication::activeWindow(), QString::fromStdString(options.Title),
        QString::fromStdString(options.InitialFolder), QString::fromStdString(options.Filter), nullptr,
        options.ConfirmOverwrite ? QFileDialog::Options() : QFileDialog::DontConfirmOverwrite);
    if (name.isEmpty()) return false;
    fileName = name.toStdString();
    return true;
  }
  bool SelectFolderDialog(const std::string& caption, std::string& folder) override {
    const QString chosen = QFileDialog::getExistingDirectory(QApplication::activeWindow(), QString::fromStdString(caption),
                                                             QString::fromStdString(folder));
    if (chosen.isEmpty()) return false;
    folder = chosen.toStdString();
    return true;
  }

 private:
  static QString Caption(const std::string& caption) {
    return QString::fromStdString(caption.empty() ? "Quorvelle" : caption);
  }
};

// The mixer map of an opened song is not used without a mixer.
class TNoMixer final : public TSongMixerLoader {
 public:
  void InstallInputMaps(TInputMapPages) override {}
  // Deletes the map file instead of reading it; the error code form keeps a failed delete from
  // throwing. The two objects come in by value, so they are freed when the call ends.
  void LoadMixer(const std::filesystem::path& mapFile, std::unique_ptr<TMixGrpTrackPositions>,
                 std::unique_ptr<TMixerTmpSettings>) override {
    std::error_code ec;
    if (!mapFile.empty()) std::filesystem::remove(mapFile, ec);
  }
};

// No player: no program is activated on import.
class TNoActivation final : public IProgramActivation {
 public:
  bool ActivateProgram(int32_t, int32_t&) override { return false; }
};

bool IsMidiName(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  // The cast is needed because tolower is undefined for a negative char, such as a byte of a
  // non-ASCII name where char is signed. Song.MID passes as .mid.
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".mid" || ext == ".midi";
}

}  // namespace

std::unique_ptr<TPrompts> MakeQtPrompts() { return std::make_unique<TQtPrompts>(); }

std::unique_ptr<Museq_D> OpenSongForWindow(const std::filesystem::path& file, std::string& error) {
  std::error_code ec;
  // With ec a missing path gives false instead of throwing; a folder is refused here too.
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = "not a file";
    return nullptr;
  }
  try {
    std::unique_ptr<Museq_D> song;
    std::unique_ptr<TQuorReader> reader;
    // Only the name picks this road. A .mid file for which ReadMidiFile returns nothing is not
    // tried as a song file: song stays null and the error below is reported.
    if (IsMidiName(file)) {
      if (const std::unique_ptr<TMidiFileContainer> container = ReadMidiFile(file)) {
        TMidiImportReport report;
        std::unique_ptr<TSyxList> sysex;
        TNoActivation activation;
        song = Museq_D::CreateFromMidiFile(*container, nullptr, {}, sysex, &activation, report);
      }
    } else if (OpenSongReader(file, reader) && reader) {
      song = std::make_unique<Museq_D>();
      TWordPadForm notes;
      TNoMixer mixer;
      const TSongOpenServices services{nullptr, &notes, &mixer, nullptr};
      (void)MoveReaderIntoSong(*reader, *song, file, services);
    } else {
      song = std::make_unique<Museq_D>();
      song->InitContainers();
      std::unique_ptr<TSyxList> sysex;
      int32_t version = -1;
      std::filesystem::path notesFile;
      // A failed import may leave the song half filled, so it is dropped; the notes file, if one
      // was named, is removed either way.
      if (!ImportOldSongFile(*song, file, sysex, version, notesFile)) song.reset();
      if (!notesFile.empty()) std::filesystem::remove(notesFile, ec);
    }
    if (!song) {
      error = "not a song file, an older song or a MIDI file";
      return nullptr;
    }
    TBarPos start;
    // The current position is set only when the start was found; otherwise the song is returned as
    // it is.
    if (song->SetPosition(start, 0, 0, nullptr)) song->SetCurrentPosition(start);
    return song;
  } catch (const EQuor& e) {
    error = e.what();
  } catch (const std::exception& e) {
    error = e.what();
  }
  // Reached only after an exception: the unfinished song was freed as the stack unwound, and error
  // holds the exception's text.
  return nullptr;
}

}  // namespace quor
