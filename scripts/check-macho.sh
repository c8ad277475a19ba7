#!/usr/bin/env bash
# Reads the cross-built macOS outputs as a Mac's loader would, with the LLVM
# tools, and fails on the first rule an output breaks:
#   scripts/check-macho.sh              the outputs of build-darwin-arm64 and
#                                       build-darwin-x86_64, and the universal
#                                       ones it makes from them with llvm-lipo
#                                       in build-darwin-universal
#   scripts/check-macho.sh ROLE FILE    one file; ROLE is sensors, fan-helper,
#                                       addon or framework
# The rules, for every slice of every file:
#   - built for macOS, at the minimum of its kind: 13.3 for the two programs
#     (the first macOS whose C++ library formats floating-point numbers),
#     12.0 for the add-on and its framework (the oldest macOS the host runs);
#   - an arm64 slice carries a code signature (Apple silicon runs no
#     unsigned code; ad hoc is enough);
#   - every library it loads is the system's (/usr/lib, /System/Library) or
#     ours, named through @rpath or @loader_path: never a path into a
#     build tree or a package manager's folder, which no user has;
#   - its run paths, if any, are relative to itself (@loader_path); the
#     add-on's are exactly the three the package layout needs, and the
#     framework's install name is @rpath/;
#   - it exports exactly what its export list names (and the add-on its two
#     Node-API entry points among them): collector/exports_darwin.list,
#     fanhelper/exports_darwin.list, bridge/exports_darwin.list.
set -euo pipefail
cd "$(dirname "$0")/.."

objdump=${PENDRA_LLVM_OBJDUMP:-llvm-objdump-16}
nm=${PENDRA_LLVM_NM:-llvm-nm-16}
lipo=${PENDRA_LLVM_LIPO:-llvm-lipo-16}

programs_minimum=13.3
addon_minimum=12.0
addon_rpaths="@loader_path/../../vendor @loader_path/../../../../../../Frameworks @loader_path/../../../../../../../../Frameworks"

fail() {
  echo "check-macho: $*" >&2
  exit 1
}

# The load commands of one slice, one "cmd field=value..." line each.
commands() {
  "$objdump" --macho --private-headers --arch="$2" "$1" | awk '
    /^Load command/ { if (cmd != "") print cmd line; cmd = ""; line = ""; next }
    $1 == "cmd" { cmd = $2; next }
    cmd != "" && ($1 == "name" || $1 == "path" || $1 == "minos" || $1 == "platform") { line = line " " $1 "=" $2 }
    END { if (cmd != "") print cmd line }'
}

# The Mach-O file type of one slice (EXECUTE, BUNDLE, DYLIB).
filetype() {
  "$objdump" --macho --private-headers --arch="$2" "$1" | awk 'found == 1 { print $5; found = 2 } /filetype/ && !found { found = 1 }'
}

value() { sed -n "s/.* $1=\([^ ]*\).*/\1/p"; }
# grep that finds nothing without failing the pipeline.
pick() { grep "$@" || true; }

check_slice() {
  local role=$1 file=$2 arch=$3 cmds want_type minimum exports
  cmds=$(commands "$file" "$arch") || fail "$file ($arch): not readable as Mach-O"
  case $role in
    sensors) want_type=EXECUTE minimum=$programs_minimum exports=$(cat collector/exports_darwin.list) ;;
    fan-helper) want_type=EXECUTE minimum=$programs_minimum exports=$(cat fanhelper/exports_darwin.list) ;;
    addon) want_type=BUNDLE minimum=$addon_minimum exports=$(cat bridge/exports_darwin.list) ;;
    framework) want_type=DYLIB minimum=$addon_minimum exports="" ;;
    *) fail "unknown kind of output: $role" ;;
  esac
  local type
  type=$(filetype "$file" "$arch")
  [[ $type == "$want_type" ]] || fail "$file ($arch): a $type, not a $want_type"

  local build platform minos
  build=$(pick '^LC_BUILD_VERSION' <<<"$cmds")
  [[ -n $build ]] || fail "$file ($arch): no LC_BUILD_VERSION (no minimum macOS)"
  platform=$(value platform <<<"$build")
  minos=$(value minos <<<"$build")
  [[ $platform == macos ]] || fail "$file ($arch): built for $platform, not macos"
  [[ $minos == "$minimum" ]] || fail "$file ($arch): minimum macOS $minos, not $minimum"

  if [[ $arch == arm64 ]] && ! grep -q '^LC_CODE_SIGNATURE' <<<"$cmds"; then
    fail "$file ($arch): no code signature; Apple silicon refuses to run it"
  fi

  local lib
  while read -r lib; do
    [[ -z $lib ]] && continue
    case $lib in
      /usr/lib/* | /System/Library/* | @rpath/* | @loader_path/*) ;;
      *) fail "$file ($arch): loads $lib, outside the system's folders and not ours by @rpath or @loader_path" ;;
    esac
  done < <(pick -E '^LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD|LOAD_UPWARD)_DYLIB' <<<"$cmds" | value name)

  local rpaths path
  rpaths=$(pick '^LC_RPATH' <<<"$cmds" | value path | tr '\n' ' ' | sed 's/ $//')
  for path in $rpaths; do
    [[ $path == @loader_path/* ]] || fail "$file ($arch): run path $path is not relative to the file (@loader_path)"
  done
  case $role in
    addon)
      [[ $rpaths == "$addon_rpaths" ]] || fail "$file ($arch): run paths '$rpaths', not '$addon_rpaths'"
      [[ -n $(pick -E '^LC_LOAD_DYLIB' <<<"$cmds" | value name | pick -x '@rpath/libauren.dylib') ]] ||
        fail "$file ($arch): does not load its framework as @rpath/libauren.dylib"
      ;;
    framework)
      local id
      id=$(pick '^LC_ID_DYLIB' <<<"$cmds" | value name)
      [[ $id == @rpath/* ]] || fail "$file ($arch): install name $id is not @rpath/"
      ;;
    *) [[ -z $rpaths ]] || fail "$file ($arch): a program with run paths ($rpaths)" ;;
  esac

  if [[ $role == addon ]]; then
    local entry
    for entry in _napi_register_module_v1 _node_api_module_get_api_version_v1; do
      [[ " $exports " == *[[:space:]]$entry[[:space:]]* ]] || fail "bridge/exports_darwin.list lacks the entry point $entry"
    done
  fi
  if [[ $role != framework ]]; then
    local got want
    # The header symbol every executable defines is the loader's, not an export of ours.
    got=$("$nm" --extern-only --defined-only --arch="$arch" "$file" | awk '{ print $NF }' |
      pick -vx '__mh_execute_header' | sort | tr '\n' ' ' | sed 's/ $//')
    want=$(tr ' ' '\n' <<<"$exports" | pick -v '^$' | sort | tr '\n' ' ' | sed 's/ $//')
    [[ $got == "$want" ]] || fail "$file ($arch): exports '$(cut -c1-200 <<<"$got")', not '$want'"
  fi
  echo "check-macho: $file ($arch): $want_type, macOS $minos, libraries and exports as they should be"
}

# Every slice of a file; a universal file must hold both architectures.
check_file() {
  local role=$1 file=$2 archs
  [[ -f $file ]] || fail "$file: missing"
  archs=$("$lipo" -archs "$file" 2>/dev/null | xargs) || fail "$file: not a Mach-O file"
  if [[ $archs == *" "* ]]; then
    [[ " $archs " == *" arm64 "* && " $archs " == *" x86_64 "* ]] || fail "$file: universal with '$archs', not arm64 and x86_64"
  fi
  local arch
  for arch in $archs; do check_slice "$role" "$file" "$arch"; done
}

if [[ $# -eq 2 ]]; then
  check_file "$1" "$2"
  exit 0
fi
[[ $# -eq 0 ]] || fail "usage: check-macho.sh [ROLE FILE]"

outputs=(sensors:pendra-sensors fan-helper:pendra-fan-helper
         addon:auren_bridge/build/Release/auren_bridge.node framework:auren_bridge/vendor/libauren.dylib)
universal=build-darwin-universal
for output in "${outputs[@]}"; do
  role=${output%%:*} path=${output#*:}
  thin=()
  for arch in arm64 x86_64; do
    file=build-darwin-$arch/$path
    check_file "$role" "$file"
    [[ $("$lipo" -archs "$file" | xargs) == "$arch" ]] || fail "$file: holds $("$lipo" -archs "$file"), not $arch alone"
    thin+=("$file")
  done
  mkdir -p "$(dirname "$universal/$path")"
  "$lipo" -create "${thin[@]}" -output "$universal/$path"
  check_file "$role" "$universal/$path"
done
