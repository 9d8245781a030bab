#!/usr/bin/env bash
# Shell completion as a user gets it: installed with `cmake --install` and
# loaded from there the way the shell looks for it, then driven without a
# terminal. Each case is a command line and the words it completes to;
# every long option that `mkload --help` lists must be offered, so that
# completion cannot fall behind a new option.
# Arguments: the shell (bash, bash-completion for bash through the
# bash-completion package's loader, zsh or fish), the build folder, the
# cmake program, ON when every test must run (MKLOAD_REQUIRE_ALL), then the
# emulator's words, if any, that run the built mkload.
# A shell that is not installed skips the test (status 77), or fails it
# where every test must run.
set -euo pipefail
shell=$1 build_dir=$2 cmake=$3 require_all=$4
shift 4
launcher=("$@")
skip_status=77

# needs FILE-OR-PROGRAM REASON: skips, or fails, without the file, or
# without the program that runs (a fresh machine may hold a stand-in for
# it that cannot be run).
needs() {
  if ! { [[ $1 == /* ]] && [ -e "$1" ]; } && ! "$1" --version >/dev/null 2>&1; then
    if [ "$require_all" = ON ]; then
      echo "FAIL: $2 (every test must run: built with MKLOAD_REQUIRE_ALL)" >&2
      exit 1
    fi
    echo "skipped: $2"
    exit "$skip_status"
  fi
}
bash_completion=/usr/share/bash-completion/bash_completion
case $shell in
  bash) ;;
  bash-completion) needs "$bash_completion" "bash-completion is not installed" ;;
  zsh) needs zsh "zsh is not installed" ;;
  fish) needs fish "fish is not installed" ;;
  *) echo "unknown shell $shell" >&2 && exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null

# The files the cases complete, in a folder of their own.
files=$work/files
mkdir -p "$files/images"
touch "$files/boot.bin" "$files/app.bin" "$files/--list"

# The harness of each shell reads command lines on standard input, one a
# line, and prints for each the words that the line's last word completes
# to, one a line, a word that the shell closes with a space marked by a
# trailing "_" (fish's own choice of space is not shown: nothing is
# marked), and then a line "<end>".
case $shell in
  bash | bash-completion)
    cat >"$work/harness.bash" <<'EOF'
# What the completion function asks of readline, recorded.
compopt() {
  local option
  for option; do
    case $option in
      nospace) nospace=1 ;;
      filenames) filenames=1 ;;
    esac
  done
}
if [ -n "${BASH_COMPLETION_FILE:-}" ]; then
  # bash-completion loads a command's completion when it is first asked
  # for it, from share/bash-completion/completions in XDG_DATA_DIRS.
  source "$BASH_COMPLETION_FILE"
  if complete -p mkload >/dev/null 2>&1; then
    echo "mkload's completion is loaded before it is asked for"
  fi
  loader=$(complete -p -D | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  "$loader" mkload "" "" || true
else
  source "$MKLOAD_COMPLETION"
fi
function=$(complete -p mkload | sed -n 's/.*-F \([^ ]*\).*/\1/p')
[ -n "$function" ] || echo "no completion function for mkload"
while IFS= read -r COMP_LINE; do
  COMP_POINT=${#COMP_LINE}
  read -r -a COMP_WORDS <<<"$COMP_LINE"
  [[ $COMP_LINE != *' ' ]] || COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  nospace=0 filenames=0 COMPREPLY=()
  "$function" mkload "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  # readline replaces the text after the last word-break character.
  word=${COMP_WORDS[COMP_CWORD]}
  kept=${word%"${word##*["$COMP_WORDBREAKS"]}"}
  for reply in "${COMPREPLY[@]}"; do
    if ((filenames)) && [ -d "$reply" ]; then
      printf '%s%s/\n' "$kept" "$reply"
    elif ((nospace)); then
      printf '%s%s\n' "$kept" "$reply"
    else
      printf '%s%s_\n' "$kept" "$reply"
    fi
  done
  echo "<end>"
done
EOF
    run_harness() {
      (cd "$files" && MKLOAD_COMPLETION="$prefix/share/bash-completion/completions/mkload" \
        XDG_DATA_DIRS="$prefix/share" BASH_COMPLETION_FILE="$1" bash --norc --noprofile \
        "$work/harness.bash")
    }
    if [ "$shell" = bash ]; then
      harness() { run_harness ""; }
    else
      harness() { run_harness "$bash_completion"; }
    fi
    ;;
  zsh)
    # An interactive zsh on a pseudo-terminal, its compinit finding _mkload
    # in the installed site-functions; compadd records what the completion
    # offers in a file.
    cat >"$work/harness.zsh" <<'EOF'
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "fpath=(${(q)PREFIX_FUNCTIONS} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "capture=${(q)CAPTURE}; cd ${(q)FILES}"
zpty -w shell '
compadd() {
  if [[ ${@[1,(i)(-|--)]} == *-[OAD]\ * ]]; then
    builtin compadd "$@"
    return
  fi
  local -a hits
  local -A given
  builtin compadd -A hits "$@"
  zparseopts -E -A given P: p: S: s: i: I: W: J: V: X: x: d: l: M: r: R: F: D: O: A: E: q Q f e a k U n 1 2 o: C
  local hit suffix
  for hit in $hits; do
    if (( ${+given[-f]} )) && [[ -d $hit ]]; then
      suffix=/
    elif (( ${+given[-S]} )); then
      suffix=$given[-S]
    else
      suffix=_
    fi
    print -r -- "$IPREFIX$given[-i]$given[-P]$given[-p]$hit$given[-s]$suffix" >>$capture
  done
}
capture-complete() {
  zle complete-word
  print -r -- "<end>" >>$capture
}
zle -N capture-complete
bindkey "^I" capture-complete'
: >$CAPTURE
while IFS= read -r line; do
  zpty -w -n shell "$line"$'\t'
  integer waited=0
  until [[ $(<$CAPTURE) == *"<end>"* ]]; do
    sleep 0.05
    if (( ++waited > 400 )); then print "no completion for: $line"; break; fi
  done
  cat $CAPTURE
  : >$CAPTURE
  # Clears the line for the next case.
  zpty -w -n shell $'\C-u'
done
zpty -d shell
EOF
    harness() {
      PREFIX_FUNCTIONS="$prefix/share/zsh/site-functions" CAPTURE="$work/capture" FILES="$files" \
        zsh -f "$work/harness.zsh"
    }
    ;;
  fish)
    harness() {
      # fish's own configuration adds XDG_DATA_DIRS to where it looks, for
      # a command on the PATH; a home of its own keeps the user's out.
      mkdir -p "$work/home"
      (cd "$files" && HOME="$work/home" XDG_CONFIG_HOME="$work/home" \
        XDG_DATA_DIRS="$prefix/share" PATH="$prefix/bin:$PATH" fish -c '
        while read -l line
          complete -C "$line" | string split -f 1 \t
          echo "<end>"
        end')
    }
    ;;
esac

# Command line | the words its last word completes to ("_": a space follows).
cases='mkload --byt|--bytes-per-record=
mkload --line-end=|--line-end=crlf_ --line-end=lf_
mkload --line-end=c|--line-end=crlf_
mkload --line-end c|crlf_
mkload --address-bytes=|--address-bytes=2_ --address-bytes=3_ --address-bytes=4_
mkload --format=|--format=ihex_ --format=srec_
mkload --checksum=crc3|--checksum=crc32-bzip2: --checksum=crc32-mpeg2: --checksum=crc32: --checksum=crc32c:
mkload --checksum=crc16-arc:|--checksum=crc16-arc:be: --checksum=crc16-arc:le:
mkload --checksum=crc16-arc:le:|
mkload --sy|--sync_
mkload --map=bo|--map=boot.bin_
mkload --header=|
mkload --add=bo|--add=boot.bin
mkload -o8000 bo|boot.bin_
mkload im|images/
mkload -- --l|--list_
mkload |--list_ app.bin_ boot.bin_ images/'

lines=$(cut -d '|' -f 1 <<<"$cases")
# The options that mkload --help lists, and a line that completes all.
help=$("${launcher[@]}" "$build_dir/mkload" --help)
listed=$(grep -o -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
[ -n "$listed" ] || { echo "FAIL: mkload --help lists no long option" >&2 && exit 1; }
harness <<<"$lines"$'\n'"mkload --" >"$work/out" 2>"$work/err" || true

failures=0
fail() {
  echo "FAIL: $shell: $*" >&2
  failures=$((failures + 1))
}
# The answer to the Nth line: its words, sorted, on one line.
answer() {
  awk -v n="$1" '$0 == "<end>" { at++; next } at == n - 1' "$work/out" | sort | xargs -r echo
}
n=0
while IFS='|' read -r line expected; do
  n=$((n + 1))
  if [ "$shell" = fish ]; then
    expected=$(tr -d _ <<<"$expected")
  fi
  expected=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort | xargs -r echo)
  actual=$(answer "$n")
  [ "$actual" = "$expected" ] || fail "'$line' completes to '$actual', not '$expected'"
done <<<"$cases"
offered=$(answer $((n + 1)) | tr ' ' '\n' | sed 's/[=_]$//' | sort -u)
missing=$(comm -23 <(echo "$listed") <(echo "$offered") | xargs -r echo)
[ -z "$missing" ] || fail "mkload --help lists options that are not offered: $missing"
if [ "$(grep -c '^<end>$' "$work/out")" -ne $((n + 1)) ] || [ -s "$work/err" ]; then
  fail "the harness said:"$'\n'"$(cat "$work/out" "$work/err")"
fi

if [ "$failures" -ne 0 ]; then
  exit 1
fi
echo "$shell completes every case and every option that mkload --help lists"
