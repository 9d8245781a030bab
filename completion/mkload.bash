# bash completion for mkload: every long option, the values of those with a
# fixed set, and file names. It needs no helper of the bash-completion
# package, so a plain `source` of this file works too.

# The long options; each one that takes a value ends with "=".
_mkload_options=(--help --version --bytes-per-record= --address-bytes= --header= --count-record
  --start-address= --line-end= --add= --format= --fill= --checksum= --map --map= --sync)
_mkload_algorithms=(crc8 crc16-ccitt crc16-xmodem crc16-kermit crc16-modbus crc16-arc crc32 crc32c
  crc32-mpeg2 crc32-bzip2 sum8 sum16 sum32 sum8-negated sum16-negated sum32-negated)

_mkload() {
  # The word under the cursor whole, up to the cursor: readline splits it
  # further at the characters of COMP_WORDBREAKS (= and : among them) and
  # replaces only what follows the last of them, so the candidates are
  # made whole and that head cut off at the end.
  local line=${COMP_LINE:0:COMP_POINT}
  local word=${line##*[[:space:]]}
  local before=${line%"$word"}
  local previous
  read -r -a previous <<<"$before"
  local last=${previous[${#previous[@]} - 1]:-}
  local candidates=() value head files=0 candidate

  # An option whose value is the next word: --line-end crlf.
  case $last in
    --line-end | --address-bytes | --format | --checksum | --add)
      if [[ " ${previous[*]} " != *" -- "* ]]; then
        word="$last=$word"
        head=$last=
      fi
      ;;
  esac

  if [[ " ${previous[*]} " == *" -- "* ]]; then
    files=1
  else
    case $word in
      --line-end=*) candidates=(--line-end=lf --line-end=crlf) ;;
      --address-bytes=*) candidates=(--address-bytes=2 --address-bytes=3 --address-bytes=4) ;;
      --format=*) candidates=(--format=srec --format=ihex) ;;
      --checksum=*:*:*) ;;
      --checksum=*:*) # After ALGORITHM: the byte order.
        value=${word#--checksum=}
        candidates=("--checksum=${value%%:*}:le:" "--checksum=${value%%:*}:be:")
        ;;
      --checksum=*)
        candidates=("${_mkload_algorithms[@]/#/--checksum=}")
        candidates=("${candidates[@]/%/:}")
        ;;
      --add=* | --map=*) files=1 ;;
      --*=*) ;;
      -*) candidates=("${_mkload_options[@]}") ;;
      *) files=1 ;;
    esac
  fi

  COMPREPLY=()
  # What readline replaces: the text after the last word-break character.
  local breaks=${COMP_WORDBREAKS-$' \t\n"\'><=;|&(:'}
  local kept=${word%"${word##*["$breaks"]}"}
  kept=${kept#"$head"}
  if ((files)); then
    # The file part of the word; --add=FILE is followed by @ADDRESS.
    local name=${word#--*=}
    local IFS=$'\n'
    compopt -o filenames 2>/dev/null
    [[ $word != --add=* ]] || compopt -o nospace 2>/dev/null
    # shellcheck disable=SC2207  # one name a line, as compgen gives them
    COMPREPLY=($(compgen -f -- "$name"))
    return 0
  fi
  for candidate in "${candidates[@]}"; do
    if [[ $candidate == "$word"* ]]; then
      candidate=${candidate#"$head"}
      COMPREPLY+=("${candidate#"$kept"}")
      [[ $candidate != *[=:] ]] || compopt -o nospace 2>/dev/null
    fi
  done
  return 0
}
complete -F _mkload mkload
