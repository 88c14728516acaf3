#!/usr/bin/env bash
# The Debian packages of a build: cpack -G DEB with the /usr prefix, then what each
# package holds (dpkg-deb -c), its control fields (dpkg-deb -f), and the packages at
# work unpacked into a folder: a program built with pkg-config alone links and logs,
# the demo finds its form from bin/ and writes its log where a user can.
# usage: DebianPackagesTest.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION LIBDIR
set -euo pipefail
build=$1 source=$2 work=$3 version=$4 libdir=$5

fail() { echo "FAIL: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/out"
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
arch=$(dpkg --print-architecture)
run=$work/out/quarvel_${version}-1_${arch}.deb
dev=$work/out/libquarvel-dev_${version}-1_${arch}.deb
[[ -f "$run" && -f "$dev" ]] || fail "expected $run and $dev, got: $(ls "$work/out")"

# Control fields: versions from the project, Depends computed from what the binaries link.
for deb in "$run" "$dev"; do
  [[ "$(dpkg-deb -f "$deb" Version)" == "${version}-1" ]] || fail "$deb: Version $(dpkg-deb -f "$deb" Version)"
  [[ "$(dpkg-deb -f "$deb" Architecture)" == "$arch" ]] || fail "$deb: Architecture"
done
depends=$(dpkg-deb -f "$run" Depends)
for lib in libc6 libstdc\\+\\+6 libqt6widgets6 libqt6core6 libdw1; do
  [[ "$depends" =~ (^|, )$lib\ \(\>= ]] || fail "quarvel Depends lacks a versioned $lib: $depends"
done
[[ "$(dpkg-deb -f "$run" Recommends)" == "libdw1, libunwind8" ]] || fail "quarvel Recommends: $(dpkg-deb -f "$run" Recommends)"
devdepends=$(dpkg-deb -f "$dev" Depends)
[[ "$devdepends" == *"quarvel (= ${version}-1)"* && "$devdepends" == *qt6-base-dev* ]] ||
  fail "libquarvel-dev Depends: $devdepends"

# Contents: every path each package must hold, and nothing of the other's.
list() { dpkg-deb -c "$1" | awk '{ sub(/^\.\//, "", $6); print $1, $6 }'; }
list "$run" >"$work/run.txt"
list "$dev" >"$work/dev.txt"
expect() {
  local listing=$1; shift
  local path
  for path in "$@"; do
    grep -qE " $path\$" "$listing" || fail "$(basename "$listing" .txt) package lacks $path"
  done
}
expect "$work/run.txt" "usr/$libdir/libVCL40.so" "usr/$libdir/libVCL30.so" usr/lib/quarvel/VCL40/Qvl.so \
  usr/lib/quarvel/VCL30/Qvl.so usr/bin/quarvel-designer usr/bin/quarvel-designer30 usr/bin/quarvel-demo \
  usr/share/quarvel/MainForm.dfm usr/share/doc/quarvel/copyright usr/share/doc/quarvel/changelog.Debian.gz \
  usr/share/man/man1/quarvel-demo.1.gz usr/share/man/man1/quarvel-designer.1.gz usr/share/man/man1/quarvel-designer30.1.gz \
  usr/bin/quarvel-symbolize usr/share/man/man1/quarvel-symbolize.1.gz
expect "$work/dev.txt" usr/include/quarvel/hub/VmExcept.h usr/include/quarvel/vcl/core/Classes.h \
  usr/include/quarvel/window/vmWindow.h usr/include/quarvel/logfile/vmFile.h usr/include/quarvel/journal/vmJournal.h \
  "usr/$libdir/libquarvel_hub.a" "usr/$libdir/libquarvel_vcl.a" "usr/$libdir/libquarvel_journal.a" \
  "usr/$libdir/cmake/Quarvel/QuarvelConfig.cmake" "usr/$libdir/cmake/Quarvel/QuarvelTargets.cmake" \
  "usr/$libdir/pkgconfig/quarvel.pc" usr/share/doc/libquarvel-dev/copyright
! grep -E '\.(h|a|pc|cmake)$' "$work/run.txt" || fail "development files in the run-time package"
! grep -E '\.so$|/bin/' "$work/dev.txt" || fail "run-time files in the development package"
# Modes: nothing writable beyond its owner; programs executable, everything else not.
! grep -E '^.....w|^........w' "$work/run.txt" "$work/dev.txt" || fail "a file writable by group or others"
grep -E ' usr/bin/.' "$work/run.txt" | grep -v '^-rwxr-xr-x' && fail "a program not 0755"
grep -E '^-' "$work/run.txt" "$work/dev.txt" | grep -v ' usr/bin/' | grep -v ':-rw-r--r--' && fail "a file not 0644"

# Unpacked: the binaries stripped, and no run path but ones relative to the file itself.
# Unpacked where the demo's unprivileged user can reach it: the build folder may lie
# below a home that others cannot enter (/root).
unpacked=$(mktemp -d /tmp/quarvel-deb-test.XXXXXX)
trap 'rm -rf "$unpacked"' EXIT
chmod 755 "$unpacked"
root=$unpacked/root
dpkg-deb -x "$run" "$root"
dpkg-deb -x "$dev" "$root"
while read -r f; do
  file -b "$f" | grep -q ', stripped' || fail "not stripped: $f"
  rpath=$(readelf -d "$f" | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]/\2/p')
  for p in ${rpath//:/ }; do
    [[ "$p" == '$ORIGIN'* ]] || fail "$f: run path $p"
  done
done < <(find "$root/usr/bin" "$root/usr/lib" -type f \( -name '*.so' -o -perm -u+x \))

# pkg-config alone: the consumer program (a form naming every class, one exception through
# the boundary, the log printed) compiled and linked from quarvel.pc of the unpacked tree.
export PKG_CONFIG_PATH=$root/usr/$libdir/pkgconfig
flags=$(pkg-config --cflags --libs quarvel) || fail "pkg-config quarvel"
# shellcheck disable=SC2086
c++ -o "$work/pc-consumer" "$source/tests/consumer/main.cpp" $flags || fail "compiling with pkg-config's flags"
(cd "$work" && LC_ALL=C ./pc-consumer "$source/tests/consumer/Form.dfm" "$work/consumer-log.txt" >"$work/pc-consumer.out") ||
  fail "the pkg-config consumer"
grep -q 'object Button1: TButton' "$work/pc-consumer.out" || fail "pkg-config consumer output: $(cat "$work/pc-consumer.out")"
printf 'Date;Time;User;Application;Class;Component;Message;Remark;\r\n;;;;TForm;ConsumerForm;raised by the consumer;;\r\n' |
  cmp - "$work/consumer-log.txt" || fail "pkg-config consumer log"

# The demo as installed: its form from share/quarvel, its log in the user's state folder
# when bin/ is not the user's to write (a user other than root, as root cannot be refused).
chmod a-w "$root/usr/bin"
home=$unpacked/home
mkdir -p "$home" && chmod 777 "$home"
as_user=()
((EUID == 0)) && as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
out=$("${as_user[@]}" env HOME="$home" XDG_STATE_HOME= QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/quarvel-demo" --offscreen --quit --raise "from the packaged demo" 2>&1) || fail "packaged demo: $out"
log=$home/.local/state/quarvel/Quarvel.txt
[[ "$out" == *"log: $log"* ]] || fail "packaged demo's log path: $out"
grep -q 'from the packaged demo' "$log" || fail "packaged demo's log: $(cat "$log")"

# The packaged demo's crash, with stacks, named by the packaged quarvel-symbolize: the C
# library's frames are found by build ID on this very system.
status=0
"${as_user[@]}" env HOME="$home" XDG_STATE_HOME= QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/quarvel-demo" --offscreen --stacks --crash abort >/dev/null 2>&1 || status=$?
((status == 128 + 6)) || fail "packaged demo's crash ended with status $status"
named=$("$root/usr/bin/quarvel-symbolize" -m "$root/usr/bin" "$log") || fail "packaged quarvel-symbolize"
grep -qE '^#[0-9]+ libc\.so\.6\+0x[0-9a-f]+ in abort' <<<"$named" || fail "packaged quarvel-symbolize: $named"
grep -qE '^quarvel-demo \(build-id [0-9a-f]+\)' <<<"$named" || fail "the demo's build ID: $named"
chmod u+w "$root/usr/bin"
echo "debian packages: $(basename "$run") $(basename "$dev") checked"
