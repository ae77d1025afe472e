#pragma once
// An SSH jump host addon's own state. Its SSH service comes up with the
// install: the addon's SSH status is Pending until then and Ready after.

#include "sim/model/addon_kind_model.h"

namespace kelvo::sim {

class SshJumpHostModel : public AddonKindModel {
 public:
  static constexpr const char* kSource = "ssh-jumphost";
  static constexpr const char* kKind = "an SSH jump host";

  void created(kelvo::v1::Addon& a) { a.mutable_ssh_status()->set_phase("Pending"); }
  void ready(kelvo::v1::Addon& a) { a.mutable_ssh_status()->set_phase("Ready"); }
};

}  // namespace kelvo::sim
