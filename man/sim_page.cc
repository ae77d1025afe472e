/*
 * Builds the kelvo-sim page from two sources: fixed facts written here as roff, and the summary
 * and flags that the simulator itself declares, so a new flag reaches the page without an edit
 * here. simPage appends the sections in page order; the constants go in unchanged, and declared
 * text is escaped first.
 */
#include "man/sim_page.h"

#include "man/roff.h"
#include "sim/options.h"

namespace kelvo::man {
namespace {

constexpr const char* kRunning = R"(The first line \fBkelvo\-sim\fR prints is its base URL, the second the
ready line.
SIGTERM or SIGINT stops it gracefully: no new connections, answers in
progress finish (for at most two seconds), the state file is written, and it
prints \(lqkelvo\-sim stopped\(rq.
)";

// What a person must know before starting it anywhere but on their own
// machine for their own use.
constexpr const char* kSecurity = R"(\fBkelvo bot shell\fR and \fBkelvo addon shell\fR against \fBkelvo\-sim\fR run
a real shell on the host, as the user who started \fBkelvo\-sim\fR, in a
folder of its own per workload under the temporary folder.
Nothing confines that shell: it reads and writes whatever that user may.
.PP
\fBkelvo\-sim\fR therefore listens on loopback unless
\fB\-\-allow\-non\-loopback\fR is given.
With it, anyone who can reach the address can sign in and run commands on
the host as that user; give it only on a machine and network you trust.
)";

// These meanings are plain text, not read from constants, so a changed exit status has to be
// changed here too.
constexpr const char* kExitStatus = R"(.TP
.B 0
Stopped by SIGTERM or SIGINT, the state written; or \fB\-\-help\fR.
.TP
.B 1
It could not start (the address is taken, the state file cannot be read) or
could not write its state when stopping.
.TP
.B 2
A flag is unknown, lacks its value or has a value it cannot use.
)";

std::string optionEntry(const sim::SimFlag& f) {
  std::string tag;
  std::string names = f.names;
  // Sets each spelling in bold and leaves the commas roman. For "-p, --port" the comma is found at
  // 2, giving "-p"; start moves to 4, no further comma is found, and "--port" ends the loop.
  for (size_t start = 0; start <= names.size();) {
    size_t comma = names.find(", ", start);
    std::string name = names.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    tag += (tag.empty() ? "" : ", ") + bold(name);
    if (comma == std::string::npos) break;
    start = comma + 2;
  }
  if (!f.value.empty()) tag += " " + italic(f.value);
  return ".TP\n" + tag + "\n" + wrap(escape(f.usage));
}

}  // namespace

std::string simPage(const PageInfo& info) {
  std::string out = titleLine("kelvo-sim", info);
  out += ".SH NAME\nkelvo\\-sim \\- a local stand\\-in for the kelvo platform\n";
  out += ".SH SYNOPSIS\n" + bold("kelvo-sim") + " [flags]\n";
  // kRunning continues DESCRIPTION, so .PP parts it from the summary without a new heading.
  out += ".SH DESCRIPTION\n" + paragraphs(sim::simSummary()) + ".PP\n" + kRunning;
  out += ".SH OPTIONS\n";
  for (const sim::SimFlag& f : sim::simFlags()) out += optionEntry(f);
  out += ".SH SECURITY\n";
  out += kSecurity;
  out += ".SH EXIT STATUS\n";
  out += kExitStatus;
  out += ".SH SEE ALSO\n.BR kelvo (1)\n";
  return out;
}

}  // namespace kelvo::man
