#include "linux_display/linux_display.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quobe::linux_display {
namespace {

void set_if_unset(const char* name, const char* value) {
  if (std::getenv(name) != nullptr) return;
  if (setenv(name, value, 0) != 0) {
    std::fprintf(stderr, "failed to set %s: %s\n", name, std::strerror(errno));
    std::_Exit(101);
  }
}

}  // namespace

void apply_launch_env() {
  set_if_unset("GDK_BACKEND", "x11");
  set_if_unset("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
}

}  // namespace quobe::linux_display
