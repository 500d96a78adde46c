/*
 * Keeps the song notes in a QTextDocument and moves them between that document, payload files and
 * the zip archive named by NotesFile. LoadNotes unpacks an archive and hands the payload to
 * LoadFromFile; StoreInSong goes the other way through SaveToFile and ZipFile, then copies the
 * archive into the song stream. The document's modified flag links the two: while it is clear and
 * the archive still exists, saving reuses that archive. State decides whether the payload is the
 * document's HTML or kept foreign bytes.
 */
#include "files/WordPadUnit.h"

#include <QString>
#include <QTextDocument>

#include <string_view>

#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Streams.h"
#include "platform/Zip.h"
#include "base/ScratchFiles.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

// Whether the payload is one we wrote: QTextDocument's HTML carries this
// marker in its head.
bool IsOwnPayload(const std::vector<uint8_t>& bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // substr clamps to the text's length, so a payload shorter than 1024 bytes, even an empty one,
  // is examined without reading past its end.
  std::string_view head = text.substr(0, 1024);
  return head.starts_with("<!DOCTYPE HTML") && head.find("name=\"qrichtext\"") != std::string_view::npos;
}

// The size is tested before reading so an oversized file is never loaded, and again afterwards in
// case it grew in between. Exactly 64 MiB still passes.
bool ReadCapped(const fs::path& fileName, std::vector<uint8_t>& out) {
  std::error_code ec;
  auto size = fs::file_size(fileName, ec);
  if (ec || size > kMaxNotesBytes) return false;
  return ReadWholeFile(fileName, out) && out.size() <= kMaxNotesBytes;
}

}  // namespace

TWordPadForm::TWordPadForm() : document_(std::make_unique<QTextDocument>()) {}

TWordPadForm::~TWordPadForm() { DeleteScratchFile(); }

bool TWordPadForm::Modified() const { return document_->isModified(); }

void TWordPadForm::SetState(TState state) {
  state_ = state;
  // Keeps foreign_ empty in every state but Foreign. LoadFromFile therefore fills it after this
  // call.
  if (state != TState::Foreign) foreign_.clear();
}

void TWordPadForm::NewDocument() {
  document_->clear();
  document_->setModified(false);
  SetState(TState::Loaded);
  DeleteScratchFile();
}

void TWordPadForm::DeleteScratchFile() {
  if (NotesFile.empty()) return;
  ForceDeleteFile(NotesFile);
  NotesFile.clear();
}

bool TWordPadForm::LoadFromFile(const fs::path& fileName) {
  std::vector<uint8_t> bytes;
  document_->clear();
  bool ok = ReadCapped(fileName, bytes);
  if (!ok) {
    DebugTrace("Notes: cannot read " + fileName.string());
    SetState(TState::Loaded);
  } else if (bytes.empty() || IsOwnPayload(bytes)) {
    document_->setHtml(QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<qsizetype>(bytes.size())));
    SetState(TState::Loaded);
  } else {
    // Another program's object: kept as it is, shown as an empty document.
    SetState(TState::Foreign);
    foreign_ = std::move(bytes);
  }
  document_->setModified(false);
  return ok;
}

bool TWordPadForm::SaveToFile(const fs::path& fileName) {
  try {
    if (state_ == TState::Foreign && !Modified()) {
      WriteFileAtomically(fileName, foreign_);
    } else {
      QByteArray html = document_->toHtml().toUtf8();
      WriteFileAtomically(fileName, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(html.constData()),
                                                              static_cast<size_t>(html.size())));
      // Comes after the write, so a failed write leaves the foreign bytes in place.
      SetState(TState::Loaded);
    }
  } catch (const EQuor& e) {
    DebugTrace(std::string("Notes: ") + e.what());
    return false;
  }
  document_->setModified(false);
  return true;
}

bool TWordPadForm::ZipFile(const fs::path& file, const fs::path& archive) {
  return ZipAddFile(archive, file, file.filename().string());
}

bool TWordPadForm::UnzipFirst(const fs::path& archive, fs::path& extracted) {
  std::vector<uint8_t> bytes;
  if (!ZipReadFirstEntry(archive, kMaxNotesBytes, bytes)) return false;
  try {
    fs::path name;
    NewScratchName(ScratchFileManager(), "fil", false, name);
    WriteFileAtomically(name, bytes);
    extracted = name;
  } catch (const EQuor& e) {
    DebugTrace(std::string("Notes: ") + e.what());
    return false;
  }
  return true;
}

// Takes over the given file: an archive stays on disk as NotesFile until DeleteScratchFile, a bare
// payload is deleted once read.
void TWordPadForm::LoadNotes(const fs::path& fileName) {
  DeleteScratchFile();
  NotesFile = fileName;
  fs::path extracted;
  if (UnzipFirst(fileName, extracted)) {
    LoadFromFile(extracted);
    ForceDeleteFile(extracted);
  } else {
    LoadFromFile(fileName);
    ForceDeleteFile(fileName);
    // With no archive left to name, the next StoreInSong builds one even if the notes are
    // unmodified.
    NotesFile.clear();
  }
}

bool TWordPadForm::StoreInSong(TStream& stream) {
  std::error_code ec;
  if (Modified() || NotesFile.empty() || !fs::exists(NotesFile, ec)) {
    DeleteScratchFile();
    fs::path archive, payload;
    try {
      NewScratchName(ScratchFileManager(), "zip", true, archive);
      // Recorded before the steps that can fail, so that DeleteScratchFile can still find the
      // archive.
      NotesFile = archive;
      NewScratchName(ScratchFileManager(), "fil", false, payload);
    } catch (const EQuor& e) {
      DebugTrace(std::string("Notes: ") + e.what());
      return false;
    }
    if (!SaveToFile(payload) || !ZipFile(payload, archive)) return false;
  }
  try {
    TFileStream archive(NotesFile, TFileMode::fmOpenRead);
    int64_t size = archive.Seek(0, TSeekOrigin::soEnd);
    archive.Seek(0, TSeekOrigin::soBeginning);
    // Part of the data may already be in the stream by now, so a short copy must throw; returning
    // false would mean that nothing was copied.
    if (stream.CopyFrom(archive, size) != size) throw EQuor("short copy");
  } catch (const EQuor&) {
    throw EQuor("Fatal save error");
  }
  return true;
}

void TWordPadForm::ShowNotes(bool show) {
  if (show) {
    // Foreign is left alone here, so merely opening the window does not drop the kept payload.
    if (state_ == TState::Empty) {
      document_->clear();
      document_->setModified(false);
      SetState(TState::Loaded);
    }
    if (Window && !Window->IsOpen()) Window->Open();
  } else if (Window && Window->IsOpen()) {
    Window->Close();
  }
}

}  // namespace quor
