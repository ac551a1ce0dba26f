// The maker's web address and the support e-mail address are build settings; the page asks
// for them here instead of carrying its own copy.
#include "build_config.hpp"
#include "shell/page_services.hpp"

namespace quobe::shell {
namespace {

using Json = nlohmann::ordered_json;

const PageServiceRegistration kAppLinks("app_links", [](Shell&, const Json&, PageReply reply) {
  Json links = Json::object();
  links["support_email"] = build::kSupportEmail;
  links["maker_url"] = build::kMakerUrl;
  reply(true, links.dump());
});

}  // namespace
}  // namespace quobe::shell
