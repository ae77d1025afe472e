/*
 * Holds the hand-written roff for the program's own page and hands it over as one PageExtras
 * value. commandPage copies these strings as they stand, adding just the .SH line of each section,
 * so nothing here is escaped or wrapped later. Each literal therefore has to escape its own
 * hyphens, end with a newline, and begin a line with a dot only where a request is meant. Raw
 * string literals let the roff backslashes be written once.
 */
#include "man/kelvo_sections.h"

namespace kelvo::man {
namespace {

// Written in roff: each is a part of the page, not help text, so it carries
// its own markup. Keep every variable here one that kelvo really reads.
constexpr const char* kDescription = R"(\fBkelvo\fR is the command\-line client of the Kelvo platform, where
signed\-in users run bots (chat and AI agent workloads) and addons (Git Proxy,
MCPProxy, SSH JumpHost and others).
It talks only to the platform service: Connect unary calls carrying
protobuf over HTTPS, OAuth 2.0 sign\-in, a remote shell over WebSocket, YAML
manifests, and JSON or aligned\-table output.
.PP
Each command has a page of its own, named after its path:
\fBkelvo\-bot\-create\fR(1) describes \fBkelvo bot create\fR.
Every command also answers \fB\-\-help\fR.
)";

// .EX and .EE keep the commands as laid out, and .RS 4 with .RE indents them; a missing .RE would
// leave the text after it indented too. The remarks behind "#" are shell comments, so a line
// copied whole still runs.
constexpr const char* kTour = R"(Sign in once; the credentials go to the configuration file:
.RS 4
.EX
kelvo auth login                      # device sign\-in; \-\-browser opens a browser
kelvo auth whoami \-o table
.EE
.RE
.PP
Run a bot, look at it and use its shell:
.RS 4
.EX
kelvo bot create \-\-name demo \-\-wait
kelvo bot list \-o table
kelvo bot shell demo \-\- uname \-a   # the remote status becomes kelvo's
.EE
.RE
.PP
Describe bots and addons in a YAML manifest and apply it; a second run
changes nothing:
.RS 4
.EX
kelvo apply \-f workloads.yaml
.EE
.RE
.PP
Keep several platforms apart with contexts:
.RS 4
.EX
kelvo auth set\-context dev \-\-base\-url http://127.0.0.1:8470 \-\-use
kelvo auth contexts
.EE
.RE
.PP
\fBkelvo\-sim\fR(1), packaged apart, is a local stand\-in for the platform to
try all of this without an account.
)";

// Each .TP takes the next line as its tag and the text after it as the indented body; the .PP near
// the end returns to the left margin. The signal statuses follow from the tag: SIGINT is 2, so
// 128+2 gives 130, and SIGTERM is 15, giving 143. A status of 256 needs its rule because a process
// status keeps eight bits, which would turn it into 0.
constexpr const char* kExitStatus = R"(.TP
.B 0
The command succeeded.
.TP
.B 1
The command failed; one line on standard error says why, and standard
output stays empty (\fBapply\fR keeps the lines of the documents it applied
before the failure).
A command stopped by SIGINT, SIGTERM or SIGHUP reports the cancellation and
exits with 1 too.
.TP
.B 1\-255
A remote command run through \fBbot shell\fR or \fBaddon shell\fR ended with
this status, and \fBkelvo\fR exits with it, silently.
A status no process can carry (256, a negative one) becomes 1, so that a
failure never reads as success.
.TP
.B 128+\fIn\fP
A command still running 800 ms after the signal \fIn\fR that asked it to
stop, or given a second such signal, is ended at once (130 for SIGINT,
143 for SIGTERM), after a terminal left in raw mode by an interactive shell
is put back.
.PP
A reader that closes the pipe \fBkelvo\fR writes to ends it by SIGPIPE, as
it ends any filter.
)";

// Taken together, the entries give the order for the base URL: the flag, the context,
// KELVO_BASE_URL, KELVO_DEFAULT_BASE_URL, then the built-in endpoint; a change to one entry has to
// keep the others true. In the .BR line the quoted ", " arguments fall on the roman turns, so only
// the variable names are bold.
constexpr const char* kEnvironment = R"(.TP
.B KELVO_CONFIG
The configuration file, when \fB\-\-config\fR is not given.
.TP
.B KELVO_TOKEN
An access token.
When set, it replaces all context handling: the command runs as the context
named \(lqenv\(rq with this token.
.TP
.B KELVO_CONTEXT
The context to use when \fB\-\-context\fR is not given.
.TP
.B KELVO_BASE_URL
The platform's base URL when neither \fB\-\-base\-url\fR nor the context gives
one.
.TP
.B KELVO_DEFAULT_BASE_URL
The base URL when \fBKELVO_BASE_URL\fR is empty too; without it the built\-in
endpoint is used.
.TP
.B XDG_CONFIG_HOME
Where the configuration folder is looked for (see FILES).
.TP
.B HOME
The home folder, for the configuration file's default path; when unset, the
password database's entry is used.
.TP
.B BROWSER
The program \fBkelvo auth login \-\-browser\fR runs with the sign\-in address.
.TP
.BR HTTPS_PROXY ", " HTTP_PROXY ", " NO_PROXY
The proxies for https and http addresses and the hosts reached without one
(the lower\-case names are read when these are unset).
\fBHTTP_PROXY\fR is ignored when \fBREQUEST_METHOD\fR is set, as in a CGI
program, where a client could have set it.
.TP
.B REQUEST_METHOD
See \fBHTTP_PROXY\fR.
.TP
.B SSL_CERT_FILE
A PEM file of trusted certification authorities, in place of the system's.
.TP
.B SSL_CERT_DIR
A folder of hashed certificates of trusted authorities, in place of the
system's.
.TP
.B TERM
When \(lqdumb\(rq, no status line is drawn on standard error during long
waits.
.TP
.B BASH_COMP_DEBUG_FILE
A file that completion appends its reasons to when it offers nothing (a
completion never writes on the terminal).
)";

// The numbered list is an order of precedence, so its items can't be rearranged freely. .RS and
// .RE nest it inside the entry of the configuration file, and \% at the start of a word keeps roff
// from hyphenating a path. .IR joins its two arguments, so the lock file reads "config.yaml.lock"
// with the added part in roman.
constexpr const char* kFiles = R"(.TP
.I ~/.config/kelvo/config.yaml
The configuration file: contexts, the platforms they name and the
credentials of each user, in YAML, mode 0600, written atomically (a
temporary file renamed over the old one).
Its path is the first of:
.RS
.IP 1. 3
\fB\-\-config\fR \fIPATH\fR
.IP 2. 3
\%$KELVO_CONFIG
.IP 3. 3
\%$XDG_CONFIG_HOME/kelvo/config.yaml
.IP 4. 3
\%$HOME/.config/kelvo/config.yaml
.IP 5. 3
\%config.yaml in the current folder, when no home folder is known.
.RE
.TP
.IR config.yaml .lock
The lock file beside the configuration file (beside the file a symbolic link
finally names).
A command that changes the configuration holds an advisory lock on it while
it reads, changes and writes the file, so that commands run at once never
lose each other's changes; the lock file is never removed.
)";

}  // namespace

// The order of this list is the order on the page, where the sections come after the command's own
// and before SEE ALSO. Titles are put behind .SH without escaping, so they have to be plain words.
// The literals are copied into the strings of the result, which the caller owns.
PageExtras kelvoPageExtras() {
  return {
      .description = kDescription,
      .sections =
          {
              {"GETTING STARTED", kTour},
              {"EXIT STATUS", kExitStatus},
              {"ENVIRONMENT", kEnvironment},
              {"FILES", kFiles},
          },
  };
}

}  // namespace kelvo::man
