/*
 * Checks that messages, questions and number input reach the user through the installed prompts.
 * TFakePrompts stands in for the user: it hands out the prepared answers in order and records the
 * boxes shown. InputIntInRange builds on this, repeating its question until a number fits or the
 * user cancels.
 */
#include <gtest/gtest.h>

#include "FoundationFixture.h"
#include "base/LangTable.h"
#include "base/Messages.h"

using namespace quor;
using namespace quor::test;

namespace {

class MessagesTest : public FoundationTest {};

TEST_F(MessagesTest, MessagesAndQuestionsGoThroughThePrompts) {
  ShowLangMessage(27);
  ShowMsg("plain");
  prompts.Answers = {true, false};
  EXPECT_TRUE(YesNoBox(nullptr, "Go on?", "Title", kPromptIconQuestion));
  EXPECT_FALSE(YesNoBox(nullptr, "Again?", "", 0));
  EXPECT_EQ(prompts.Messages, (std::vector<TFakePrompts::Box>{{LangText(27), ""}, {"plain", ""}}));
  EXPECT_EQ(prompts.Questions, (std::vector<TFakePrompts::Box>{{"Go on?", "Title"}, {"Again?", ""}}));
}

TEST_F(MessagesTest, InputIntInRangeAsksUntilANumberFits) {
  const TFakePrompts::Box notNumber{LangText(7), "x"};
  // A number outside the range puts the limits in the box's title, while text that is no number
  // uses the caller's prompt.
  const TFakePrompts::Box outside{LangText(8), "Allowed range: 1 to 10"};
  // An input of nullopt is a cancel. The value then keeps the last number read, even a refused
  // one: typing 0 and cancelling leaves 0, while cancelling at once leaves the initial 5.
  struct Row {
    const char* name;
    std::vector<std::optional<std::string>> inputs;
    bool result;
    int32_t value;
    std::vector<TFakePrompts::Box> messages;
  } rows[] = {
      {"in range", {"7"}, true, 7, {}},
      {"too large, then fits", {"11", "10"}, true, 10, {outside}},
      {"not a number, then fits", {"x", " 3"}, true, 3, {notNumber}},
      {"cancelled at once", {std::nullopt}, false, 5, {}},
      {"cancelled after a wrong number", {"0", std::nullopt}, false, 0, {outside}},
  };
  for (const Row& row : rows) {
    // The fixture's prompts serve every row, so the records of the row before must be cleared.
    prompts.Messages.clear();
    prompts.InputTexts.clear();
    prompts.Inputs.assign(row.inputs.begin(), row.inputs.end());
    int32_t value = 5;
    EXPECT_EQ(InputIntInRange("Caption", "Prompt", value, 1, 10), row.result) << row.name;
    EXPECT_EQ(value, row.value) << row.name;
    EXPECT_EQ(prompts.Messages, row.messages) << row.name;
    EXPECT_EQ(prompts.InputTexts.front(), "5") << row.name;  // the box starts with the current number
  }
}

}  // namespace
