/*
 * Gives the display libraries their launch defaults and, separately, narrows a requested inspector
 * address to this machine. The defaults yield to whatever the environment already holds. The
 * address is judged as text alone, with no lookup, so the answer does not depend on name
 * resolution.
 */
#include "linux_display/linux_display.hpp"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quobe::linux_display {
namespace {

// A variable set to an empty string counts as set and is kept.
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

std::optional<std::string> loopback_inspector_address(std::string_view address) {
  // Splitting at the last colon keeps an IPv6 host whole: "[::1]:09222" gives "[::1]" and "09222",
  // and comes back as "[::1]:9222".
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = address.substr(0, colon), port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5) return std::nullopt;
  unsigned long number = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number == 0 || number > 65535) return std::nullopt;
  const std::string canonical_port = std::to_string(number);

  // Literal addresses only: a name could resolve to anything.
  bool loopback = false;
  std::string literal(host);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, literal.c_str(), &v4) == 1) {
    loopback = (ntohl(v4.s_addr) >> 24) == 127;
  } else if (literal.size() > 2 && literal.front() == '[' && literal.back() == ']') {
    literal = literal.substr(1, literal.size() - 2);
    loopback = inet_pton(AF_INET6, literal.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  }
  if (loopback) return std::string(host) + ":" + canonical_port;
  return "127.0.0.1:" + canonical_port;
}

}  // namespace quobe::linux_display
