// render_notes [--rate 48000] [--block 256] [--taps12] collection.dls input out.wav
// Plays a note list ("<ms> <status hex> <data1> <data2>" a line; MIDI
// channel 10 is a drum channel) or a Standard MIDI File through the sample
// player's 16 channels, offline, until the last voice ends, and writes 32-bit
// float stereo. Prints audio seconds, CPU seconds, voice-frames and the
// average number of sounding voices, and on standard error how many samples
// lie beyond full scale (a 16- or 24-bit copy would clip them) and the peak.
// Exit status 0, 1 with a one-line error, 2 for wrong usage.
#include <xmmintrin.h>

#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audiofiles/WaveStreams.h"
#include "base/ScratchFiles.h"
#include "base/Utilities.h"
#include "files/MidiFiles.h"
#include "instruments/LoadedCollections.h"
#include "instruments/NoteList.h"
#include "instruments/SamplePlayer.h"

using namespace quor;

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

int Usage() {
  std::fprintf(stderr, "usage: render_notes [--rate 48000] [--block 256] [--taps12] collection.dls input out.wav\n");
  return 2;
}

bool ParseInt(const char* s, int& v) {
  char* end = nullptr;
  long x = std::strtol(s, &end, 10);
  if (!end || *end || x < 1 || x > 1000000) return false;
  v = static_cast<int>(x);
  return true;
}

bool ReadInput(const std::string& path, std::vector<TTimedMessage>& messages, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() >= 4 && text.compare(0, 4, "MThd") == 0) {
    std::unique_ptr<TMidiFileContainer> file = ReadMidiFile(path);
    if (!file) {
      error = path + " is not a readable MIDI file (format 0 or 1)";
      return false;
    }
    return MidiFileMessages(*file, messages, error);
  }
  return ParseNoteList(text, messages, error);
}

// The program words the input plays, as each channel's bank and program
// bytes stand at its notes (program 0 of bank 0 until told otherwise).
std::set<uint32_t> ProgramsPlayed(const std::vector<TTimedMessage>& messages) {
  struct TState {
    uint32_t Msb = 0, Lsb = 0, Program = 0;
  } ch[16];
  std::set<uint32_t> words;
  for (const TTimedMessage& m : messages) {
    const uint32_t status = m.Message & 0xF0, c = m.Message & 0x0F;
    const uint32_t d1 = (m.Message >> 8) & 0x7F, d2 = (m.Message >> 16) & 0x7F;
    if (status == 0xB0 && d1 == 0) ch[c].Msb = d2;
    if (status == 0xB0 && d1 == 32) ch[c].Lsb = d2;
    if (status == 0xC0) ch[c].Program = d1;
    if (status == 0xC0 || (status == 0x90 && d2 > 0)) {
      uint32_t w = ch[c].Program | ch[c].Lsb << 8 | ch[c].Msb << 16;
      if (c == 9) w |= kProgWordDrum;
      words.insert(w);
    }
  }
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  int rate = 48000, block = 256;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rate") == 0 && i + 1 < argc) {
      if (!ParseInt(argv[++i], rate)) return Usage();
    } else if (std::strcmp(argv[i], "--block") == 0 && i + 1 < argc) {
      if (!ParseInt(argv[++i], block) || block > 8192) return Usage();
    } else if (std::strcmp(argv[i], "--taps12") == 0) {
      // Every voice on the 12-tap path at twice the rate, below the sample's pitch too.
      TResamplerFlt::SetOversampleAllPitches(true);
    } else {
      args.push_back(argv[i]);
    }
  }
  if (args.size() != 3) return Usage();
  // As the engine's audio thread: denormals flushed to zero.
  _mm_setcsr(_mm_getcsr() | 0x8040);
  const double cpu0 = CpuSeconds();
  try {
    std::vector<TTimedMessage> messages;
    std::string error;
    if (!ReadInput(args[1], messages, error)) {
      std::fprintf(stderr, "render_notes: %s\n", error.c_str());
      return 1;
    }
    // Copies of streamed samples go to a private scratch folder.
    std::string scratch = (std::filesystem::temp_directory_path() / "render_notes-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) {
      std::fprintf(stderr, "render_notes: cannot make a scratch folder\n");
      return 1;
    }
    struct TRemove {
      std::string Dir;
      ~TRemove() {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
      }
    } removeScratch{scratch};
    ScratchFileManager().SetFolder(scratch);
    InitSampler(rate, block);
    StartSamplerModule();
    TDLSClass* collection = LoadCollection(args[0]);
    if (!collection) {
      std::fprintf(stderr, "render_notes: %s is not a readable DLS collection\n", args[0].c_str());
      EndSamplerModule();
      return 1;
    }
    for (uint32_t w : ProgramsPlayed(messages)) {
      uint32_t key = w;
      ActivateInstrument(collection, w, key, true);
    }
    std::vector<std::unique_ptr<TPlayingInstrument>> channels;
    for (int c = 0; c < 16; ++c) channels.push_back(std::make_unique<TPlayingInstrument>(c == 9));

    std::vector<float> out, left(static_cast<size_t>(block)), right(static_cast<size_t>(block));
    size_t next = 0;
    int64_t frame = 0, voiceFrames = 0;
    const int64_t lastFrame =
        messages.empty() ? 0 : static_cast<int64_t>(std::nearbyint(messages.back().Ms * rate / 1000.0));
    // Held notes that never end stop a minute after the last message.
    const int64_t limit = lastFrame + int64_t{60} * rate;
    for (;;) {
      SamplerBlockStart();
      const int64_t end = frame + block;
      while (next < messages.size() &&
             static_cast<int64_t>(std::nearbyint(messages[next].Ms * rate / 1000.0)) < end) {
        channels[messages[next].Message & 0x0F]->ShortMessage(messages[next].Message);
        ++next;
      }
      std::fill(left.begin(), left.end(), 0.0f);
      std::fill(right.begin(), right.end(), 0.0f);
      for (auto& ch : channels) ch->Render(left.data(), right.data(), block);
      bool sounding = false;
      for (auto& ch : channels) {
        for (const TPlayingNote* n : ch->Notes()) {
          sounding = true;
          for (int32_t v = 0; v < n->VoiceCount; ++v)
            if (n->Voices[static_cast<size_t>(v)]->State != kVoiceFinished) voiceFrames += block;
        }
      }
      for (int i = 0; i < block; ++i) {
        out.push_back(left[static_cast<size_t>(i)]);
        out.push_back(right[static_cast<size_t>(i)]);
      }
      frame = end;
      // Offline, each block waits for the reads it asked for.
      StreamingThread().WaitServed(StreamingThread().PushedCount());
      if ((next >= messages.size() && !sounding) || frame >= limit) break;
    }
    for (auto& ch : channels) ch->StopAll();
    channels.clear();
    int64_t clipped = 0;
    float peak = 0;
    for (float v : out) {
      peak = std::max(peak, std::fabs(v));
      if (std::fabs(v) > 1.0f) ++clipped;
    }
    std::fprintf(stderr, "clipped samples: %lld (peak %.3f, %.1f dBFS)\n", static_cast<long long>(clipped),
                 static_cast<double>(peak), peak > 0 ? 20 * std::log10(static_cast<double>(peak)) : -INFINITY);
    SaveFloatAsWave(args[2], out.data(), rate, 2, 32, static_cast<int64_t>(out.size()));
    EndSamplerModule();
    const double audio = double(frame) / rate, cpu = CpuSeconds() - cpu0;
    std::printf("audio seconds: %.3f\n", audio);
    std::printf("CPU seconds: %.3f\n", cpu);
    std::printf("voice-frames: %lld\n", static_cast<long long>(voiceFrames));
    std::printf("sounding voices: %.2f\n", frame > 0 ? double(voiceFrames) / double(frame) : 0.0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "render_notes: %s\n", e.what());
    return 1;
  }
  return 0;
}
