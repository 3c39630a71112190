#!/usr/bin/env bash
# Checks what "cmake --install" and "cpack" make of a build folder, with the system's own tools:
#   check_package.sh ManualPages|InstallTree|DebianPackage <build folder>
# ManualPages: the pages render without warnings and list every option with its default.
# InstallTree: the files of an install into a fresh prefix, and the installed programs at work.
# DebianPackage: the control fields and file list of the package, and its programs.
# Lintian: Debian's package checker finds neither errors nor warnings in the package.
# WithoutGoogleTest: a fresh build folder configured as on a machine without GoogleTest builds
# every program, and says that the tests are left out.
set -euo pipefail
check=$1
build=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
expect_equal() { # what, expected, actual
  if [ "$2" != "$3" ]; then fail "$1: expected '$2', got '$3'"; fi
}

# The files an install puts under its prefix.
installed_files="games/tarrowind
games/tarrowind-match
games/tarrowind-tune
libexec/tarrowind/tarrowind-x86-64
libexec/tarrowind/tarrowind-x86-64-bmi2-avx2
libexec/tarrowind/tarrowind-x86-64-bmi2-avx2-vnni
share/doc/tarrowind/README.md
share/doc/tarrowind/changelog.gz
share/doc/tarrowind/copyright
share/man/man6/tarrowind-match.6.gz
share/man/man6/tarrowind-tune.6.gz
share/man/man6/tarrowind.6.gz
share/tarrowind/nn-62ef826d1a6d.nnue"

# The instruction sets that "compiler" names for each build.
fast_settings="Compilation settings include:  64bit BMI2 AVX2 SSE41 SSSE3 SSE2 POPCNT"
vnni_settings="Compilation settings include:  64bit BMI2 AVX2 VNNI SSE41 SSSE3 SSE2 POPCNT"
portable_settings="Compilation settings include:  64bit SSE2"
fast_processor=true
for flag in avx2 bmi1 bmi2 popcnt abm; do
  grep -qw "$flag" /proc/cpuinfo || fast_processor=false
done
vnni_processor=false
if $fast_processor && { grep -qw avx_vnni /proc/cpuinfo ||
  { grep -qw avx512_vnni /proc/cpuinfo && grep -qw avx512vl /proc/cpuinfo; }; }; then
  vnni_processor=true
fi

signature=$(grep -o 'Nodes searched  : [0-9]*' "$source_dir/README.md" | head -n 1)

settings_of() { "$@" compiler | grep '^Compilation settings include:'; }
bench_nodes() { "$@" bench 2>&1 >/dev/null | grep '^Nodes searched  : '; }

# The launcher at <prefix>/games/tarrowind and the match runner beside it.
check_programs() {
  local prefix=$1
  local launcher=$prefix/games/tarrowind

  local uci options
  uci=$("$launcher" uci)
  options=$(grep -c '^option name ' <<<"$uci" || true)
  expect_equal "options in the installed engine's uci reply" 23 "$options"
  expect_equal "last line of the uci reply" uciok "$(tail -n 1 <<<"$uci")"

  local expected=$portable_settings
  if $vnni_processor; then
    expected=$vnni_settings
  elif $fast_processor; then
    expected=$fast_settings
  fi
  expect_equal "build chosen by the launcher" "$expected" "$(settings_of "$launcher")"
  expect_equal "forced portable build" "$portable_settings" \
    "$(TARROWIND_TEST_ARCH=x86-64 settings_of "$launcher")"
  if $fast_processor; then
    expect_equal "forced build without VNNI" "$fast_settings" \
      "$(TARROWIND_TEST_ARCH=x86-64-bmi2-avx2 settings_of "$launcher")"
  fi

  # Started through a link elsewhere, it still finds the builds beside its own file.
  mkdir -p "$tmp/elsewhere"
  ln -sf "$launcher" "$tmp/elsewhere/tarrowind"
  expect_equal "build chosen through a link" "$expected" \
    "$(cd / && settings_of "$tmp/elsewhere/tarrowind")"

  # A launcher away from its builds fails, even where the current directory would offer them.
  mkdir -p "$tmp/lone/games"
  cp "$launcher" "$tmp/lone/games/tarrowind"
  local status=0 errors
  errors=$(cd "$prefix/games" && PATH="$prefix/libexec/tarrowind:$PATH" \
    "$tmp/lone/games/tarrowind" compiler 2>&1 >/dev/null) || status=$?
  expect_equal "exit status of a launcher without builds" 1 "$status"
  grep -q '^tarrowind: no engine build for this processor found' <<<"$errors" ||
    fail "message of a launcher without builds: $errors"

  expect_equal "bench of the chosen build" "$signature" "$(bench_nodes "$launcher")"
  # A network that does not load sends the user to the copy of the default one installed
  # with the engine (and then ends the engine).
  local download
  download=$(printf 'setoption name EvalFile value missing.nnue\ngo depth 1\n' | "$launcher" |
    sed -n 's/^info string ERROR: The default net can be downloaded from: //p' || true)
  expect_equal "default network named after a failed load" \
    "$(realpath "$prefix")/share/tarrowind/nn-62ef826d1a6d.nnue" "$download"
  cmp -s "$download" "$source_dir/nets/nn-62ef826d1a6d.nnue" ||
    fail "installed default network differs from nets/: $download"
  expect_equal "bench of the portable build" "$signature" \
    "$(TARROWIND_TEST_ARCH=x86-64 bench_nodes "$launcher")"

  # Two short games between installed engines, through the installed match runner.
  echo "rnbqkbnr/pppppppp/8/8/4P3/8/PPPP1PPP/RNBQKBNR b KQkq - 0 1" >"$tmp/openings.epd"
  local result
  result=$("$prefix/games/tarrowind-match" --engine1 "$launcher" --engine2 "$launcher" \
    --openings "$tmp/openings.epd" --games 2 --nodes 2000 --quiet | tail -n 1)
  grep -q '^Elo: .*W/D/L: [0-9]*/[0-9]*/[0-9]*, time losses: 0, illegal moves: 0, crashes: 0$' \
    <<<"$result" || fail "installed match: $result"
  "$prefix/games/tarrowind-tune" --help | grep -q '^usage: tarrowind-tune ' ||
    fail "installed tuner: no usage from --help"
}

case $check in
ManualPages)
  for page in "$source_dir"/packaging/*.6; do
    warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings: $warnings"
  done
  # Each option of the engine's listing has its entry "<name> (<kind>, default <value>...".
  rendered=$(MANWIDTH=200 man -l "$source_dir/packaging/tarrowind.6" 2>/dev/null |
    sed 's/^ *//')
  listed=0
  while IFS= read -r line; do
    name=${line#option name }
    name=${name%% type *}
    rest=${line#* type }
    kind=${rest%% *}
    value=${rest#"$kind"}
    value=${value# default }
    value=${value%% min *}
    value=${value%% var *}
    entry="$name ($kind"
    case $kind in
    button) entry="$name (button)" ;;
    *) entry="$name ($kind, default ${value:-empty}" ;;
    esac
    grep -qF -- "$entry" <<<"$rendered" || fail "tarrowind.6 lacks the entry '$entry'"
    listed=$((listed + 1))
  done < <("$build/tarrowind" uci | grep '^option name ')
  expect_equal "options compared with the manual page" 23 "$listed"
  ;;

InstallTree)
  cmake --install "$build" --prefix "$tmp/usr" >/dev/null
  expect_equal "installed files" "$installed_files" \
    "$(cd "$tmp/usr" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)"
  check_programs "$tmp/usr"
  ;;

DebianPackage)
  (cd "$build" && cpack -G DEB -B "$tmp/cpack" >/dev/null)
  deb=$(ls "$tmp"/cpack/*.deb)
  echo "== dpkg-deb --info $(basename "$deb")"
  dpkg-deb --info "$deb"
  echo "== dpkg-deb --contents $(basename "$deb")"
  dpkg-deb --contents "$deb"

  version=$("$build/tarrowind" quit | sed -n 's/^Tarrowind \([^ ]*\) by .*/\1/p')
  field() { dpkg-deb --field "$deb" "$1"; }
  expect_equal Package tarrowind "$(field Package)"
  expect_equal "Version, the engine's identity" "$version" "$(field Version)"
  expect_equal Architecture "$(dpkg --print-architecture)" "$(field Architecture)"
  expect_equal Section games "$(field Section)"
  expect_equal "package file name" "tarrowind_${version}_$(field Architecture).deb" \
    "$(basename "$deb")"
  depends=$(field Depends)
  for library in libc6 libstdc++6 libgcc-s1; do
    grep -q "\(^\|, \)$library (>= " <<<"$depends" || fail "Depends lacks $library: $depends"
  done
  [ -n "$(field Maintainer)" ] || fail "no Maintainer field"
  # The description: a summary line and one paragraph.
  [ "$(field Description | wc -l)" -ge 2 ] || fail "short description: $(field Description)"

  expect_equal "files in the package" "$(sed 's|^|/usr/|' <<<"$installed_files")" \
    "$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $NF}' | sed 's|^\./|/|' |
      LC_ALL=C sort)"
  dpkg-deb --extract "$deb" "$tmp/root"
  expect_equal "extracted package's engine" "$signature" \
    "$(bench_nodes "$tmp/root/usr/games/tarrowind")"
  doc=$tmp/root/usr/share/doc/tarrowind
  expect_equal "latest changelog entry" "tarrowind ($version) unstable; urgency=medium" \
    "$(zcat "$doc/changelog.gz" | head -n 1)"
  grep -qx 'License: GPL-3+' "$doc/copyright" || fail "copyright names no GPL-3+ licence"
  ;;

Lintian)
  (cd "$build" && cpack -G DEB -B "$tmp/cpack" >/dev/null)
  deb=$(ls "$tmp"/cpack/*.deb)
  # Informational tags are listed; errors and warnings fail.
  tags=$(lintian --info --pedantic "$deb" 2>/dev/null || true)
  echo "$tags"
  problems=$(grep '^[EW]: ' <<<"$tags" || true)
  [ -z "$problems" ] || fail "lintian: $problems"
  ;;

WithoutGoogleTest)
  configured=$(cmake -S "$source_dir" -B "$tmp/build" -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
    -DTARROWIND_PACKAGE=OFF)
  grep -q '^-- GoogleTest not found, the tests are left out: bash tests/run.sh installs' \
    <<<"$configured" || fail "no word of the tests left out: $configured"
  cmake --build "$tmp/build" -j "${TARROWIND_JOBS:-2}" >/dev/null || fail "build without GoogleTest"
  for program in tarrowind match/tarrowind-match match/tarrowind-tune training/tarrowind-datagen \
    training/tarrowind-train training/tarrowind-augment; do
    [ -x "$tmp/build/$program" ] || fail "not built without GoogleTest: $program"
  done
  [ ! -e "$tmp/build/tests" ] || fail "tests configured without GoogleTest"
  ;;

*)
  echo "unknown check $check" >&2
  exit 2
  ;;
esac

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "$check: all checks passed"
