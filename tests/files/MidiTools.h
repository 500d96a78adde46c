// Helpers of the MIDI file tests: the outside tools (csvmidi, midicsv and
// mido under Debian's python3), byte-built files and a text form of a read
// container for comparisons.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "files/MidiFiles.h"
#include "support/TestEnv.h"
#include "support/TestFiles.h"

namespace quor::test {

inline std::filesystem::path MidiData() { return std::filesystem::path(QUOR_TEST_DATA) / "midi"; }

// Runs a program (arguments quoted for the shell) and gives its standard
// output; status gets the exit status.
inline std::string RunCapture(const std::vector<std::string>& argv, int& status) {
  std::string command;
  for (const std::string& a : argv) {
    std::string q = "'";
    for (char c : a) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += q + "' ";
  }
  command += "2>/dev/null";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  status = pclose(p);
  return out;
}

// csvmidi of a CSV file; with expand every event carries its status byte.
inline std::vector<uint8_t> CompileCsv(const std::filesystem::path& csv, bool expand) {
  const std::filesystem::path out = MakeTempDir("csvmidi") / "out.mid";
  int status = 0;
  std::vector<std::string> argv{"csvmidi", "-z"};
  if (expand) argv.push_back("-x");
  argv.push_back(csv.string());
  argv.push_back(out.string());
  RunCapture(argv, status);
  EXPECT_EQ(status, 0) << "csvmidi " << csv;
  return FileBytes(out);
}

inline std::string MidiCsv(const std::filesystem::path& mid) {
  int status = 0;
  std::string text = RunCapture({"midicsv", mid.string()}, status);
  EXPECT_EQ(status, 0) << "midicsv " << mid;
  return text;
}

// mido's reading of a file, as mido_dump.py prints it; status 0 when mido
// read it without an error.
inline std::string MidoDump(const std::filesystem::path& mid, int& status) {
  return RunCapture({"/usr/bin/python3", (MidiData() / "mido_dump.py").string(), mid.string()}, status);
}

// A file of the given header words and track bodies (each wrapped in an
// "MTrk" chunk with its true length).
inline std::vector<uint8_t> Smf(uint16_t format, uint16_t division, const std::vector<std::vector<uint8_t>>& tracks,
                                int tracksInHeader = -1) {
  const auto count = static_cast<uint16_t>(tracksInHeader < 0 ? tracks.size() : tracksInHeader);
  std::vector<uint8_t> b{'M', 'T', 'h', 'd', 0, 0, 0, 6, static_cast<uint8_t>(format >> 8),
                         static_cast<uint8_t>(format), static_cast<uint8_t>(count >> 8),
                         static_cast<uint8_t>(count), static_cast<uint8_t>(division >> 8),
                         static_cast<uint8_t>(division)};
  for (const auto& t : tracks) {
    const auto n = static_cast<uint32_t>(t.size());
    const uint8_t head[] = {'M', 'T', 'r', 'k', static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                            static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    b.insert(b.end(), head, head + 8);
    b.insert(b.end(), t.begin(), t.end());
  }
  return b;
}

inline std::string ExtraText(const TExtraObject& x) {
  std::ostringstream s;
  s << int(x.Kind) << "@" << x.Tick << ":";
  switch (x.Kind) {
    case kExtraSysex:
      for (uint8_t b : x.Data) s << std::hex << int(b) << std::dec << " ";
      break;
    case kExtraTempo:
      s << x.Tempo();
      break;
    case kExtraMeter:
      s << (x.MeterWord() >> 8) << "/" << (x.MeterWord() & 0xFF);
      break;
    case kExtraKey:
      s << x.KeyValue();
      break;
    default:
      s << '"' << x.Text() << '"';
  }
  return s.str();
}

// Everything a reader kept, one item a line.
inline std::string ContainerText(const TMidiFileContainer& c) {
  std::ostringstream s;
  s << "tracks " << c.TrackNumber << " tempo " << c.InitialTempo << " port " << c.Port << "\n";
  for (const TExtraObject* x : c.Extras) s << "file " << ExtraText(*x) << "\n";
  for (int i = 0; i < c.Count(); ++i) {
    const TMidiChanContainer& ch = *c.Channel(i);
    s << "channel " << ch.Key << "\n";
    for (const TExtraObject* x : ch.Extras) s << "  " << ExtraText(*x) << "\n";
    for (const TTrackSpan& t : ch.Tracks)
      s << "  track " << t.Track << " from " << t.FirstEvent << " to tick " << t.EndTick << "\n";
    for (int32_t e = 0; e < ch.Events.Count(); ++e) {
      const TChanEvent ev = ch.Events.Event(e);
      s << "  " << ev.Tick << " " << std::hex << int(ev.Status) << std::dec << " " << int(ev.Data1) << " "
        << int(ev.Data2) << "\n";
    }
  }
  for (const std::string& w : c.Warnings.Lines()) s << "warning " << w << "\n";
  return s.str();
}

}  // namespace quor::test
