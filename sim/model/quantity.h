#pragma once
// Resource quantities as workloads state them ("500m" or "2" CPUs, "512Mi" or
// "2Gi" of memory and disk), so allocations can be checked, summed against
// the quota and priced.

#include <cstdint>
#include <optional>
#include <string>

namespace kelvo::sim {

// "250m", "1", "1.5" → millicores; nullopt when malformed or not positive.
std::optional<int64_t> parseCpu(const std::string& s);
// "512Mi", "2Gi", "1G", "1000" → bytes; nullopt when malformed or not positive.
std::optional<int64_t> parseBytes(const std::string& s);
// 1500 → "1500m", 2000 → "2".
std::string formatCpu(int64_t millicores);
// Whole Gi or Mi where exact ("2Gi", "512Mi"), otherwise plain bytes.
std::string formatBytes(int64_t bytes);

}  // namespace kelvo::sim
