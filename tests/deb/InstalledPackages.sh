#!/usr/bin/env bash
# The Debian packages on a machine of their own (scripts/fresh-root.sh runs it in the
# fresh root, as root): installs build-deb/*.deb with apt-get, builds every example
# project against /usr with plain cmake and runs it, builds a program with pkg-config
# alone, runs the installed designers and the demo, then purges the packages and checks
# that no file of theirs is left.
# usage (as root, in the checkout, after scripts/debs.sh): tests/deb/InstalledPackages.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
src=$PWD
fail() { echo "installed packages: FAIL: $*" >&2; exit 1; }

# Each example project: its folder, then the command (run in its build folder) that shows
# it works. A new example project is one more line.
examples=(
  "tests/install|LC_ALL=C ./consumer $src/tests/consumer/Form.dfm consumer-log.txt | grep -q 'object Button1: TButton' && grep -q 'TForm;ConsumerForm;raised by the consumer' consumer-log.txt && ./consumer-host | grep -q '^page Quarvel: TVelmarFile TVelmar TVelmarWindow\$'"
  "apps/qt-example|LC_ALL=C ./qt-example --offscreen --log qt-log.txt --click saveButton --click saveButton --quit && test \"\$(grep -c ';QPushButton;saveButton;' qt-log.txt)\" = 2"
)

DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ./build-deb/*.deb
packages=(quarvel libquarvel-dev)
dpkg -L "${packages[@]}" | sort -u >/tmp/quarvel-package-files.txt

work=$(mktemp -d)
for entry in "${examples[@]}"; do
  dir=${entry%%|*} check=${entry#*|}
  echo "installed packages: example $dir"
  cmake -S "$dir" -B "$work/$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release
  cmake --build "$work/$dir"
  (cd "$work/$dir" && QT_QPA_PLATFORM=offscreen bash -c "$check") || fail "example $dir: $check"
done

# pkg-config alone, no CMake.
# shellcheck disable=SC2046
c++ -o "$work/pc-consumer" tests/consumer/main.cpp $(pkg-config --cflags --libs quarvel)
(cd "$work" && LC_ALL=C ./pc-consumer "$src/tests/consumer/Form.dfm" consumer-log.txt >/dev/null &&
  grep -q 'TForm;ConsumerForm;raised by the consumer' consumer-log.txt) || fail "the pkg-config consumer"

# The installed designers find their own variants; the demo its form, and, run by a user
# who cannot write /usr/bin, its log in that user's state folder.
QT_QPA_PLATFORM=offscreen quarvel-designer palette | grep -q '^page Quarvel System$' || fail "quarvel-designer"
QT_QPA_PLATFORM=offscreen quarvel-designer30 palette | grep -q '^page Quarvel$' || fail "quarvel-designer30"
home=$(mktemp -d) && chmod 777 "$home"
setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$home" \
  quarvel-demo --offscreen --quit --raise "from the installed demo" || fail "quarvel-demo"
grep -q 'from the installed demo' "$home/.local/state/quarvel/Quarvel.txt" || fail "the installed demo's log"
rm -rf "$work" "$home"

# Purged, nothing of theirs stays: no file, and a folder only where another package owns it.
DEBIAN_FRONTEND=noninteractive apt-get purge -y "${packages[@]}"
left=()
while read -r path; do
  [[ -e "$path" || -L "$path" ]] || continue
  if [[ -d "$path" && ! -L "$path" ]] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done </tmp/quarvel-package-files.txt
rm -f /tmp/quarvel-package-files.txt
((${#left[@]} == 0)) || fail "left after purge: ${left[*]}"
echo "installed packages: installed, used and purged without a trace"
