/*
 * Checks how the home, data and config folders are found from the environment and the user's
 * password entry. Each test pins HOME and both XDG variables through scoped guards, then asks for
 * the folders while the guards live. The guards change the whole process's environment and put it
 * back as they go out of scope.
 */
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/UserFolders.h"

namespace fs = std::filesystem;
using namespace quor;

namespace {

// Sets (or with nullopt unsets) an environment variable for one scope.
class TEnvValue {
 public:
  TEnvValue(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied into a string before the change below, because setenv may invalidate the pointer
    // getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) setenv(name, value->c_str(), 1); else unsetenv(name);
  }
  ~TEnvValue() {
    if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

fs::path PasswordHome() {
  const passwd* p = ::getpwuid(::getuid());
  return p && p->pw_dir ? fs::path(p->pw_dir) : fs::path();
}

}  // namespace

TEST(UserFolders, WithoutAnAbsoluteHomeThePasswordDatabaseNamesIt) {
  // An empty path means no entry was found, which would leave nothing to compare against.
  ASSERT_FALSE(PasswordHome().empty());
  for (std::optional<std::string> home : {std::optional<std::string>(), std::optional<std::string>(""),
                                          std::optional<std::string>("relative/home")}) {
    // Nullopt unsets HOME, while "" leaves it set but empty; both must fall back like the relative
    // path.
    TEnvValue h("HOME", home), d("XDG_DATA_HOME", std::nullopt), c("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(HomeFolder(), PasswordHome()) << home.value_or("(unset)");
    EXPECT_EQ(UserDataHome(), PasswordHome() / ".local/share");
    EXPECT_EQ(UserConfigHome(), PasswordHome() / ".config");
  }
}

// Relative XDG paths are not valid: both are ignored alike.
TEST(UserFolders, RelativeXdgPathsAreIgnored) {
  TEnvValue h("HOME", "/home/someone");
  {
    TEnvValue d("XDG_DATA_HOME", "data"), c("XDG_CONFIG_HOME", "./conf");
    EXPECT_EQ(UserDataHome(), fs::path("/home/someone/.local/share"));
    EXPECT_EQ(UserConfigHome(), fs::path("/home/someone/.config"));
  }
  TEnvValue d("XDG_DATA_HOME", "/x/data"), c("XDG_CONFIG_HOME", "/x/conf");
  EXPECT_EQ(UserDataHome(), fs::path("/x/data"));
  EXPECT_EQ(UserConfigHome(), fs::path("/x/conf"));
}
