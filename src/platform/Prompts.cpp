/*
 * Holds the process-wide pointer to the installed prompts and a console fallback for when there is
 * none. Prompts looks the pointer up on each call, so an installation takes effect from the next
 * call on.
 */
#include "platform/Prompts.h"

#include <atomic>
#include <cstdio>

namespace quor {

namespace {

class TConsolePrompts final : public TPrompts {
 public:
  void Message(const std::string& text, const std::string& caption) override {
    if (caption.empty()) {
      std::fprintf(stderr, "%s\n", text.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
    }
  }
  bool YesNo(void*, const std::string& text, const std::string& caption, uint32_t) override {
    // The question is still printed, so the log shows what was answered No.
    Message(text, caption);
    return false;
  }
  bool InputQuery(const std::string&, const std::string&, std::string&) override { return false; }
  bool OpenFileDialog(const TFileDialogOptions&, std::string&) override { return false; }
  bool SaveFileDialog(const TFileDialogOptions&, std::string&) override { return false; }
};

TConsolePrompts g_console;
std::atomic<TPrompts*> g_prompts{nullptr};

}  // namespace

TPrompts& Prompts() {
  // Pairs with the release store in SetPrompts: a thread that sees the new pointer also sees the
  // object it points to fully built.
  TPrompts* p = g_prompts.load(std::memory_order_acquire);
  return p ? *p : g_console;
}

void SetPrompts(TPrompts* prompts) { g_prompts.store(prompts, std::memory_order_release); }

}  // namespace quor
