#pragma once
// The command line of kelvo-sim.

#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"

namespace kelvo::sim {

struct SimOptions {
  std::string listen = "127.0.0.1:8470";
  bool allow_non_loopback = false;    // --listen may name an address others can reach
  std::string tls_cert;
  std::string tls_key;
  std::string state_file;             // persisted model; empty keeps it in memory
  bool auto_approve = false;          // sign-ins are approved without a page
  std::string user;                   // who signs in on auto-approval; empty: the first regular user
  std::chrono::seconds token_ttl{3600};
  std::chrono::seconds device_code_ttl{600};
  int device_interval = 5;            // seconds between device-code polls
  std::chrono::milliseconds provision_time{3000};  // Pending to Running
  std::chrono::milliseconds delete_time{2000};     // Deleting to gone
  std::chrono::milliseconds upstream_connect_time{0};  // an MCP proxy upstream connecting
  std::string release_version;        // /downloads/version.json; empty: 404
  std::string download_url;
  size_t body_limit = 4 * 1024 * 1024;
  bool help = false;
};

// One flag of kelvo-sim as its help and its manual page describe it.
struct SimFlag {
  std::string names;    // "--listen", or "-h, --help"
  std::string value;    // the value's placeholder ("HOST:PORT"); empty for a switch
  std::string usage;
};

// Every flag, in the order help lists them. The help text and the manual page
// are both made from this list, so neither can miss a flag the other has.
const std::vector<SimFlag>& simFlags();
// What kelvo-sim is, in the words its help opens with.
std::string simSummary();

// Parses the arguments after the program name ("--flag value" or "--flag=value").
Result<SimOptions> parseSimOptions(const std::vector<std::string>& args);
std::string simUsage();

}  // namespace kelvo::sim
