// `kelvo apply` against kelvo-sim: manifests from a file and from standard
// input, applied again (update instead of create), faulty documents after
// good ones, an addon found by its display name, skipped documents, and
// failed calls; what was sent is read back from the simulator's journal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/kelvo_e2e.h"

namespace {

using kelvo::testing::expectFailure;
using kelvo::testing::ProcResult;
using json = nlohmann::json;

// Applies manifests as one signed-in user and compares the printed lines with the requests in the
// journal. The simulator keeps its state for the length of a test, so applying the same document
// twice in one test goes through creation first and update second.
class ApplyCmd : public kelvo::testing::KelvoSimTest {
 protected:
  // `input` becomes standard input, which the command reads when the file name is "-".
  ProcResult kelvo(std::vector<std::string> args, const std::string& input = "") {
    return kelvoAs(token_, std::move(args), input);
  }

  // Writes `yaml` to a file in the test's HOME and applies it.
  ProcResult applyFile(const std::string& yaml) {
    // The path is the same on each call, so a second manifest replaces the first.
    const std::string path = home_.str("manifest.yaml");
    kelvo::testing::writeFile(path, yaml);
    return kelvo({"apply", "-f", path});
  }

  // TCP connections the simulator has accepted, this question's own included.
  int acceptedConnections() const { return json::parse(sim_.control("GET", "connections").body)["accepted"]; }

  std::string token_ = sim_.issueToken();
};

// The name in a line "addon.kelvo.dev/NAME created": the service picks it.
std::string appliedAddon(const std::string& out) {
  // In "addon.kelvo.dev/git-proxy-x1 created" the prefix ends at 16 and the space is at 28, which
  // gives the 12 characters of "git-proxy-x1".
  const std::string prefix = "addon.kelvo.dev/";
  const size_t at = out.find(prefix);
  // No addon line gives an empty name, which the callers' checks on the output then report.
  if (at == std::string::npos) return "";
  const size_t from = at + prefix.size();
  return out.substr(from, out.find(' ', from) - from);
}

// Mixes the accepted spellings on purpose: names under metadata and display names at the top
// level, and kinds with and without a capital. The namespace is there to prove that it is not
// passed on.
const std::string kBotAndAddon = R"(apiVersion: kelvo.dev/v1
kind: Bot
metadata:
  name: alpha
  namespace: ignored
displayName: Alpha
chart: nanobot
spec:
  defaultModelProvider: anthropic
  learningMode: true
---
kind: addon
sourceRef: git-proxy
displayName: Team Proxy
spec:
  authType: basic
  firewallBypass: true
  parameters:
    defaultHost: gitlab.example.com
)";

TEST_F(ApplyCmd, CreatesFromAFileThenConfiguresWhenAppliedAgain) {
  auto first = applyFile(kBotAndAddon);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string addon = appliedAddon(first.out);
  // The new name starts with its source; the ending is the service's choice, so it is read from
  // the output and not spelled out.
  ASSERT_TRUE(addon.starts_with("git-proxy-")) << first.out;
  EXPECT_EQ(first.out, "bot.kelvo.dev/Alpha created\naddon.kelvo.dev/" + addon + " created\n");
  EXPECT_EQ(first.err, "");

  // The same text again: the bot is now found under "alpha" and the addon by its display name, so
  // both are updated. The bot's line changes from the display name to the name.
  auto again = applyFile(kBotAndAddon);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "bot.kelvo.dev/alpha configured\naddon.kelvo.dev/" + addon + " configured\n");

  EXPECT_EQ(requests("GetBot"), std::vector<json>(2, json::parse(R"({"version":1,"name":"alpha"})")))
      << "no namespace from the manifest";
  // The bot is created under its display name while the key is the manifest's name. The model
  // provider and learning mode are not part of this request; they appear in the update.
  EXPECT_EQ(requests("CreateBot"),
            std::vector<json>{json::parse(
                R"({"version":1,"name":"Alpha","chart":"nanobot","idempotency_key":"alpha"})")});
  EXPECT_EQ(requests("UpdateBot"), std::vector<json>{json::parse(R"({"version":1,"name":"alpha",
      "namespace":"alpha","display_name":"Alpha","default_model_provider":"anthropic","learning_mode":true})")})
      << "the chart is not sent on update";
  // One listing per run, needed because the manifest does not hold the addon's real name.
  EXPECT_EQ(requests("ListAddons"), std::vector<json>(2, json{{"version", 1}}));
  // authType from the manifest is sent as the parameter ingressAuthType, beside the parameters
  // listed there.
  const json params = {{"defaultHost", "gitlab.example.com"}, {"ingressAuthType", "basic"}};
  const json created = {{"version", 1}, {"source_ref", "git-proxy"}, {"parameters", params},
                        {"display_name", "Team Proxy"}, {"idempotency_key", "git-proxy-Team Proxy"}};
  EXPECT_EQ(requests("CreateAddon"), std::vector<json>{created})
      << "a nameless addon is keyed by source and display name; no firewall bypass on create";
  const json updated = {{"version", 1}, {"name", addon}, {"parameters", params},
                        {"display_name", "Team Proxy"}, {"firewall_bypass", true}};
  EXPECT_EQ(requests("UpdateAddon"), std::vector<json>{updated}) << "found by its display name";
}

TEST_F(ApplyCmd, AppliesStandardInputInOrder) {
  // Covers a comment at the head of a document, "BotInstance" as another word for a bot, and a bot
  // known by its display name alone.
  const std::string twoBots = "kind: bot\nname: first\n---\n# the second\nkind: BotInstance\ndisplayName: Second\n";
  const int before = acceptedConnections();
  auto r = kelvo({"apply", "-f", "-"}, twoBots);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bot.kelvo.dev/first created\nbot.kelvo.dev/Second created\n");
  // The first question is already counted in `before`, so only the second has to be taken off.
  // With before at 5, the run makes it 6 and the question 7, and 7 - 5 - 1 is 1.
  EXPECT_EQ(acceptedConnections() - before - 1, 1) << "four calls over one kept-alive connection";
  auto created = requests("CreateBot");
  ASSERT_EQ(created.size(), 2u);
  // Neither document names a chart, so the default "openclaw" is sent.
  EXPECT_EQ(created[0], json::parse(R"({"version":1,"name":"first","chart":"openclaw","idempotency_key":"first"})"));
  EXPECT_EQ(created[1],
            json::parse(R"({"version":1,"name":"Second","chart":"openclaw","idempotency_key":"Second"})"));
}

TEST_F(ApplyCmd, SkipsDocumentsThatNameNothingToApply) {
  // Separators and comments only: success, no output, not one call.
  for (const std::string& input : {std::string(""), std::string("---\n# nothing\n---\n...\n")}) {
    auto r = kelvo({"apply", "-f", "-"}, input);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // Looks for the service's name anywhere in the journal, which would catch a call to any of its
  // methods.
  EXPECT_EQ(sim_.control("GET", "journal").body.find("KelvoService"), std::string::npos);

  // The first two documents have neither a kind nor a sourceRef, so nothing says what they are,
  // and they are passed over without ending the run. The third shows that chartName works like
  // chart.
  auto r = kelvo({"apply", "-f", "-"},
                 "chartName: skipped\nname: skipped\n---\ndisplayName: Skipped\n---\nkind: bot\nchartName: nanobot\n"
                 "name: kept\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "bot.kelvo.dev/kept created\n");
  // The skipped documents did not even cause a lookup.
  EXPECT_EQ(requests("GetBot").size(), 1u);
  EXPECT_EQ(requests("CreateBot")[0]["chart"], "nanobot");
}

TEST_F(ApplyCmd, UpdatesTheAddonWhoseDisplayNameIsTheManifestName) {
  // No kind is given: the sourceRef is enough to treat the document as an addon.
  auto seeded = kelvo({"apply", "-f", "-"}, "sourceRef: mcpproxy\ndisplayName: tools\n");
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  const std::string addon = appliedAddon(seeded.out);
  EXPECT_EQ(seeded.out, "addon.kelvo.dev/" + addon + " created\n");

  // "tools" is not the name the service chose, so the addon can only be found by comparing it with
  // the display names.
  auto r = kelvo({"apply", "-f", "-"}, "kind: Addon\nmetadata:\n  name: tools\nsourceRef: mcpproxy\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "addon.kelvo.dev/" + addon + " configured\n");
  EXPECT_EQ(requests("CreateAddon").size(), 1u) << "not duplicated";
  // Fields the manifest leaves out are absent from the request, so the update does not send an
  // empty display name over the existing one.
  EXPECT_EQ(requests("UpdateAddon"), std::vector<json>{json({{"version", 1}, {"name", addon}})})
      << "empty display name, no parameters, no bypass";
}

TEST_F(ApplyCmd, AFaultyDocumentEndsTheRunAfterTheOnesBeforeIt) {
  struct Case {
    std::string third;
    std::string err;
  } cases[] = {
      {"kind: bot\nname: [x\n", "failed to parse YAML: yaml: line 9: did not find expected ',' or ']'"},
      {"kind: {bot: 1}\n", "failed to parse YAML: yaml: unmarshal errors: line 7: cannot unmarshal !!map into string"},
      {"kind: Deployment\n---\nkind: bot\nname: never\n", "unsupported resource kind \"Deployment\""},
      {"kind: addon\ndisplayName: d\n", "missing sourceRef for addon"},
      {"kind: bot\nname: caf\xe9\n", "failed to parse YAML: yaml: line 8: invalid UTF-8"},
      {"x: " + std::string(1000, '[') + "\n", "failed to parse YAML: yaml: line 7: exceeded max depth of 200"},
  };
  // The two good documents are created on the first run, then updated.
  std::string outcome = "created";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    auto r = kelvo({"apply", "-f", "-"}, "kind: bot\nname: a\n---\nkind: bot\nname: b\n---\n" + c.third);
    EXPECT_EQ(r.status, 1);
    // The lines for the good documents are printed although the run fails: what was applied before
    // the fault stays applied.
    EXPECT_EQ(r.out, "bot.kelvo.dev/a " + outcome + "\nbot.kelvo.dev/b " + outcome + "\n");
    EXPECT_EQ(r.err, c.err + "\n");
    outcome = "configured";
  }
  EXPECT_EQ(requests("CreateBot").size(), 2u) << "nothing after a faulty document";
  // The first of the six runs creates both bots and the other five update them, which makes 2 * 5
  // = 10 updates.
  EXPECT_EQ(requests("UpdateBot").size(), 2 * (std::size(cases) - 1));
}

TEST_F(ApplyCmd, FailedLookupsLeadToCreationAndFailedCallsNameTheWorkload) {
  // Both lookups fail, yet the run succeeds: a failed lookup is treated like one that found
  // nothing.
  fault("GetBot", "internal", "lookup broke");
  fault("ListAddons", "unavailable", "listing broke");
  auto r = kelvo({"apply", "-f", "-"}, "kind: bot\nname: b\n---\nsourceRef: git-proxy\n");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string addon = appliedAddon(r.out);
  EXPECT_EQ(r.out, "bot.kelvo.dev/b created\naddon.kelvo.dev/" + addon + " created\n");
  // With no display name the key is the source, the hyphen and an empty text.
  EXPECT_EQ(requests("CreateAddon")[0]["idempotency_key"], "git-proxy-") << "source and a lone hyphen";

  // The bot exists from the run above and its lookup answers again, so this run gets as far as the
  // update.
  fault("UpdateBot", "failed_precondition", "busy");
  expectFailure(kelvo({"apply", "-f", "-"}, "kind: bot\nname: b\n"),
                "failed to update bot \"b\": failed_precondition: busy\n");
  fault("CreateBot", "resource_exhausted", "quota");
  // A failed creation names the bot by its display name, "New", where the failed update above used
  // the manifest's name.
  expectFailure(kelvo({"apply", "-f", "-"}, "kind: bot\nname: new\ndisplayName: New\n"),
                "failed to create bot \"New\": resource_exhausted: quota\n");
  fault("UpdateAddon", "internal", "boom");
  // Here the manifest holds the name the service chose, so the addon is matched by that and not by
  // a display name.
  expectFailure(kelvo({"apply", "-f", "-"}, "name: " + addon + "\nsourceRef: git-proxy\n"),
                "failed to update addon \"" + addon + "\": internal: boom\n");
  // With neither a name nor a display name, the message falls back to the source.
  expectFailure(kelvo({"apply", "-f", "-"}, "sourceRef: nope\n"),
                "failed to create addon \"nope\": not_found: addon source \"nope\" not found\n");
}

TEST_F(ApplyCmd, TheManifestIsReadBeforeSignIn) {
  // No token and no service: the reading fails first.
  auto missing = runKelvo({"apply", "-f", home_.str("none.yaml")}, homeEnv());
  // The path appears twice: once from the command and once from the error of the failed open.
  expectFailure(missing, "failed to read " + home_.str("none.yaml") + ": open " + home_.str("none.yaml") +
                             ": no such file or directory\n");
  // An empty file name and a missing flag are told apart, each with its own message.
  expectFailure(runKelvo({"apply", "-f", ""}, homeEnv()), "must specify -f/--filename\n");
  expectFailure(runKelvo({"apply"}, homeEnv()), "required flag(s) \"filename\" not set\n");
  // The simulator is running, so an empty record shows that the commands stopped before calling
  // it.
  EXPECT_EQ(sim_.control("GET", "journal").body.find("KelvoService"), std::string::npos);
}

}  // namespace
