#pragma once
// Where the user's files live: the home directory and the XDG data home, looked up afresh
// on every call (nothing is cached, so a changed environment is seen at once).
#include <filesystem>
#include <optional>

namespace quobe::base {

// $HOME when set and not empty, otherwise the password database's entry for this user.
std::optional<std::filesystem::path> home_dir();

// $XDG_DATA_HOME when it is absolute, otherwise ~/.local/share, otherwise ".".
std::filesystem::path data_home();

}  // namespace quobe::base
