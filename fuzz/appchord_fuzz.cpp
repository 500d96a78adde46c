// libFuzzer harness for the chord tables' file "Appchord.dat": read, and
// what was read written and read back the same. Built by fuzz/build.
#include <cstddef>
#include <cstdint>
#include <span>

#include "notation/Chordana.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  quor::TUserchordColl users;
  quor::TAppchordColl apps;
  quor::ReadAppchordBytes(std::span<const uint8_t>(data, size), users, apps);
  const std::vector<uint8_t> bytes = quor::WriteAppchordBytes(users, apps);
  quor::TUserchordColl users2;
  quor::TAppchordColl apps2;
  if (!quor::ReadAppchordBytes(bytes, users2, apps2) || quor::WriteAppchordBytes(users2, apps2) != bytes)
    __builtin_trap();
  return 0;
}
