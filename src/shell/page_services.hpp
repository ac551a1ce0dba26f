#pragma once
// Platform services the page reaches through the bridge beside the command table:
// names of the form "shell:<service>". Each service registers itself with a static
// PageServiceRegistration in its own file.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quobe::shell {

class Shell;

// Answers exactly once; `ok` false carries an error text in `body`, true a JSON text.
using PageReply = std::function<void(bool ok, std::string body)>;
using PageService = std::function<void(Shell&, const nlohmann::ordered_json& args, PageReply reply)>;

struct PageServiceRegistration {
  PageServiceRegistration(std::string_view name, PageService service);
};

// The service for a full bridge name ("shell:..."), or null.
const PageService* find_page_service(std::string_view name);

}  // namespace quobe::shell
