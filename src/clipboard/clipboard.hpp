#pragma once
// Clipboard history: the last distinct texts copied on the desktop, newest first.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quobe {

struct ClipboardEntry {
  std::string text;
  std::uint64_t timestamp = 0;
};

struct ClipboardHistory {
  std::vector<ClipboardEntry> entries;
  std::size_t max_entries = 15;
};

}  // namespace quobe
