// The song notes: a free-text document that travels zipped inside the song
// file (the first pair of LIST "EMBD"). This is its storage; the editing
// window belongs to the shell and works on Document().
//
// Our payload is the document as HTML (UTF-8). A payload some other program
// wrote (an older program's embedded object) cannot be shown here; it is kept
// byte for byte and saved again unchanged until the user replaces the notes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

class QTextDocument;

namespace quor {

class TStream;

// The notes marker of the "dscr" chunk.
inline constexpr const char* kNotesClassName = "Wordpad.Document.1";
// The largest notes payload that is unpacked from an archive.
inline constexpr size_t kMaxNotesBytes = 64u << 20;

// What the shell's notes window does for the storage.
class TNotesWindow {
 public:
  virtual ~TNotesWindow() = default;
  virtual bool IsOpen() const = 0;
  virtual void Open() = 0;
  virtual void Close() = 0;
};

class TWordPadForm {
 public:
  TWordPadForm();
  ~TWordPadForm();
  TWordPadForm(const TWordPadForm&) = delete;
  TWordPadForm& operator=(const TWordPadForm&) = delete;

  enum class TState { Empty, Loaded, Foreign };

  // An empty document, unmodified; the notes scratch file is deleted.
  void NewDocument();
  // Loads the notes from a file the song reader or an undo snapshot wrote:
  // a zip archive (which becomes NotesFile) or, failing that, the payload
  // itself (the file is then deleted).
  void LoadNotes(const std::filesystem::path& fileName);
  // Copies the zipped notes into the open "chnk" of a song file. Changed
  // notes (or notes without an archive) are zipped into a new archive first;
  // unchanged ones are copied from the archive they came in. False when the
  // zipping failed (nothing was copied: the song is saved without notes).
  // Throws EQuor "Fatal save error" when the archive cannot be copied.
  bool StoreInSong(TStream& stream);
  // Opens (true) or closes (false) the notes window; an empty storage gets
  // an empty document first.
  void ShowNotes(bool show);

  // The payload: read from / written to a file. Both clear the modified
  // flag. LoadFromFile answers false (leaving an empty document) when the
  // file cannot be read or exceeds kMaxNotesBytes.
  bool LoadFromFile(const std::filesystem::path& fileName);
  bool SaveToFile(const std::filesystem::path& fileName);

  // A new archive holding file as its one entry, named by the file's name.
  static bool ZipFile(const std::filesystem::path& file, const std::filesystem::path& archive);
  // Unpacks the archive's first entry into a private scratch file (never
  // under the entry's own name), at most kMaxNotesBytes.
  static bool UnzipFirst(const std::filesystem::path& archive, std::filesystem::path& extracted);

  void DeleteScratchFile();

  // The document the window edits; its modified flag is the storage's.
  QTextDocument& Document() { return *document_; }
  bool Modified() const;
  TState State() const { return state_; }
  // The kept payload of another program (empty unless State is Foreign).
  const std::vector<uint8_t>& ForeignPayload() const { return foreign_; }

  std::filesystem::path NotesFile;
  TNotesWindow* Window = nullptr;

 private:
  void SetState(TState state);

  std::unique_ptr<QTextDocument> document_;
  std::vector<uint8_t> foreign_;
  TState state_ = TState::Empty;
};

}  // namespace quor
