#!/usr/bin/env bash
# Installs the packages that tools/package.sh made into a fresh Debian 12
# root (debootstrap, minbase) and checks them as a technician would use them:
# ajustecupons --version, man -w ajustecupons, a headless run over a small
# generated database (twice: the second posts nothing). Then removes them and
# checks that the administrator's edited alias file stays and nothing else
# does, and that purging takes the alias file too.
# As root, with Debian's mirror reachable ($DEBIAN_MIRROR, else
# deb.debian.org); takes a few minutes, most of it debootstrap.
set -euo pipefail
cd "$(dirname "$0")/.."
main_deb=$(ls build-package/ajustecupons_*.deb)
gendb_deb=$(ls build-package/ajustecupons-gendb_*.deb)
version=$(dpkg-deb --field "$main_deb" Version)
mirror=${DEBIAN_MIRROR:-http://deb.debian.org/debian}

root=$(mktemp -d /tmp/ajustecupons-root.XXXXXX)
trap 'rm -rf "$root"' EXIT
chmod 755 "$root"  # the root's "/": the users that apt and man-db switch to must get in
started=$SECONDS
step() { echo "== [$((SECONDS - started)) s] $*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
# Every file and folder of the root but those that change by themselves
# (package manager state, caches, logs, scratch space).
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run \
    -o -path /tmp -o -path /root -o -path /var/lib/dpkg -o -path /var/lib/apt \
    -o -path /var/cache -o -path /var/log \) -prune -o -print | sort > "$1"
}

step "debootstrap --variant=minbase bookworm ($mirror)"
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$root.debootstrap.log" 2>&1 ||
  { cat "$root.debootstrap.log"; fail "debootstrap"; }
rm -f "$root.debootstrap.log"

step "the packages' dependencies, man-db and sqlite3, so that the root then differs only by the packages"
in_root apt-get update -qq
in_root apt-get satisfy -y -qq --no-install-recommends \
  "$(dpkg-deb --field "$main_deb" Depends), $(dpkg-deb --field "$gendb_deb" Depends), man-db, sqlite3" \
  > /dev/null
snapshot "$root/tmp/before"

step "apt-get install ./$(basename "$main_deb") ./$(basename "$gendb_deb")"
cp "$main_deb" "$gendb_deb" "$root/tmp/"
in_root apt-get install -y --no-install-recommends \
  "/tmp/$(basename "$main_deb")" "/tmp/$(basename "$gendb_deb")"

step "ajustecupons --version"
shown=$(in_root ajustecupons --version)
echo "$shown"
[ "$shown" = "ajustecupons $version" ] || fail "--version shows '$shown', the package is $version"

step "man -w ajustecupons"
in_root man -w ajustecupons
in_root man -w ajustecupons-gendb

step "a headless run over a generated database, twice"
mkdir -p "$root/tmp/loja/dados"
in_root ajustecupons-gendb --coupons 300 --seed 7 /tmp/loja/dados
printf '[BDados]\nTipo=Standard\nCaminho=/tmp/loja/dados\n' > "$root/tmp/loja/Zelqora.ini"
billed() { in_root sqlite3 /tmp/loja/dados/Confeccao.sqlite "SELECT COUNT(*) FROM Faturamento"; }
for run in first second; do
  out=$(in_root sh -c 'cd /tmp/loja && ajustecupons --run 2>/dev/null') ||
    fail "the $run run ended with status $?"
  echo "$run run: $out; billing entries: $(billed)"
  [ "$out" = "Processo realizado com sucesso" ] || fail "the $run run printed '$out'"
  [ "$(billed)" = 300 ] || fail "the $run run left $(billed) billing entries, not 300"
done

step "the administrator edits the alias file; reinstalling keeps the edit"
echo '[Teste]' >> "$root/etc/ajustecupons/aliases.ini"
in_root dpkg -i "/tmp/$(basename "$main_deb")" > /dev/null
grep -qx '\[Teste\]' "$root/etc/ajustecupons/aliases.ini" || fail "reinstalling lost the edit"

step "apt-get remove: the edited alias file stays, nothing else"
in_root apt-get remove -y -qq ajustecupons ajustecupons-gendb > /dev/null
snapshot "$root/tmp/removed"
left=$(comm -13 "$root/tmp/before" "$root/tmp/removed")
echo "${left:-(nothing)}"
[ "$left" = $'/etc/ajustecupons\n/etc/ajustecupons/aliases.ini' ] ||
  fail "after removal the root holds more or less than the alias file"
grep -qx '\[Teste\]' "$root/etc/ajustecupons/aliases.ini" || fail "removal lost the edit"
missing=$(comm -23 "$root/tmp/before" "$root/tmp/removed")
[ -z "$missing" ] || fail "removal took files that were there before: $missing"

step "apt-get purge: nothing left"
# (Removing ajustecupons-gendb forgot it already: it has no configuration files.)
in_root dpkg --purge ajustecupons > /dev/null
snapshot "$root/tmp/purged"
diff "$root/tmp/before" "$root/tmp/purged" || fail "after purging the root differs"
in_root dpkg-query -W ajustecupons ajustecupons-gendb 2>/dev/null &&
  fail "dpkg still knows the packages"

step "passed"
