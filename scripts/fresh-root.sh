#!/usr/bin/env bash
# Runs the README commands (scripts/demo.sh, scripts/test.sh, then scripts/debs.sh and the
# packages' installation) on a fresh copy of this checkout's committed HEAD inside a new
# minimal Debian 12 root file system, so an install step the scripts lack fails here as it
# would on a fresh machine. The installed packages are then used and purged
# (tests/deb/InstalledPackages.sh).
# usage (as root): scripts/fresh-root.sh
# The mirror comes from this machine's apt sources; FRESH_ROOT_MIRROR overrides it.
# The root is built under FRESH_ROOT_PARENT (default /var/tmp) and removed afterwards.
set -euo pipefail

if ((EUID != 0)); then
  echo "$0: needs root (debootstrap, mount, chroot)" >&2
  exit 2
fi

# A mount namespace of our own: nothing mounted here can reach the host's mounts through
# shared propagation, and the mounts vanish with the namespace even if cleanup is killed.
if [[ -z "${FRESH_ROOT_NS:-}" ]] && command -v unshare >/dev/null; then
  FRESH_ROOT_NS=1 exec unshare --mount --propagation private bash "$0" "$@"
fi

repo=$(cd "$(dirname "$0")/.." && pwd)
head=$(git -C "$repo" rev-parse HEAD)
if [[ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]]; then
  echo "fresh-root: note: uncommitted changes are not included; testing $head" >&2
fi

# The machine's own Debian 12 sources, as "deb URI SUITE COMPONENT..." lines, from the
# deb822 files and from the one-line format.
host_sources() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$f" ]] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no")
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++) print "deb", u[i], s[j], comps
        types = ""; enabled = ""; comps = ""; nu = 0; ns = 0
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      {
        key = tolower($1); sub(/:$/, "", key)
        val = $0; sub(/^[^:]*:[ \t]*/, "", val)
        if (key == "types") types = val
        else if (key == "enabled") enabled = tolower(val)
        else if (key == "components") comps = val
        else if (key == "uris") nu = split(val, u, /[ \t]+/)
        else if (key == "suites") ns = split(val, s, /[ \t]+/)
      }
      END { flush() }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$f" ]] || continue
    awk '$1 == "deb" {
        i = 2
        if ($2 ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
        line = "deb"; for (; i <= NF; i++) line = line " " $i; print line
      }' "$f"
  done
}

# Only the bookworm suites (bookworm, -updates, -security): a fresh Debian 12's sources.
sources=$(host_sources | awk '$3 ~ /^bookworm(-|$)/' | awk '!seen[$0]++')
mirror=${FRESH_ROOT_MIRROR:-$(awk '$3 == "bookworm" { print $2; exit }' <<<"$sources")}
if [[ -z "$mirror" ]]; then
  echo "fresh-root: no bookworm source in /etc/apt; set FRESH_ROOT_MIRROR" >&2
  exit 2
fi
[[ -n "$sources" ]] || sources="deb $mirror bookworm main"

if ! command -v debootstrap >/dev/null; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap
fi

root=$(mktemp -d "${FRESH_ROOT_PARENT:-/var/tmp}/quarvel-fresh-root.XXXXXX")
# mktemp makes it 0700; apt's unprivileged downloader must be able to enter it.
chmod 755 "$root"

mounts_below_root() {
  # Deepest first, so a mount on a mount comes off before its parent.
  awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

cleanup() {
  local rc=$? pass pid m left
  set +e
  trap - EXIT INT TERM
  # Anything still running inside (a daemon an install started) would hold the mounts.
  for pass in TERM KILL; do
    left=0
    for pid in /proc/[0-9]*; do
      [[ "$(readlink "$pid/root" 2>/dev/null)" == "$root" ]] || continue
      echo "fresh-root: SIG$pass to $(cat "$pid/comm" 2>/dev/null) (${pid#/proc/}), still running inside" >&2
      kill "-$pass" "${pid#/proc/}" 2>/dev/null && left=1
    done
    ((left)) && sleep 2
  done
  for pass in 1 2 3; do
    while read -r m; do umount "$m"; done < <(mounts_below_root)
    [[ -z "$(mounts_below_root)" ]] && break
    sleep 1
  done
  if [[ -n "$(mounts_below_root)" ]]; then
    while read -r m; do umount --lazy "$m"; done < <(mounts_below_root)
  fi
  if [[ -n "$(mounts_below_root)" ]]; then
    echo "fresh-root: still mounted, $root left in place:" >&2
    mounts_below_root >&2
    exit 1
  fi
  rm -rf --one-file-system "$root"
  echo "fresh-root: $root removed; ${SECONDS} s in all"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

t0=$SECONDS
echo "fresh-root: debootstrap --variant=minbase bookworm from $mirror into $root"
include=()
[[ "$mirror" == https:* ]] && include=(--include=ca-certificates)
debootstrap --variant=minbase "${include[@]}" bookworm "$root" "$mirror"
t_boot=$((SECONDS - t0))

printf '%s\n' "$sources" >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# No init runs in a chroot to own a service; a daemon started by a package's install
# would only outlive the run and hold its mounts.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"

mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"

# The host's compiler cache, when it has one: the root's builds repeat the host's with the
# same compiler (same Debian packages), so they compile only what the host did not. The
# root still installs every package itself and builds every target from its own tree.
if command -v ccache >/dev/null; then
  cache=$(ccache --get-config cache_dir)
  mkdir -p "$cache" "$root/root/.cache/ccache"
  mount --bind "$cache" "$root/root/.cache/ccache"
fi

# A copy of the committed tree, without the build folders of the checkout.
git clone --quiet --no-local "$repo" "$root/root/quarvel"
git -C "$root/root/quarvel" checkout --quiet --detach "$head"

# A fresh login's environment; a proxy the host needs for the mirror is passed on. Tests
# that cannot run in a changed root (a journald of their own) learn where they are.
env=(HOME=/root LANG=C.UTF-8 TERM=dumb QUARVEL_CHANGED_ROOT=1 CI="${CI:-}" PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
for v in http_proxy https_proxy no_proxy; do
  if [[ -n "${!v:-}" ]]; then env+=("$v=${!v}"); fi
done
in_root() {
  chroot "$root" /usr/bin/env -i "${env[@]}" /bin/bash -c 'cd /root/quarvel && "$@"' bash "$@" </dev/null
}

t0=$SECONDS
echo "fresh-root: scripts/demo.sh"
in_root scripts/demo.sh
t_demo=$((SECONDS - t0))

t0=$SECONDS
echo "fresh-root: scripts/test.sh"
# The host's own run fuzzes for its full time; here the fuzzer only has to build and run.
in_root env QUARVEL_FUZZ_SECONDS=10 scripts/test.sh
t_test=$((SECONDS - t0))

t0=$SECONDS
echo "fresh-root: scripts/debs.sh, then the packages installed, used and purged"
in_root env QUARVEL_DEB_JOBS=2 scripts/debs.sh
in_root tests/deb/InstalledPackages.sh
t_debs=$((SECONDS - t0))

echo "fresh-root: passed at $head (debootstrap ${t_boot} s, demo.sh ${t_demo} s, test.sh ${t_test} s, debs ${t_debs} s)"
