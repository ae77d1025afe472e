/*
 * Turns the terminal WebSocket's query into a TerminalRequest and maps a workload's names to its
 * sandbox path, refusing names that are not one plain path component.
 */
#include "sim/terminal/terminal_request.h"

#include "sim/server/http.h"

namespace kelvo::sim {
namespace {

bool safeComponent(const std::string& s) {
  return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos && s.find('\0') == std::string::npos;
}

}  // namespace

Result<TerminalRequest> parseTerminalRequest(std::string_view query) {
  auto form = parseForm(query);
  TerminalRequest r;
  std::string addon = formValue(form, "addon");
  // A nonempty "addon" wins over "bot", and "bot" wins over "name".
  if (!addon.empty()) {
    r.addon = true;
    r.name = addon;
  } else {
    r.name = formValue(form, "bot");
    if (r.name.empty()) r.name = formValue(form, "name");
  }
  if (r.name.empty()) return fail("a bot or addon name is required");
  r.ns = formValue(form, "namespace");
  r.pod = formValue(form, "pod");
  r.container = formValue(form, "container");
  r.shell = formValue(form, "shell");
  r.command = formValue(form, "command");
  // Any value but exactly "false", an empty one included, asks for a terminal.
  r.tty = formValue(form, "tty") != "false";
  return r;
}

Result<std::string> sandboxDirectory(const std::string& root, const std::string& user, bool addon,
                                     const std::string& ns, const std::string& name) {
  // An addon's path has no namespace part, so ns is checked for bots only.
  if (!safeComponent(user) || !safeComponent(name) || (!addon && !safeComponent(ns)))
    return fail("the workload's name cannot name a directory");
  if (addon) return root + "/" + user + "/addons/" + name;
  return root + "/" + user + "/bots/" + ns + "/" + name;
}

}  // namespace kelvo::sim
