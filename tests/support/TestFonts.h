// The fonts a drawing test uses: only those the build put into the program
// folder (the text faces and the music font), through a private fontconfig
// file, so every machine measures and draws alike.
#pragma once
#include <cstdlib>
#include <filesystem>

#include "platform/GdiFonts.h"
#include "support/GuiApplication.h"
#include "support/PrivateInstallation.h"

namespace quor::test {

inline std::filesystem::path BuiltFontDir() { return TPrivateInstallation::BuiltProgramDir() / "fonts"; }

// Call before anything asks fontconfig or Qt for a font.
inline void UseProgramFonts() {
  static bool done = false;
  if (done) return;
  done = true;
  setenv("FONTCONFIG_FILE", (BuiltFontDir() / "fonts.conf").c_str(), 1);
  EnsureGuiApplication();
  RegisterFontFolder(BuiltFontDir());
}

}  // namespace quor::test
