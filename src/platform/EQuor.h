// The one exception type of the program: operations that cannot continue
// throw it with a user-visible text; the UI boundary catches and shows it.
#pragma once
#include <stdexcept>
#include <string>

namespace quor {

class EQuor : public std::runtime_error {
 public:
  explicit EQuor(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace quor
