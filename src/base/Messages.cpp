/*
 * Passes message boxes on to Prompts and repeats the number prompt until an answer fits.
 */
#include "base/Messages.h"

#include "platform/Prompts.h"
#include "base/LangTable.h"

namespace quor {

void ShowLangMessage(int n) { Prompts().Message(LangText(n), ""); }

void ShowMsg(const std::string& text) { Prompts().Message(text, ""); }

bool YesNoBox(void* owner, const std::string& text, const std::string& caption, uint32_t flags) {
  return Prompts().YesNo(owner, text, caption, flags);
}

bool InputIntInRange(const std::string& caption, const std::string& prompt, int32_t& value,
                     int32_t lo, int32_t hi) {
  std::string typed = std::to_string(value);
  for (;;) {
    if (!Prompts().InputQuery(caption, prompt, typed)) return false;
    int64_t n = 0;
    if (!TryStrToInt(typed, n)) {
      Prompts().Message(LangText(7), typed);
      continue;
    }
    // Stored before the range test: cancelling after typing 99 for 1..16 leaves 99 in value, so it
    // is in range for certain only on true. The cast is exact, since TryStrToInt accepts 32-bit
    // numbers only.
    value = static_cast<int32_t>(n);
    if (n >= lo && n <= hi) return true;
    Prompts().Message(LangText(8), FormatLangText(LangText(9), {lo, hi}));
  }
}

}  // namespace quor
