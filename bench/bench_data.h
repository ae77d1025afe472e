/*
 * Fills a listing message in memory with one loop, where only the names, display name, uid and
 * service URL depend on the index. Equal counts therefore give equal content, which keeps runs
 * comparable. The benchmarks build it before their timed loops, so its cost stays out of the
 * results.
 */
#pragma once
// The answers the benchmarks work on: a bot listing shaped like the platform's
// (every field a real bot carries), at the size the whole-process benchmark
// uses.

#include "kelvo/v1/api.pb.h"

namespace kelvo::bench {

inline constexpr int kBots = 10'000;

inline kelvo::v1::ListBotsResponse botListing(int count = kBots) {
  kelvo::v1::ListBotsResponse resp;
  for (int i = 0; i < count; ++i) {
    const std::string name = "seed-" + std::to_string(i + 1);
    auto* b = resp.add_bots();
    b->mutable_meta()->set_name(name);
    b->mutable_meta()->set_namespace_(name);
    // The two escaped bytes are the UTF-8 degree sign, so the printers also meet text beyond
    // ASCII.
    b->mutable_meta()->set_display_name("Seeded bot n\xc2\xb0" + std::to_string(i + 1));
    // Starting at 100000000000 keeps the last group at twelve digits, as a UUID has: i = 41 gives
    // 100000000041.
    b->mutable_meta()->set_uid("5f0c6b9e-3d4a-4e8b-9a51-" + std::to_string(100000000000 + i));
    b->set_phase("Running");
    b->set_lifecycle_state("running");
    b->set_service_url("https://" + name + ".bots.kelvo.local");
    b->set_chart_name("openclaw");
    b->set_chart_version("1.4.2");
    b->set_latest_chart_version("1.4.2");
    b->set_applied_chart_version("1.4.2");
    b->set_default_model_provider("anthropic");
    auto* port = b->add_exposed_ports();
    port->set_port(18789);
    port->set_protocol("http");
    b->set_memory_limit_gib(2);
    b->set_dashboard_reachable(true);
    b->set_configuration_state("Applied");
    b->set_terminal_supported(true);
    b->mutable_allocation()->set_cpu("1");
    b->mutable_allocation()->set_memory("2Gi");
    b->mutable_allocation()->set_disk("10Gi");
    auto* h = b->mutable_helm_release_health();
    h->set_phase("Ready");
    h->set_reason("InstallSucceeded");
    h->set_message("Helm install of 1.4.2 succeeded");
  }
  return resp;
}

}  // namespace kelvo::bench
