#pragma once
// The long help of the addon administration commands: a summary sentence and
// five labelled items, so every command answers the same five questions.

#include <string>

namespace kelvo::cmd {

struct HelpItems {
  std::string summary;
  std::string changes;
  std::string secretVisibility;
  std::string requiredIdentifiers;
  std::string versionSemantics;
  std::string expectedOutput;
};

inline std::string longHelp(const HelpItems& h) {
  return h.summary + "\n\n- Changes: " + h.changes + "\n- Secret Visibility: " + h.secretVisibility +
         "\n- Required Identifiers: " + h.requiredIdentifiers + "\n- Version Semantics: " + h.versionSemantics +
         "\n- Expected Output: " + h.expectedOutput;
}

}  // namespace kelvo::cmd
