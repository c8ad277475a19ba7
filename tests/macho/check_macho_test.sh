#!/usr/bin/env bash
# scripts/check-macho.sh against outputs broken on purpose, each in one way:
# every one must fail with its reason, and the sound ones must pass. Built
# with the cross-check's compiler and system roots (scripts/check-darwin.sh
# lays them out first).
set -euo pipefail
cd "$(dirname "$0")/../.."
check=scripts/check-macho.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cc() {  # cc ARCH MINOS OUT SOURCE [options...]
  local arch=$1 minos=$2 out=$3 src=$4
  shift 4
  clang-16 --target="$arch-apple-macos$minos" -isysroot "build-darwin-$arch/sysroot" -fuse-ld=lld \
    --ld-path="$(command -v ld64.lld-16)" -mlinker-version=609 -Wno-unused-command-line-argument \
    -o "$out" "$src" "$@"
}

cat >"$work/program.c" <<'C'
int pendra_dump_process_energy(void) { return 0; }
int pendra_energy_model_sample(void) { return 0; }
int main(void) { return pendra_dump_process_energy() + pendra_energy_model_sample(); }
C
cat >"$work/extra.c" <<'C'
int pendra_dump_process_energy(void) { return 0; }
int pendra_energy_model_sample(void) { return 0; }
int helper_left_visible(void) { return 1; }
int main(void) { return helper_left_visible(); }
C
cat >"$work/homebrew.c" <<'C'
int mg_start(void);
int pendra_dump_process_energy(void) { return 0; }
int pendra_energy_model_sample(void) { return 0; }
int main(void) { return mg_start(); }
C
cat >"$work/addon.c" <<'C'
int auren_version(void);
int napi_register_module_v1(void) { return auren_version(); }
int node_api_module_get_api_version_v1(void) { return 8; }
const char* pendra_bridge_updater_owner(void) { return ""; }
C
cat >"$work/framework.c" <<'C'
int auren_version(void) { return 1; }
C
# The real export lists: the check holds each output to its own.
cp collector/exports_darwin.list "$work/program.list"
cp bridge/exports_darwin.list "$work/addon.list"
cat >"$work/civetweb.tbd" <<'T'
--- !tapi-tbd
tbd-version:     4
targets:         [ x86_64-macos, arm64-macos ]
install-name:    '/opt/homebrew/opt/civetweb/lib/libcivetweb.1.dylib'
exports:
  - targets:         [ x86_64-macos, arm64-macos ]
    symbols:         [ _mg_start ]
...
T

rpaths=(-Wl,-rpath,@loader_path/../../vendor -Wl,-rpath,@loader_path/../../../../../../Frameworks
        -Wl,-rpath,@loader_path/../../../../../../../../Frameworks)
for arch in arm64 x86_64; do
  d=$work/$arch
  mkdir -p "$d"
  cc "$arch" 13.3 "$d/sensors" "$work/program.c" -Wl,-exported_symbols_list,"$work/program.list"
  cc "$arch" 12.0 "$d/libauren.dylib" "$work/framework.c" -dynamiclib -Wl,-install_name,@rpath/libauren.dylib
  cc "$arch" 12.0 "$d/addon.node" "$work/addon.c" -bundle -L"$d" -lauren "${rpaths[@]}" \
    -Wl,-exported_symbols_list,"$work/addon.list"
done
a=$work/arm64
cc arm64 12.0 "$a/unsigned.node" "$work/addon.c" -bundle -L"$a" -lauren "${rpaths[@]}" \
  -Wl,-exported_symbols_list,"$work/addon.list" -Wl,-no_adhoc_codesign
cc arm64 13.3 "$a/newer.node" "$work/addon.c" -bundle -L"$a" -lauren "${rpaths[@]}" \
  -Wl,-exported_symbols_list,"$work/addon.list"
cc arm64 12.0 "$a/buildtree.node" "$work/addon.c" -bundle -L"$a" -lauren "${rpaths[@]}" -Wl,-rpath,"$PWD/build" \
  -Wl,-exported_symbols_list,"$work/addon.list"
cc arm64 12.0 "$a/libauren-absolute.dylib" "$work/framework.c" -dynamiclib -Wl,-install_name,"$a/libauren-absolute.dylib"
cc arm64 12.0 "$a/absolute.node" "$work/addon.c" -bundle "$a/libauren-absolute.dylib" "${rpaths[@]}" \
  -Wl,-exported_symbols_list,"$work/addon.list"
cc arm64 13.3 "$a/homebrew" "$work/homebrew.c" "$work/civetweb.tbd" -Wl,-exported_symbols_list,"$work/program.list"
cc arm64 13.3 "$a/extra" "$work/extra.c"
cc arm64 13.3 "$a/rpath" "$work/program.c" -Wl,-exported_symbols_list,"$work/program.list" -Wl,-rpath,@loader_path/lib
cc arm64 12.0 "$a/absolute-id.dylib" "$work/framework.c" -dynamiclib -Wl,-install_name,/usr/local/lib/libauren.dylib
llvm-lipo-16 -create "$a/sensors" "$work/x86_64/sensors" -output "$work/universal-sensors"
llvm-lipo-16 -create "$a/unsigned.node" "$work/x86_64/addon.node" -output "$work/universal-unsigned.node"

failures=0
expect() {  # expect pass|REASON ROLE FILE
  local want=$1 role=$2 file=$3 out
  if out=$(bash "$check" "$role" "$file" 2>&1); then
    [[ $want == pass ]] && return
    echo "check_macho_test: $file passed, but should fail with: $want" >&2
  else
    [[ $want != pass && $out == *"$want"* ]] && return
    echo "check_macho_test: $file: expected ${want}; got: $out" >&2
  fi
  failures=$((failures + 1))
}
for arch in arm64 x86_64; do
  expect pass sensors "$work/$arch/sensors"
  expect pass addon "$work/$arch/addon.node"
  expect pass framework "$work/$arch/libauren.dylib"
done
expect pass sensors "$work/universal-sensors"
expect "no code signature" addon "$a/unsigned.node"
expect "no code signature" addon "$work/universal-unsigned.node"
expect "minimum macOS 13.3, not 12.0" addon "$a/newer.node"
expect "is not relative to the file" addon "$a/buildtree.node"
expect "loads $a/libauren-absolute.dylib, outside the system's folders" addon "$a/absolute.node"
expect "loads /opt/homebrew/opt/civetweb/lib/libcivetweb.1.dylib" sensors "$a/homebrew"
expect "exports '_helper_left_visible _main" sensors "$a/extra"
expect "a program with run paths (@loader_path/lib)" sensors "$a/rpath"
expect "install name /usr/local/lib/libauren.dylib is not @rpath/" framework "$a/absolute-id.dylib"
expect "a BUNDLE, not a EXECUTE" sensors "$a/addon.node"
if ((failures > 0)); then
  echo "check_macho_test: $failures case(s) wrong" >&2
  exit 1
fi
echo "check_macho_test: every broken output refused, every sound one passed"
