// `kelvo addon mcpproxy profile`: limited-tool access profiles.

#include <utility>

#include "cmd/addon/mcp_proxy/mcp_proxy.h"
#include "cmd/command_row.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {
namespace {

namespace v1 = kelvo::v1;

// A bad --tool ends the command before the configuration is read.
template <typename Req>
Result<void> profileTools(RowCall& call) {
  // All values are parsed before the request is touched, so a bad one adds no tools. With no
  // --tool the map is empty and the insert adds nothing.
  TRY(auto tools, parseMCPProxyToolSelections(call.flags.strings("tool")));
  call.req<Req>().mutable_profile()->mutable_tools()->insert(tools.begin(), tools.end());
  return {};
}

// create and update share their flags and differ only in the call.
template <typename Req, auto Method>
CommandRow profileRow(const char* verb) {
  // Req has to be the request type that Method takes, because the hook fills the request as a Req
  // and the template does not tie the two together. The verb opens both texts: "create" gives
  // "create ADDON PROFILE" and "create an access profile". --tool has no field path since its
  // values must first be split and grouped by profileTools.
  return {.use = std::string(verb) + " ADDON PROFILE",
          .short_ = std::string(verb) + " an access profile",
          .procedure = procedure<Method>(),
          .positional = {"addon_name", "profile.name"},
          .flags = {flagStrings("upstream", "allowed upstream name (repeatable)").to("profile.upstream_names"),
                    flagStrings("tool", "allowed tool as UPSTREAM=TOOL (repeatable; omit for all tools on an upstream)")},
          .before = profileTools<Req>};
}

}  // namespace

// The create and update requests carry a whole profile, so their name goes to profile.name; get
// and delete only point at one, through profile_name.
cli::Command newMCPProxyProfileCmd(const CommandEnv& env) {
  cli::Command group{.use = "profile", .short_ = "Manage limited-tool access profiles"};
  addRows(group, env, {
      {.use = "list ADDON",
       .short_ = "List access profiles",
       .procedure = procedure<&v1::KelvoServiceClient::ListMCPProxyProfiles>(),
       .positional = {"addon_name"}},
      {.use = "get ADDON PROFILE",
       .short_ = "Get an access profile",
       .procedure = procedure<&v1::KelvoServiceClient::GetMCPProxyProfile>(),
       .positional = {"addon_name", "profile_name"}},
      profileRow<v1::CreateMCPProxyProfileRequest, &v1::KelvoServiceClient::CreateMCPProxyProfile>("create"),
      profileRow<v1::UpdateMCPProxyProfileRequest, &v1::KelvoServiceClient::UpdateMCPProxyProfile>("update"),
      {.use = "delete ADDON PROFILE",
       .short_ = "Delete an access profile",
       .procedure = procedure<&v1::KelvoServiceClient::DeleteMCPProxyProfile>(),
       .positional = {"addon_name", "profile_name"}}});
  return group;
}

}  // namespace kelvo::cmd
