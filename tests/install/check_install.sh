#!/usr/bin/env bash
# check_install.sh BUILD_DIR PAGE_LIST
# Installs BUILD_DIR into a scratch prefix (through DESTDIR, as packagers
# do) and checks what arrived: the two programs, a manual page for every
# command named in PAGE_LIST and no other, the three completion scripts, the
# documents, and nothing besides. Then it runs the installed programs and
# lints every page with mandoc.
set -euo pipefail
build=$1
pages=$2
fail() {
  echo "install check: $*" >&2
  exit 1
}
command -v mandoc >/dev/null || fail "mandoc is missing (scripts/bootstrap installs it)"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
DESTDIR=$scratch/root cmake --install "$build" --prefix /opt/kelvo >"$scratch/install.log" ||
  { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
prefix=$scratch/root/opt/kelvo
man=$prefix/share/man/man1

# Every installed file, against what may be installed: tests, benchmarks and
# fuzz targets must bring nothing.
{
  echo bin/kelvo
  echo bin/kelvo-sim
  sed 's|^\(.*\)$|share/man/man1/\1.1.gz|' "$pages"
  echo share/man/man1/kelvo-sim.1.gz
  echo share/bash-completion/completions/kelvo
  echo share/zsh/vendor-completions/_kelvo
  echo share/fish/vendor_completions.d/kelvo.fish
  echo share/doc/kelvo/README.md
  echo share/doc/kelvo/reliability.md
  echo share/doc/kelvo-sim/kelvo-sim.md
} | sort >"$scratch/want"
(cd "$prefix" && find . -type f -o -type l) | sed 's|^\./||' | sort >"$scratch/have"
diff -u "$scratch/want" "$scratch/have" >&2 || fail "the installed files differ from the expected ones (- missing, + extra)"
[[ $(wc -l <"$pages") -gt 50 ]] || fail "only $(wc -l <"$pages") pages listed"

# The installed programs run, and the bash script registers kelvo's completion.
"$prefix/bin/kelvo" --version | grep -q '^kelvo version ' || fail "installed kelvo --version"
"$prefix/bin/kelvo" bot create --help | grep -q '^Usage:' || fail "installed kelvo bot create --help"
[[ $("$prefix/bin/kelvo-sim" --help | head -1) == "Usage: kelvo-sim [flags]" ]] || fail "installed kelvo-sim --help"
bash -c 'source "$1" && complete -p kelvo' _ "$prefix/share/bash-completion/completions/kelvo" >/dev/null ||
  fail "the bash completion script does not register kelvo"

# Every page lints clean, style remarks included. One page a run: given
# several compressed pages, Debian's mandoc 1.14.6 decompresses only the first.
lint=$(for page in "$man"/*.1.gz; do mandoc -Tlint "$page" 2>&1 || true; done)
[[ -z $lint ]] || { printf '%s\n' "$lint" >&2; fail "mandoc -Tlint reports the above"; }
echo "install check: $(wc -l <"$scratch/have") files, $(($(wc -l <"$pages") + 1)) pages, all clean"
