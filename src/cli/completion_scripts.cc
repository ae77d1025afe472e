// The completion scripts. Each one asks the program itself for candidates
// ("<prog> __complete <words...> <partial>") so that the scripts never need
// to change when commands or flags do.

#include <string>

#include "cli/completion.h"

namespace kelvo::cli {
namespace {

// %NAME% is the program, %FN% the program as part of a function name and
// %REQ% the hidden command that answers.
constexpr const char* kBash = R"SCRIPT(# bash completion for %NAME%                                 -*- shell-script -*-
#
# Candidates come from "%NAME% %REQ% <words...> <partial word>": one
# "value<TAB>description" line each, then ":<directive>" whose bits mean
# 1 error, 2 no space after the word, 4 no file names, 8 the candidates are
# file extensions, 16 directories only.

__%FN%_debug()
{
    if [[ -n ${BASH_COMP_DEBUG_FILE-} ]]; then
        echo "$*" >> "${BASH_COMP_DEBUG_FILE}"
    fi
}

# Replies that bash will insert for the part of the word after its last ":"
# or "=", when bash splits words there (COMP_WORDBREAKS).
__%FN%_trim_wordbreaks()
{
    local ch prefix i
    for ch in : =; do
        if [[ $cur == *"$ch"* && $COMP_WORDBREAKS == *"$ch"* ]]; then
            prefix=${cur%"${cur##*"$ch"}"}
            for i in "${!COMPREPLY[@]}"; do
                COMPREPLY[i]=${COMPREPLY[i]#"$prefix"}
            done
        fi
    done
}

__start_%FN%()
{
    local cur words cword
    COMPREPLY=()
    # bash-completion, when loaded, keeps "--flag=value" and "a:b" whole.
    if declare -F _get_comp_words_by_ref >/dev/null 2>&1; then
        _get_comp_words_by_ref -n =: cur words cword
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
    fi

    local prog=${words[0]}
    [[ $prog == "~"* ]] && prog=$HOME${prog:1}
    local out directive
    out=$("$prog" %REQ% "${words[@]:1:cword-1}" "$cur" 2>/dev/null)
    if [[ $out =~ :([0-9]+)$ ]]; then
        directive=${BASH_REMATCH[1]}
        out=${out%:*}
    else
        directive=1
        out=
    fi
    __%FN%_debug "words: ${words[*]}; cur: ${cur}; directive: ${directive}"

    if (( directive & 1 )); then
        return
    fi
    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null
    fi
    if (( directive & 4 )); then
        compopt +o default 2>/dev/null
    fi

    local -a cands=()
    local line
    while IFS='' read -r line; do
        [[ -n $line ]] && cands+=("$line")
    done <<<"$out"

    local tab=$'\t'
    if (( directive & 8 )); then
        # The candidates are file extensions: matching files, and directories.
        local ext
        for ext in "${cands[@]}"; do
            while IFS='' read -r line; do
                COMPREPLY+=("$line")
            done < <(compgen -f -X "!*.${ext%%"$tab"*}" -- "$cur")
        done
        while IFS='' read -r line; do
            COMPREPLY+=("$line")
        done < <(compgen -d -- "$cur")
        compopt -o filenames 2>/dev/null
        return
    fi
    if (( directive & 16 )); then
        # Directories, below the first candidate when there is one.
        local base=${cands[0]%%"$tab"*}
        while IFS='' read -r line; do
            COMPREPLY+=("$line")
        done < <(if [[ -n $base ]]; then cd -- "$base" 2>/dev/null && compgen -d -- "$cur"; else compgen -d -- "$cur"; fi)
        compopt -o filenames 2>/dev/null
        return
    fi

    # Keep the candidates that start with the word being completed.
    local -a matches=()
    local c name longest=0
    for c in "${cands[@]}"; do
        name=${c%%"$tab"*}
        [[ $name == "$cur"* ]] || continue
        matches+=("$c")
        (( ${#name} > longest )) && longest=${#name}
    done

    if (( ${#matches[@]} == 1 )); then
        # One candidate: insert it, escaped for the command line.
        printf -v name '%q' "${matches[0]%%"$tab"*}"
        COMPREPLY=("$name")
    else
        for c in "${matches[@]}"; do
            name=${c%%"$tab"*}
            # Descriptions only in a listing, never when words are inserted
            # one by one (menu-complete) or all at once (insert-completions).
            if [[ $c == *"$tab"* && ${COMP_TYPE-} != 37 && ${COMP_TYPE-} != 42 ]]; then
                printf -v name '%-*s  (%s)' "$longest" "$name" "${c#*"$tab"}"
            fi
            COMPREPLY+=("$name")
        done
    fi
    __%FN%_trim_wordbreaks
}

if [[ $(type -t compopt) == builtin ]]; then
    complete -o default -F __start_%FN% %NAME%
else
    complete -o default -o nospace -F __start_%FN% %NAME%
fi

# ex: ts=4 sw=4 et filetype=sh
)SCRIPT";

// The output must end in ":" and digits, which `<->` matches; without them the function gives up,
// so a program that fails to answer adds nothing. Each line fills two arrays: cands for _describe,
// with colons escaped ("a:b" described as "x" becomes "a\:b:x"), and exts with the bare values.
// Bits 8 and 16 are tested before cands is offered, because the values are then extensions or a
// base directory: "yaml" and "json" give the pattern `*.(yaml|json)`. If _describe adds no match,
// bit 4 decides between stopping and file names.
constexpr const char* kZsh = R"SCRIPT(#compdef %NAME%
# zsh completion for %NAME%                                   -*- shell-script -*-
#
# Candidates come from "%NAME% %REQ% <words...> <partial word>": one
# "value<TAB>description" line each, then ":<directive>" whose bits mean
# 1 error, 2 no space after the word, 4 no file names, 8 the candidates are
# file extensions, 16 directories only.

_%FN%()
{
    local -a args cands exts
    local out directive line value desc prog

    # The words before the cursor, unquoted, and the partial word.
    args=("${(@Q)words[2,CURRENT-1]}")
    prog=${words[1]/#\~/$HOME}
    out=$("$prog" %REQ% "${args[@]}" "${(Q)PREFIX}" 2>/dev/null)
    if [[ $out == *:<-> ]]; then
        directive=${out##*:}
        out=${out%:*}
    else
        return 1
    fi
    (( directive & 1 )) && return 1

    for line in "${(@f)out}"; do
        [[ -z $line ]] && continue
        value=${line%%$'\t'*}
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        # _describe splits "value:description" at the first unescaped colon.
        cands+=("${value//:/\\:}${desc:+:$desc}")
        exts+=("$value")
    done

    if (( directive & 8 )); then
        _files -g "*.(${(j:|:)exts})"
        return
    fi
    if (( directive & 16 )); then
        if [[ -n ${exts[1]} ]]; then
            _files -W "${exts[1]}" -/
        else
            _files -/
        fi
        return
    fi

    if (( ${#cands} )); then
        local -a opts
        (( directive & 2 )) && opts+=(-S '')
        _describe -t %FN%-completions '%NAME% completions' cands "${opts[@]}" && return 0
    fi
    (( directive & 4 )) && return 1
    _files
}

# Autoloaded from $fpath the file is the function's body; sourced, it
# registers the function.
if [[ $funcstack[1] == _%FN% ]]; then
    _%FN% "$@"
else
    compdef _%FN% %NAME%
fi
)SCRIPT";

// The bit test uses arithmetic: for directive 6 and bit 4, floor(6 / 4) % 2 is 1, so the bit is
// set; for bit 8 it is floor(0.75) % 2, which is 0. The directive line is removed from the output
// before anything is printed, or it would show up as a candidate. Registration uses -f, which
// turns off fish's own file names, so the function has to call the path helpers itself. Erasing
// earlier completions first keeps a second load from stacking entries. Lines are printed unchanged
// because fish itself splits value and description at the tab.
constexpr const char* kFish = R"SCRIPT(# fish completion for %NAME%
#
# Candidates come from "%NAME% %REQ% <words...> <partial word>": one
# "value<TAB>description" line each, then ":<directive>" whose bits mean
# 1 error, 2 no space after the word, 4 no file names, 8 the candidates are
# file extensions, 16 directories only.

function __%FN%_has_bit -a directive bit
    test (math "floor($directive / $bit) % 2") -eq 1
end

function __%FN%_complete
    set -l args (commandline -opc)
    set -l prog $args[1]
    set -e args[1]
    set -l cur (commandline -ct)
    set -l out (command $prog %REQ% $args "$cur" 2>/dev/null)
    set -q out[1]; or return
    string match -qr -- '^:[0-9]+$' $out[-1]; or return
    set -l directive (string sub -s 2 -- $out[-1])
    set -e out[-1]

    __%FN%_has_bit $directive 1; and return
    if __%FN%_has_bit $directive 16
        __fish_complete_directories "$cur"
        return
    end
    if __%FN%_has_bit $directive 8
        __fish_complete_path "$cur"
        return
    end
    if not set -q out[1]
        __%FN%_has_bit $directive 4; or __fish_complete_path "$cur"
        return
    end
    printf '%s\n' $out
end

complete -c %NAME% -e
complete -c %NAME% -f -a '(__%FN%_complete)'
)SCRIPT";

// The count is tested before slicing because 1..0 counts downward in PowerShell and would put the
// program name among its own arguments. For "prog get po" the partial word "po" is dropped from
// the words before it, leaving "get"; after a trailing space the partial is empty and both words
// stay. The @( ) around the output keeps a single line an array, so that [-1] gives the line and
// not its last character. Splitting into at most two parts leaves later tabs in the description,
// and the name stands in as tooltip when there is no description.
constexpr const char* kPowershell = R"SCRIPT(# powershell completion for %NAME%
#
# Candidates come from "%NAME% %REQ% <words...> <partial word>": one
# "value<TAB>description" line each, then ":<directive>" whose bits mean
# 1 error, 2 no space after the word, 4 no file names, 8 the candidates are
# file extensions, 16 directories only.

Register-ArgumentCompleter -CommandName '%NAME%' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor; the partial word is the last of them
    # unless the cursor follows a space.
    $words = @($CommandAst.CommandElements |
        Where-Object { $_.Extent.StartOffset -lt $CursorPosition } |
        ForEach-Object { $_.Extent.Text })
    $program = $words[0]
    $before = @()
    if ($words.Count -gt 1) { $before = @($words[1..($words.Count - 1)]) }
    if ($WordToComplete -ne '' -and $before.Count -gt 0) {
        $before = @($before | Select-Object -First ($before.Count - 1))
    }

    # Older PowerShell drops empty arguments to programs; quote it for them.
    $partial = $WordToComplete
    if ($partial -eq '' -and ($PSVersionTable.PSVersion -lt [version]'7.3' -or
            $PSNativeCommandArgumentPassing -eq 'Legacy')) {
        $partial = '""'
    }

    $out = @(& $program %REQ% @before $partial 2>$null)
    if ($out.Count -eq 0) { return }
    if (-not ($out[-1] -match '^:(\d+)$')) { return }
    $directive = [int]$Matches[1]
    $out = @($out | Select-Object -First ($out.Count - 1))
    if ($directive -band 1) { return }

    $results = @(foreach ($line in $out) {
        $parts = $line -split "`t", 2
        $name = $parts[0]
        $tip = if ($parts.Count -gt 1 -and $parts[1]) { $parts[1] } else { $name }
        if ($name.StartsWith($WordToComplete, [System.StringComparison]::Ordinal)) {
            [System.Management.Automation.CompletionResult]::new($name, $name, 'ParameterValue', $tip)
        }
    })
    if ($results.Count -eq 0) {
        # Nothing, which makes PowerShell offer file names, unless they are not wanted.
        if ($directive -band 4) { return '' }
        return
    }
    $results
}
)SCRIPT";

// Replaces each occurrence in place, from left to right. `from` must not be empty: an empty
// pattern matches at every position, so the loop would not end. An empty `to` is fine, since each
// pass still shortens the string.
void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that contains the pattern is not
  // expanded again. Replacing "b" with "abb" in "xb" gives "xabb" and stops.
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Fills a template by plain text replacement instead of a format call, because the scripts are
// full of braces and percent signs that belong to the shell, such as '%q' or '%-*s'. Those stay
// untouched, as only the three complete tokens are matched. The name goes in as it is, without
// quoting, so it has to be a plain command word.
std::string render(const char* tmpl, const std::string& name, bool descriptions) {
  std::string fn;
  for (char c : name) {
    // Compares ASCII ranges by hand, so the result does not depend on the locale. Each byte of a
    // multi-byte UTF-8 character fails the test and becomes its own underscore.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // "my-tool.v2" becomes "my_tool_v2". Different names can end up equal, as "a-b" and "a.b" do,
    // and their scripts would then define the same functions in one shell. A leading digit is
    // kept, which works because the templates put an underscore before the token in their function
    // names.
    fn += ok ? c : '_';
  }
  std::string s = tmpl;
  replaceAll(s, "%NAME%", name);
  replaceAll(s, "%FN%", fn);
  // The choice about descriptions is fixed here, in the generated text: the script calls one
  // hidden command or the other. The templates need no second variant, since they treat a line
  // without a tab as a bare value.
  replaceAll(s, "%REQ%", descriptions ? kCompleteCmdName : kCompleteNoDescCmdName);
  return s;
}

}  // namespace

// The bash script registers with "-o default", which falls back to file names when there is no
// reply; bit 4 switches that off for the current completion. It also filters candidates by the
// current word itself. With descriptions, a listing pads names to the longest match, while a
// single match is inserted without its description. At the end it cuts the part bash already
// holds: for "--out=ya", a reply "--out=yaml" becomes "yaml" when "=" is a word break.
std::string bashCompletionScript(const std::string& name, bool descriptions) {
  return render(kBash, name, descriptions);
}

// Without descriptions, desc stays empty and its separating colon is left out too, so _describe
// receives the escaped value alone.
std::string zshCompletionScript(const std::string& name, bool descriptions) {
  return render(kZsh, name, descriptions);
}

// The function names carry the cleaned name, while the complete lines register the name as given,
// since fish matches that against the typed command.
std::string fishCompletionScript(const std::string& name, bool descriptions) {
  return render(kFish, name, descriptions);
}

// This template has no %FN% token: the completer is an unnamed script block, registered under the
// program's name. Without descriptions, each tooltip repeats the candidate.
std::string powershellCompletionScript(const std::string& name, bool descriptions) {
  return render(kPowershell, name, descriptions);
}

}  // namespace kelvo::cli
