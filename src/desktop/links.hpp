#pragma once
// Which addresses the app hands to the desktop's default handler.
#include <string_view>

namespace quobe {

// http, https, mailto and tel addresses with something after the scheme.
bool is_external_url(std::string_view url);

}  // namespace quobe
