// The identity probe of a plug-in library: its unique id and flags, asked in a
// separate process so that a plug-in crashing or hanging while it is probed
// cannot take the program with it.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/Guid.h"

namespace quor {

// The helper program beside the executable that does the probing.
inline constexpr const char* kVstProbeProgram = "quorvelle-vstprobe";

// What a probe learnt of a library.
enum class TProbeResult {
  PlugIn,    // a VST 2 plug-in: its identity is known
  NoPlugIn,  // the library itself failed: no plug-in, crashed, refused to load or hung
  NotRun,    // the helper could not be run, or never reached the library: nothing is known
};

// fileWithoutExtension + ".so" is probed. For a VST plug-in guid is the port
// GUID of the file's bare name with the unique id as its first field, flags
// the effect's flags. A crash, a time-out or a failed unload while the
// library's code runs sends "Violation for " and the file name to the trace
// sink. When the probe did not run, why says so, naming the helper.
TProbeResult ProbeVstLibrary(const std::string& fileWithoutExtension, TGuid& guid, int32_t& flags,
                             std::string& why);
// True for a VST plug-in (ProbeVstLibrary answering PlugIn).
bool ProbeVstPlugin(const std::string& fileWithoutExtension, TGuid& guid, int32_t& flags);

// The folder the helper is taken from: the program's own folder, unless
// another is set (empty sets the program's folder again).
void SetVstProbeFolder(const std::filesystem::path& folder);

// The helper's work: argv[1] the library, argv[2] the file the unique id and
// the flags are written to. Ends the process.
[[noreturn]] void VstProbeMain(int argc, char** argv);

}  // namespace quor
