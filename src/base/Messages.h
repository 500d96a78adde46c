// Message boxes and the bounded number prompt, through the installed Prompts.
#pragma once
#include <cstdint>
#include <string>

namespace quor {

// A message box with language text n.
void ShowLangMessage(int n);
// A message box with the given text.
void ShowMsg(const std::string& text);
// A Yes/No box owned by owner with flags (TPromptFlags) added; true for Yes.
// An empty caption gives the default caption.
bool YesNoBox(void* owner, const std::string& text, const std::string& caption, uint32_t flags);
// Asks for a whole number until the user cancels or types one within
// lo..hi. value holds the last number typed; true when the last input box
// was confirmed.
bool InputIntInRange(const std::string& caption, const std::string& prompt, int32_t& value,
                     int32_t lo, int32_t hi);

}  // namespace quor
