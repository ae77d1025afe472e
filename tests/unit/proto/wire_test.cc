// The binary encoding of the schema: byte-exact encodings of small messages
// (field numbers, map entries, presence) and a lossless round trip of records
// that mix maps, enums, 64-bit integers and nested messages.

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <google/protobuf/message.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "kelvo/v1/api.pb.h"
#include "kelvo/v1/mcpproxy.pb.h"

namespace {

namespace v1 = kelvo::v1;
using google::protobuf::Message;

// Two lowercase digits per byte with spaces between, so 300 as a varint reads "ac 02"; no bytes
// give an empty string. The loop variable must be unsigned: with a signed char, bytes from 0x80 up
// would shift to a negative index into kDigits.
std::string hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

// Holds a factory instead of a message because the cases use different message types; the base
// pointer lets one loop serialize them all.
struct EncodingCase {
  std::string what;
  std::function<std::unique_ptr<Message>()> make;
  std::string want;  // hex bytes
};

TEST(WireTest, EncodesFixedFieldNumbers) {
  const std::vector<EncodingCase> cases = {
      {"nested record, int64 and enum by field number",
       [] {
         // 0a 05 opens field 1 with five bytes: 0a 01 77 is its field 1, "w", and 28 01 its field
         // 5, 1. Then 10 ac 02 is field 2 with 300 (44 + 2 * 128), and 30 03 is field 6 with enum
         // number 3.
         auto m = std::make_unique<v1::GetNetworkUsageResponse>();
         auto* p = m->add_periods();
         p->set_workload_uid("w");
         p->set_sent_bytes(1);
         m->set_received_bytes(300);
         m->set_status(v1::NETWORK_USAGE_STATUS_TEMPORARILY_UNAVAILABLE);
         return m;
       },
       "0a 05 0a 01 77 28 01 10 ac 02 30 03"},
      {"map entry with key 1 and value 2",
       [] {
         // 52 is field 10 with a length (10 * 8 + 2), and its six bytes hold the entry. A single
         // entry keeps the bytes predictable, since the order of map entries on the wire is not
         // fixed.
         auto m = std::make_unique<v1::Bot>();
         (*m->mutable_addon_statuses())["a"] = "b";
         return m;
       },
       "52 06 0a 01 61 12 01 62"},
      {"negative int64 is a ten-byte varint, not zigzag",
       [] {
         // 18 is field 3 as a varint. The value is sign-extended to 64 bits: nine ff bytes carry
         // 63 of them and the final 01 the last. Zigzag would have made it 18 01.
         auto m = std::make_unique<v1::MutationMetadata>();
         m->set_config_version(-1);
         return m;
       },
       "18 ff ff ff ff ff ff ff ff ff 01"},
      {"zero scalars without presence are not encoded",
       [] {
         auto m = std::make_unique<v1::GetNetworkUsageResponse>();
         m->set_received_bytes(0);
         m->set_status(v1::NETWORK_USAGE_STATUS_UNSPECIFIED);
         return m;
       },
       ""},
      {"optional field set to its zero value is encoded",
       [] {
         // 12 00 is the empty string in field 2 and 38 00 is false in field 7. The bytes follow
         // the field numbers, not the order of the setters.
         auto m = std::make_unique<v1::MCPProxyUpstreamInput>();
         m->set_enabled(false);
         m->set_protocol("");
         return m;
       },
       "12 00 38 00"},
  };
  for (const auto& c : cases) {
    auto m = c.make();
    std::string bytes;
    ASSERT_TRUE(m->SerializeToString(&bytes)) << c.what;
    EXPECT_EQ(hex(bytes), c.want) << c.what;
  }
}

TEST(WireTest, RoundTripKeepsMapsEnumsInt64AndNestedRecords) {
  v1::AddonSource source;
  source.set_name("git-proxy");
  source.add_ui_features(v1::ADDON_UI_SECTION_GIT_PROXY);
  source.add_ui_features(v1::ADDON_UI_SECTION_ASSIGN_BOTS);
  source.add_ui_install_settings(v1::ADDON_UI_INSTALL_SETTING_CNPG_INSTANCE_SELECTOR);
  auto& param = (*source.mutable_parameters())["replicas"];
  param.set_type("int");
  param.set_required(true);
  (*source.mutable_parameters())["empty"];  // an entry whose value is all defaults
  source.mutable_default_allocation()->set_memory("1Gi");
  source.mutable_allocation_changeable()->set_disk(true);

  v1::GetAccountQuotaResponse quota;
  quota.set_max_bots(std::numeric_limits<int64_t>::max());
  quota.set_allocation_remaining_eur_micros(std::numeric_limits<int64_t>::min());
  // 2^53 + 1 is 9007199254740993; passing through a double would turn it into 9007199254740992, so
  // a detour through floating point would show.
  quota.set_network_credit_balance_bytes(int64_t{1} << 53 | 1);  // not exact as a double
  quota.mutable_used()->set_cpu("250m");
  auto* policy = quota.mutable_network_policy();
  policy->set_stage(v1::NETWORK_POLICY_STAGE_LOW);
  policy->add_workload_rates()->set_egress_bits_per_second(-5);
  auto* workload = quota.add_workloads();
  // 68719476736 needs more than 32 bits, so a field narrowed to 32 bits would lose it.
  workload->add_purchases()->set_ram_bytes(int64_t{64} << 30);

  // A stage the client does not know yet must survive, not turn into zero.
  v1::NetworkPolicyStatus future;
  // Proto3 enums are open: a number without a name is kept as it is in the field and written out
  // again.
  future.set_stage(static_cast<v1::NetworkPolicyStage>(42));

  const std::vector<const Message*> originals = {&source, &quota, &future};
  for (const Message* original : originals) {
    std::string bytes;
    ASSERT_TRUE(original->SerializeToString(&bytes));
    // New() makes an empty message of the same concrete type and hands it to the caller to own.
    std::unique_ptr<Message> decoded(original->New());
    ASSERT_TRUE(decoded->ParseFromString(bytes));
    // Compares field by field, so the order in which map entries were written does not matter.
    EXPECT_TRUE(google::protobuf::util::MessageDifferencer::Equals(*original, *decoded))
        << original->GetTypeName() << "\nwant: " << original->ShortDebugString()
        << "\ngot:  " << decoded->ShortDebugString();
  }
}

}  // namespace
