#pragma once
// `kelvo account`: the signed-in account's quota, spending limits, workload
// allocations and measured network traffic.

#include <string>

#include "cli/command.h"
#include "cmd/command_env.h"
#include "core/error.h"
#include "kelvo/v1/api.pb.h"

namespace kelvo::cmd {

// The group: quota, workloads, set-limits, network-usage.
cli::Command newAccountCmd(const CommandEnv& env);

// The workload that `account workloads X` shows: the one whose UID is X, else
// the only one in namespace X. Comparisons are exact.
Result<const kelvo::v1::AccountWorkloadAllocation*> selectWorkload(const kelvo::v1::GetAccountQuotaResponse& quota,
                                                                   const std::string& x);

// Whether eurToMicros has a value for `eur`: finite, and its micro-euros
// within a 64-bit signed integer.
bool eurFitsMicros(double eur);
// Euros from the command line to the micro-euros the service counts in:
// multiplied in double precision, then truncated toward zero. Only for an
// amount eurFitsMicros accepts.
std::int64_t eurToMicros(double eur);

}  // namespace kelvo::cmd
