// The per-user data folder: from XDG_DATA_HOME or HOME, and never a shared folder in their place.
#include "core/base/platform.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or removes a variable for one test and puts the old value back.
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(Platform, DataDirComesFromTheUsersOwnFolders) {
  struct Case {
    std::optional<std::string> home, xdg;
    const char* want;  // nullptr: no data folder
  };
  const Case cases[] = {
      {"/home/anna", std::nullopt, "/home/anna/.local/share/it.nuvora.softphone"},
      {"/home/anna", "/data/anna", "/data/anna/it.nuvora.softphone"},
      {"/home/anna", "relative", "/home/anna/.local/share/it.nuvora.softphone"},
      {"/home/anna", "", "/home/anna/.local/share/it.nuvora.softphone"},
      {std::nullopt, "/data/anna", "/data/anna/it.nuvora.softphone"},
      // Without either there is no folder of the user's: never /tmp, which every user shares.
      {std::nullopt, std::nullopt, nullptr},
      {"", std::nullopt, nullptr},
      {"anna", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    EnvVar home("HOME", c.home), xdg("XDG_DATA_HOME", c.xdg);
    auto dir = platform::data_dir();
    const std::string what = c.home.value_or("(none)") + " " + c.xdg.value_or("(none)");
    if (c.want) {
      ASSERT_TRUE(dir) << what;
      EXPECT_EQ(dir->string(), c.want) << what;
    } else {
      ASSERT_FALSE(dir) << what;
      EXPECT_NE(dir.error().find("HOME"), std::string::npos) << what;
    }
  }
}

}  // namespace
