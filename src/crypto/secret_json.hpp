#pragma once
// JSON parsing that leaves no copy of its input in released memory. nlohmann's lexer keeps
// a raw copy of every token in a std::vector of the input's character type and builds each
// string in a string_t: reading the input as SecretByte (whose std::allocator wipes, below)
// and parsing into SecretJson (whose strings wipe) reaches both copies.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "crypto/crypto.hpp"

namespace quobe::crypto {
enum class SecretByte : unsigned char {};
}  // namespace quobe::crypto

template <>
struct std::allocator<quobe::crypto::SecretByte> : quobe::crypto::ZeroingAllocator<quobe::crypto::SecretByte> {
  allocator() noexcept = default;
  template <class U>
  allocator(const allocator<U>&) noexcept {}  // NOLINT: rebinding is implicit by design
};

namespace quobe::crypto {

using SecretJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, SecureString::Buffer>;

// Walks bytes as SecretBytes, for SecretJson::parse and sax_parse.
struct SecretByteIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = SecretByte;
  using difference_type = std::ptrdiff_t;
  using pointer = const SecretByte*;
  using reference = SecretByte;

  const std::uint8_t* p = nullptr;
  SecretByte operator*() const { return SecretByte{*p}; }
  SecretByteIterator& operator++() {
    ++p;
    return *this;
  }
  SecretByteIterator operator++(int) {
    auto old = *this;
    ++p;
    return old;
  }
  bool operator==(const SecretByteIterator&) const = default;
};

// Overwrites every string of a JSON value, the inline buffer of a short one included (its
// string object is released by the plain allocator); object keys are names, not secrets.
template <class J>
void wipe_strings(J& j) {
  if (j.is_string()) {
    auto& s = j.template get_ref<typename J::string_t&>();
    crypto::wipe(s.data(), s.capacity());
  } else if (j.is_structured()) {
    for (auto& e : j) wipe_strings(e);
  }
}

template <class J>
struct WipeStrings {
  J& json;
  bool on;
  ~WipeStrings() {
    if (on) wipe_strings(json);
  }
};

}  // namespace quobe::crypto
