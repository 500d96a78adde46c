/*
 * Drives the outside encoder to turn wave files into MP3 and back, and unpacks the audio block
 * stored in a song file. UnpackAudioBlock walks the entries and hands each accepted one to
 * UnpackEmbeddedAudio, which copies the bytes out or sends them through a scratch MP3 and
 * RunMp3Decoder. PackWaveAsMp3 goes the other way, into a stream. Both directions reach the
 * program through RunEncoder and RunProcessWait. Files meant for the user are built under a
 * temporary name and renamed over the target only after success.
 */
#include "audiofiles/AudioPacker.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/ByteCursor.h"
#include "platform/DebugTrace.h"
#include "platform/EQuor.h"
#include "platform/Process.h"
#include "platform/Prompts.h"
#include "platform/Streams.h"
#include "platform/TextCodec.h"
#include "base/Folders.h"
#include "base/ScratchFiles.h"
#include "base/Utilities.h"

namespace fs = std::filesystem;

namespace quor {

namespace {

// Counts runs in total, not repeats after the first. Each run gets the full timeout again.
constexpr int kEncoderTries = 3;
constexpr int64_t kPollMs = 100;
constexpr double kBarFillMs = 180000.0;  // the bar fills in three minutes

// Used for the trace line only; the process gets the argument vector itself, so nothing here needs
// quoting.
std::string JoinCommandLine(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) {
    if (!s.empty()) s += ' ';
    s += a;
  }
  return s;
}

// Runs the encoder up to three times, stopping at the first success or a
// cancel.
bool RunEncoder(TPackerProgress* form, const std::vector<std::string>& args, int64_t timeoutMs) {
  for (int run = 0; run < kEncoderTries; ++run) {
    bool ok = RunProcessWait(form, args, timeoutMs);
    DebugTrace(std::string("Res runlame ") + (ok ? "1" : "0") + " " + JoinCommandLine(args));
    if (ok) return true;
    // RunProcessWait answers the same false for a failure and for a cancel, so the form is asked
    // again before another try.
    if (form && form->CancelRequested()) return false;
  }
  return false;
}

// A new empty file beside target, for output that replaces target only once
// it is complete.
fs::path MakeTempBeside(const fs::path& target) {
  fs::path tmpl;
  // Goes through SaveTargetOf just as ReplaceWith does, so the temporary file and the rename agree
  // on the final path. An empty result means failure.
  const int fd = CreateTempBeside(SaveTargetOf(target), tmpl);
  if (fd < 0) return {};
  ::close(fd);
  std::error_code ec;
  // A rename keeps the permissions of the temporary file, so they are set here to what the
  // finished file should carry (0644). An error is ignored.
  fs::permissions(tmpl, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                  ec);
  return tmpl;
}

// Uses up temp either way: it becomes the target, or it is removed when the rename fails.
bool ReplaceWith(const fs::path& temp, const fs::path& target) {
  if (RenameOverTarget(temp, SaveTargetOf(target))) return true;
  std::error_code ec;
  fs::remove(temp, ec);
  return false;
}

// An unreadable size counts as 0, which leaves EncoderTimeoutMs at its one-minute base.
int64_t FileSizeOr0(const fs::path& p) {
  std::error_code ec;
  auto n = fs::file_size(p, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

}  // namespace

// A plain Yes or No returns at once and is not kept. The two answers for all leave the switch by
// break and are remembered in forAll_ and replaceAll_.
bool TOverwriteQuestion::MayReplace(const fs::path& target) {
  if (forAll_) return replaceAll_;
  switch (Prompts().YesNoToAll(nullptr, target.string() + " already exists. Overwrite ?", "")) {
    case TPromptAllAnswer::Yes: return true;
    case TPromptAllAnswer::No: return false;
    case TPromptAllAnswer::YesToAll: replaceAll_ = true; break;
    case TPromptAllAnswer::NoToAll: replaceAll_ = false; break;
  }
  forAll_ = true;
  return replaceAll_;
}

// An input of 50,000,000 bytes gets 60,000 + 500,000 = 560,000 ms.
int64_t EncoderTimeoutMs(int64_t inputBytes) {
  // A minute to start, then a second per 100 kB: well beyond real time for
  // any WAV or MP3 the encoder handles.
  return 60000 + std::max<int64_t>(0, inputBytes) / 100;
}

bool RunProcessWait(TPackerProgress* form, const std::vector<std::string>& commandLine, int64_t timeoutMs) {
  if (commandLine.empty()) return false;
  fs::path program = FindExecutable(commandLine[0], ProgramDir());
  if (program.empty()) return false;
  TProcess process;
  if (!process.Start(program, std::vector<std::string>(commandLine.begin() + 1, commandLine.end()))) return false;
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    // The exit is polled before the deadline and the cancel are looked at, so a program that has
    // already ended is judged by its exit code.
    if (auto code = process.Poll()) {
      if (*code == TProcess::kNoExitCode) {
        DebugTrace("lame no exitcode");
        return false;
      }
      if (*code != 0) DebugTrace("lame exitcode " + std::to_string(*code));
      return *code == 0;
    }
    const int64_t elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= timeoutMs) {
      DebugTrace("lame timed out");
      process.Kill();
      return false;
    }
    if (form && form->CancelRequested()) {
      process.Kill();
      return false;
    }
    // The bar follows the clock, not the encoder's real progress: 45 seconds show 25, and from
    // three minutes on it stays at 100.
    if (form && form->Visible()) {
      form->SetProgress(static_cast<int>(std::min(100.0, std::nearbyint(elapsed / kBarFillMs * 100.0))));
    }
    // Elapsed is below the timeout here, so the wait is positive. With 50 ms left it sleeps 50
    // rather than 100 and meets the deadline.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(kPollMs, timeoutMs - elapsed)));
  }
}

bool PackWaveAsMp3(TPackerProgress* form, const fs::path& waveFile, TStream& stream) {
  // Absolute paths: a name starting with "-" must not read as an option.
  const fs::path wave = fs::absolute(waveFile);
  fs::path mp3;
  try {
    NewScratchName(ScratchFileManager(), "mp3", true, mp3);
  } catch (const EQuor&) {
    return false;
  }
  if (form) form->ShowFileName(waveFile.filename().string());
  bool ok = RunEncoder(form, {kEncoderName, wave.string(), fs::absolute(mp3).string()},
                       EncoderTimeoutMs(FileSizeOr0(wave)));
  if (ok) {
    try {
      TFileStream in(mp3, TFileMode::fmOpenRead);
      const int64_t size = in.Size();
      if (size > 0 && stream.CopyFrom(in, 0) != size) throw EQuor("short copy");
    } catch (const EQuor&) {
      // The throw skips the delete at the end of the function, so the scratch file goes here. A
      // failed copy throws instead of answering false because part of the MP3 may already be in
      // the stream.
      ForceDeleteFile(mp3);
      throw EQuor("Fatal save error");
    }
  }
  ForceDeleteFile(mp3);
  return ok;
}

bool RunMp3Decoder(TPackerProgress* form, const fs::path& mp3File, const fs::path& waveFile) {
  const fs::path target = fs::absolute(waveFile);
  const fs::path temp = MakeTempBeside(target);
  if (temp.empty()) return false;
  if (form) form->ShowFileName(waveFile.filename().string());
  bool ok = RunEncoder(form, {kEncoderName, "--decode", fs::absolute(mp3File).string(), temp.string()},
                       EncoderTimeoutMs(FileSizeOr0(mp3File)));
  // The header is checked and repaired while the file still has its temporary name, so the target
  // receives only the finished form.
  ok = ok && IsWaveFile(temp);
  if (!ok) {
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  return ReplaceWith(temp, target);
}

bool UnpackEmbeddedAudio(TPackerProgress* form, bool storedAsIs, TStream& file, int64_t position, int64_t size,
                         const fs::path& target) {
  if (storedAsIs) {
    const fs::path temp = MakeTempBeside(fs::absolute(target));
    if (temp.empty()) return false;
    if (!CopyFileRange(file, position, size, temp)) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
    return ReplaceWith(temp, fs::absolute(target));
  }
  fs::path mp3;
  try {
    NewScratchName(ScratchFileManager(), "mp3", true, mp3);
  } catch (const EQuor&) {
    return false;
  }
  // The decoder runs only when the whole MP3 was copied out; the scratch file is deleted in both
  // cases.
  bool ok = CopyFileRange(file, position, size, mp3) && RunMp3Decoder(form, mp3, target);
  ForceDeleteFile(mp3);
  return ok;
}

bool UnpackAudioBlock(TPackerProgress* form, int64_t blockPosition, const fs::path& songFileName) {
  if (form) {
    form->SetCaption("Unpacking");
    form->Show();
  }
  // Entries land beside the song; the current folder is never changed.
  const fs::path folder = fs::absolute(songFileName).parent_path();
  bool ok = true;
  try {
    TFileStream f(songFileName, TFileMode::fmOpenRead);
    const int64_t fileSize = f.Size();
    if (blockPosition < 0) throw EQuor("bad block position");
    f.SetPosition(blockPosition);
    // The block starts with 12 bytes: four skipped, the stored-as-is flag, the entry count. Each
    // entry is 9 bytes (data size, four unused here, name length), then the name and the data. A
    // name of 8 and data of 1000 take 1017 bytes.
    uint8_t head[12];
    f.ReadBuffer(head, sizeof head);
    TByteReader h(head, sizeof head);
    h.Skip(4);
    const bool storedAsIs = h.U32() != 0;
    const auto count = static_cast<int32_t>(h.U32());
    TOverwriteQuestion question;
    for (int32_t i = 0; i < count; ++i) {
      uint8_t entry[9];
      f.ReadBuffer(entry, sizeof entry);
      const auto size = static_cast<int32_t>(TByteReader(entry, 4).U32());
      std::string raw(entry[8], '\0');
      if (!raw.empty()) f.ReadBuffer(raw.data(), raw.size());
      const int64_t p = f.Position();
      // A bad size ends the walk, since the next entry is found only through it. The sum is made
      // in 64 bits and cannot wrap.
      if (size < 0 || p + size > fileSize) throw EQuor("entry past the end of the file");
      const std::string name = Cp1252ToUtf8(raw);
      // A refused name costs only its own entry; the size is already checked, so the walk goes on.
      if (!IsBareFileName(name)) {
        DebugTrace("packed audio entry refused: " + name);
        ok = false;
      } else {
        const fs::path target = folder / name;
        std::error_code ec;
        // The user is asked only when the file exists. Declining skips the entry without making
        // the result false.
        const bool write = !fs::exists(target, ec) || question.MayReplace(target);
        if (write && !UnpackEmbeddedAudio(form, storedAsIs, f, p, size, target)) ok = false;
      }
      // Moves to the next entry wherever unpacking left the stream, or if it never read the data.
      f.SetPosition(p + size);
      if (form) form->SetProgress(static_cast<int>(std::nearbyint((i + 1) * 100.0 / count)));
    }
  } catch (const EQuor&) {
    ok = false;
  }
  // Reached after a caught EQuor too, so the window is hidden on failure as well.
  if (form) form->Hide();
  DebugTrace("visible false");
  return ok;
}

bool IsWaveFile(const fs::path& file) {
  try {
    // Opened for writing as well, because the repair is made in place.
    TFileStream f(file, TFileMode::fmOpenReadWrite);
    uint8_t head[20];
    if (f.Read(head, sizeof head) != sizeof head) return false;
    if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
    // Only a "fmt " chunk right after the form type is repaired; other
    // layouts are left as they are.
    if (std::memcmp(head + 12, "fmt ", 4) != 0) return true;
    const uint32_t size = TByteReader(head + 16, 4).U32();
    // Block align ends at byte 14 of the chunk; a shorter chunk has none to repair.
    if (size < 14) return true;
    uint8_t fmt[16];
    const size_t want = size >= 16 ? 16 : 14;
    if (f.Read(fmt, want) != want) return false;
    TByteReader r(fmt, want);
    r.Skip(2);
    const uint32_t channels = r.U16();
    const uint32_t rate = r.U32();
    const uint32_t avgBytes = r.U32();
    const uint32_t blockAlign = r.U16();
    // Also keeps zero out of the divisor below.
    if (channels == 0 || rate == 0) return false;
    uint64_t repaired;
    if (want == 16) {
      const uint32_t bits = r.U16();
      // Width is rounded up to whole bytes: stereo at 20 bits gives 2 * 3 = 6.
      repaired = uint64_t{channels} * ((bits + 7) / 8);
    } else {
      repaired = avgBytes / (uint64_t{channels} * rate);
    }
    // Written only when the value is nonzero, fits the 16-bit field and differs from the one
    // stored.
    if (repaired != 0 && repaired <= 0xFFFF && repaired != blockAlign) {
      fmt[12] = static_cast<uint8_t>(repaired);
      fmt[13] = static_cast<uint8_t>(repaired >> 8);
      // The chunk's data starts at byte 20, after the head read first. The same bytes go back with
      // only the two of block align changed.
      f.SetPosition(20);
      f.WriteBuffer(fmt, want);
    }
    return true;
  } catch (const EQuor&) {
    return false;
  }
}

}  // namespace quor
