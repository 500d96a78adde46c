// The identity probe of a plug-in library: its unique id and flags, asked in a
// separate process so that a plug-in crashing or hanging while it is probed
// cannot take the program with it.
#pragma once
#include <cstdint>
#include <string>

#include "platform/Guid.h"

namespace quor {

// The helper program beside the executable that does the probing.
inline constexpr const char* kVstProbeProgram = "quorvelle-vstprobe";

// fileWithoutExtension + ".so" is probed. True for a VST plug-in: guid is the
// port GUID of the file's bare name with the unique id as its first field,
// flags the effect's flags. A crash, a time-out or a failed unload sends
// "Violation for " and the file name to the trace sink.
bool ProbeVstPlugin(const std::string& fileWithoutExtension, TGuid& guid, int32_t& flags);

// The helper's work: argv[1] the library, argv[2] the file the unique id and
// the flags are written to. Ends the process.
[[noreturn]] void VstProbeMain(int argc, char** argv);

}  // namespace quor
