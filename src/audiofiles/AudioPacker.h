// Audio packing: MP3 encoding and decoding by the outside encoder ("lame",
// looked up in the program folder, then along PATH), the repair of the WAV
// header it writes, and the unpacking of the packed audio block of older
// songs. The packer window shows the progress and offers a cancel through
// TPackerProgress.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace quor {

class TStream;

// What the packer window does for these operations. All calls come from the
// thread running the operation.
class TPackerProgress {
 public:
  virtual ~TPackerProgress() = default;
  virtual bool Visible() const = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  // The file being processed (the label), shown at once.
  virtual void ShowFileName(const std::string& name) = 0;
  // The bar, 0 to 100.
  virtual void SetProgress(int percent) = 0;
  // True once the user asked to stop; the running program is then ended.
  virtual bool CancelRequested() = 0;
};

// The encoder's name and the time an encoder run may take for an input of
// the given size before it is ended.
inline constexpr const char* kEncoderName = "lame";
int64_t EncoderTimeoutMs(int64_t inputBytes);

// The question asked before unpacked audio replaces an existing file, one
// for all the entries of a song: "<path> already exists. Overwrite ?" with
// Yes, No, No to all and Yes to all. An answer for all is kept and answers
// the entries after it without a box.
class TOverwriteQuestion {
 public:
  // True when the user lets the existing file target be replaced.
  bool MayReplace(const std::filesystem::path& target);

 private:
  bool forAll_ = false;
  bool replaceAll_ = false;
};

// Runs the program (argv[0] is looked up as above) and waits for it, at most
// timeoutMs. True when it ended with exit code 0; false when it could not be
// started, failed, ran out of time or was cancelled (the last two end it).
bool RunProcessWait(TPackerProgress* form, const std::vector<std::string>& commandLine, int64_t timeoutMs);

// Encodes the wave file and appends the MP3 to stream. False when the encoder
// failed three times (nothing is appended); EQuor "Fatal save error" when
// the MP3 cannot be copied into the stream.
bool PackWaveAsMp3(TPackerProgress* form, const std::filesystem::path& waveFile, TStream& stream);

// Decodes the MP3 into the wave file and repairs its header. The wave file
// is replaced only by a complete decode.
bool RunMp3Decoder(TPackerProgress* form, const std::filesystem::path& mp3File, const std::filesystem::path& waveFile);

// Writes size bytes at position of file to target: unchanged when storedAsIs,
// else decoded from MP3. The target is replaced only when that succeeded.
bool UnpackEmbeddedAudio(TPackerProgress* form, bool storedAsIs, TStream& file, int64_t position, int64_t size,
                         const std::filesystem::path& target);

// Unpacks the packed audio block at blockPosition of an older song into
// files beside the song. Entry names must be bare file names; an existing
// file is replaced only when the user agrees (one TOverwriteQuestion for the
// block). False when the file could not
// be read to the end of the block or an entry was not written.
bool UnpackAudioBlock(TPackerProgress* form, int64_t blockPosition, const std::filesystem::path& songFileName);

// Checks that the file starts with a RIFF WAVE head and repairs a wrong block
// align in its "fmt " chunk in place. False when it is no WAVE file, names 0
// channels or a sample rate of 0, or an I/O error occurred.
bool IsWaveFile(const std::filesystem::path& file);

}  // namespace quor
