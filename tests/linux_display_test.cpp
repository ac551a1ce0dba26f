/*
 * Checks two launch-time rules of linux_display: which environment defaults it sets and which
 * inspector addresses it accepts. Both tests walk a table of cases. The first changes the
 * process's real environment, so guards put the old values back afterwards.
 */
#include "linux_display/linux_display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace quobe {
namespace {

// Restores an environment variable when the test ends, whatever happens.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // Copied into a string because a later setenv may invalidate getenv's pointer. A null result
    // leaves old_ empty, which keeps "unset" distinct from "set to an empty string".
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(LaunchEnv, SetsOnlyWhatIsUnset) {
  EnvGuard backend("GDK_BACKEND"), dmabuf("WEBKIT_DISABLE_DMABUF_RENDERER");
  struct Case {
    const char* backend;  // null: unset before the call
    const char* dmabuf;
    const char* want_backend;
    const char* want_dmabuf;
  };
  // An empty string counts as set: the third row expects both variables to stay empty.
  const Case cases[] = {
      {nullptr, nullptr, "x11", "1"},
      {"wayland", nullptr, "wayland", "1"},
      {"", "", "", ""},
      {nullptr, "0", "x11", "0"},
  };
  for (const Case& c : cases) {
    // Both variables are reset for each row, or values left by the previous call would look like
    // the user's own.
    c.backend ? setenv("GDK_BACKEND", c.backend, 1) : unsetenv("GDK_BACKEND");
    c.dmabuf ? setenv("WEBKIT_DISABLE_DMABUF_RENDERER", c.dmabuf, 1) : unsetenv("WEBKIT_DISABLE_DMABUF_RENDERER");
    linux_display::apply_launch_env();
    EXPECT_STREQ(std::getenv("GDK_BACKEND"), c.want_backend);
    EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), c.want_dmabuf);
  }
}

TEST(LaunchEnv, TheInspectorServerListensOnLoopbackOnly) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"127.0.0.1:9222", "127.0.0.1:9222"},
      {"127.8.9.10:9222", "127.8.9.10:9222"},
      {"[::1]:9222", "[::1]:9222"},
      {"0.0.0.0:9222", "127.0.0.1:9222"},
      {"192.168.1.20:9222", "127.0.0.1:9222"},
      {"[::]:9222", "127.0.0.1:9222"},
      {"localhost:9222", "127.0.0.1:9222"},
      {":9222", "127.0.0.1:9222"},
      {"128.0.0.1:09222", "127.0.0.1:9222"},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:0", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:92x2", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [asked, expected] : cases) {
    EXPECT_EQ(linux_display::loopback_inspector_address(asked), expected) << asked;
  }
}

}  // namespace
}  // namespace quobe
