// Scripted prompts for tests: records every message and answers questions
// and input boxes from queues (an empty answer queue answers No / Cancel).
#pragma once
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/Prompts.h"

namespace quor::test {

class TFakePrompts : public TPrompts {
 public:
  struct Box {
    std::string Text, Caption;
    bool operator==(const Box&) const = default;
  };
  TFakePrompts() { SetPrompts(this); }
  ~TFakePrompts() override { SetPrompts(nullptr); }

  void Message(const std::string& text, const std::string& caption) override {
    Messages.push_back({text, caption});
  }
  bool YesNo(void* owner, const std::string& text, const std::string& caption, uint32_t flags) override {
    Questions.push_back({text, caption});
    LastFlags = flags;
    if (Answers.empty()) return false;
    bool a = Answers.front();
    Answers.pop_front();
    return a;
  }
  bool InputQuery(const std::string& caption, const std::string& prompt, std::string& value) override {
    InputTexts.push_back(value);
    if (Inputs.empty() || !Inputs.front()) {
      if (!Inputs.empty()) Inputs.pop_front();
      return false;
    }
    value = *Inputs.front();
    Inputs.pop_front();
    return true;
  }

  std::vector<Box> Messages, Questions;
  std::deque<bool> Answers;
  std::deque<std::optional<std::string>> Inputs;  // nullopt: the user cancels
  std::vector<std::string> InputTexts;                // what each input box showed
  uint32_t LastFlags = 0;
};

}  // namespace quor::test
