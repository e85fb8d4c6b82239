#!/bin/sh
# Checks the built plug-in file the way a loader sees it.
#
#   check_binaries.sh KIND PLUGIN OBJECT...
#
# KIND is the build (win32, linux-x86, linux-x64, linux-x64-asan), PLUGIN the
# built QVXSplitPlugin.dll / .so, OBJECT... the plug-in's own object files.
#
# - The DLL names itself QVXSplitPlugin.dll, exports exactly REALPluginMain,
#   and imports only system DLLs (no MinGW runtime DLL ships with it).
# - The .so defines exactly one dynamic symbol of ours: REALPluginMain.
# - Loading the library runs none of our code: no global constructor in our
#   objects or in the library's symbol table.
#
# The tools come from NM, OBJDUMP and READELF (ctest passes CMake's), with
# the usual names as the fallback. Prints every failure, then exits 1.

set -u

usage() {
  echo "usage: check_binaries.sh win32|linux-x86|linux-x64|linux-x64-asan PLUGIN OBJECT..." >&2
  exit 2
}
[ $# -ge 3 ] || usage
kind=$1
plugin=$2
shift 2

failures=0
fail() {
  echo "check_binaries: FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() {
  echo "check_binaries: ok: $*"
}

case $kind in
  win32)
    NM=${NM:-i686-w64-mingw32-nm}
    OBJDUMP=${OBJDUMP:-i686-w64-mingw32-objdump}
    ;;
  linux-x86 | linux-x64 | linux-x64-asan)
    NM=${NM:-nm}
    OBJDUMP=${OBJDUMP:-objdump}
    READELF=${READELF:-readelf}
    ;;
  *) usage ;;
esac

for tool in "$NM" "$OBJDUMP" ${READELF:+"$READELF"}; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "check_binaries: FAIL: tool not found: $tool" >&2
    exit 1
  fi
done
if [ ! -f "$plugin" ]; then
  echo "check_binaries: FAIL: plug-in not found: $plugin" >&2
  exit 1
fi
for object in "$@"; do
  if [ ! -f "$object" ]; then
    echo "check_binaries: FAIL: object file not found: $object" >&2
    exit 1
  fi
done

# Lists the exported names of a DLL, one a line, from objdump's
# "[Ordinal/Name Pointer] Table" block.
dll_exports() {
  "$OBJDUMP" -p "$1" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ { inTable = 1; next }
    inTable && /^[[:space:]]*$/ { inTable = 0 }
    inTable { sub(/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]*/, ""); print }'
}

# The module name recorded in a DLL's export directory.
dll_export_name() {
  "$OBJDUMP" -p "$1" | awk '/^Name[[:space:]]/ { print $3; exit }'
}

dll_imports() {
  "$OBJDUMP" -p "$1" | awk '/DLL Name:/ { print $3 }'
}

# System DLLs present on every supported Windows; anything else would have
# to ship beside the plug-in.
is_system_dll() {
  lower=$(printf '%s' "$1" | tr '[:upper:]' '[:lower:]')
  case $lower in
    kernel32.dll | msvcrt.dll | advapi32.dll | ntdll.dll | ucrtbase.dll) return 0 ;;
    api-ms-win-crt-*.dll) return 0 ;;
    *) return 1 ;;
  esac
}

check_dll() {
  format=$("$OBJDUMP" -f "$plugin" | awk '/file format/ { print $NF }')
  if [ "$format" = pei-i386 ]; then
    pass "$plugin is a 32-bit PE file"
  else
    fail "$plugin has file format '$format', expected pei-i386"
  fi

  name=$(dll_export_name "$plugin")
  if [ "$name" = QVXSplitPlugin.dll ]; then
    pass "export directory names the module QVXSplitPlugin.dll"
  else
    fail "export directory names the module '$name', expected QVXSplitPlugin.dll"
  fi

  exports=$(dll_exports "$plugin")
  if [ "$exports" = REALPluginMain ]; then
    pass "exports exactly REALPluginMain"
  else
    fail "exports must be exactly REALPluginMain; found: $(echo $exports)"
  fi

  imports=$(dll_imports "$plugin")
  for dll in $imports; do
    if ! is_system_dll "$dll"; then
      fail "imports $dll, which is not a system DLL (link the runtime statically)"
    fi
  done
  pass "imports: $(echo $imports)"
}

# Our defined dynamic symbols, without the ones the linker always adds.
so_defined_symbols() {
  "$NM" -D --defined-only "$1" | awk '{ print $NF }' | sed 's/@.*//' |
    grep -v -x -e _init -e _fini -e _edata -e _end -e __bss_start
}

check_so() {
  class=$("$READELF" -h "$plugin" | awk '/Class:/ { print $2 }')
  case $kind in
    linux-x86) wanted=ELF32 ;;
    *) wanted=ELF64 ;;
  esac
  if [ "$class" = "$wanted" ]; then
    pass "$plugin is $class"
  else
    fail "$plugin is '$class', expected $wanted"
  fi

  symbols=$(so_defined_symbols "$plugin")
  if [ "$symbols" = REALPluginMain ]; then
    pass "the only defined dynamic symbol is REALPluginMain"
  else
    fail "defined dynamic symbols must be exactly REALPluginMain; found: $(echo $symbols)"
  fi
}

# A global constructor shows as a _GLOBAL__sub_I_ function and as an entry
# in .init_array (ELF) or .ctors (PE). AddressSanitizer registers each
# object's globals through its own constructor at priority 99
# (.init_array.00099, _sub_I_00099_*): that one is the tool's, not ours.
check_no_constructors() {
  for object in "$@"; do
    if "$NM" "$object" | grep -q '_GLOBAL__sub_I'; then
      fail "$object has a global constructor: $("$NM" "$object" | grep '_GLOBAL__sub_I' |
        awk '{ print $NF }' | tr '\n' ' ')"
    fi
    sections=$("$OBJDUMP" -h "$object" | awk '$1 ~ /^[0-9]+$/ { print $2, $3 }' |
      grep -E '^\.(init_array|ctors)(\.[0-9]+)? ' | grep -v -E ' 0+$')
    if [ "$kind" = linux-x64-asan ]; then
      sections=$(printf '%s\n' "$sections" | grep -v '^\.init_array\.00099 ')
    fi
    if [ -n "$sections" ]; then
      fail "$object has constructor sections: $(echo $sections)"
    fi
  done
  pass "no global constructors in $# object files"

  if "$NM" "$plugin" 2>&1 | grep -q 'no symbols'; then
    pass "$plugin is stripped; its symbol table is not checked"
  elif "$NM" "$plugin" | grep -q '_GLOBAL__sub_I'; then
    fail "$plugin has a global constructor: $("$NM" "$plugin" | grep '_GLOBAL__sub_I' |
      awk '{ print $NF }' | tr '\n' ' ')"
  else
    pass "no global constructor in $plugin"
  fi
}

case $kind in
  win32) check_dll ;;
  *) check_so ;;
esac
check_no_constructors "$@"

if [ "$failures" -ne 0 ]; then
  echo "check_binaries: $failures check(s) failed for $plugin" >&2
  exit 1
fi
echo "check_binaries: all checks passed for $plugin"
