#!/usr/bin/env bash
# Installs the packages that tools/package.sh made into a fresh Debian 12
# root (debootstrap, minbase) and checks them as a technician would use them:
# --version, the manual pages in English and Portuguese, the nightly run's
# units (systemd-analyze verify), the window under Qt's offscreen platform,
# and the technician's path with the time each step took: a shop folder
# made by ajustecupons-gendb, the nightly run set up and enabled, run once,
# its last lines and report shown, then a run by hand that posts nothing
# more. Then removes the packages and checks that the administrator's
# edited settings stay and nothing else does, and that purging takes them
# too.
# As root, with the Debian mirror this machine's apt uses reachable (or the
# one in $DEBIAN_MIRROR); takes a few minutes, most of it debootstrap.
set -euo pipefail
cd "$(dirname "$0")/.."
main_deb=$(ls build-package/ajustecupons_*.deb)
gendb_deb=$(ls build-package/ajustecupons-gendb_*.deb)
version=$(dpkg-deb --field "$main_deb" Version)
suite=bookworm

fail() { echo "FAILED: $*" >&2; exit 1; }

# The mirror of this machine's own apt sources that serves $suite's main
# part: one-line entries (sources.list, sources.list.d/*.list) or deb822
# stanzas (sources.list.d/*.sources). A test that named a mirror of its own
# would fail wherever that one is not reachable.
apt_mirror() {
  local files=() file
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
              /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && files+=("$file")
  done
  [ ${#files[@]} -gt 0 ] || return 0
  awk -v suite="$suite" '
    function has(list, word) { return (" " list " ") ~ (" " word " ") }
    function take(uri) {
      if (!found && uri ~ /^(https?|ftp|file):/) { print uri; found = 1 }
    }
    function stanza_end() {
      if (has(types, "deb") && enabled != "no" && has(suites, suite) && has(parts, "main")) {
        split(uris, uri, " "); take(uri[1])
      }
      types = uris = suites = parts = ""; enabled = "yes"
    }
    FNR == 1 { if (deb822) stanza_end(); deb822 = FILENAME ~ /\.sources$/ }
    deb822 && /^[ \t]*$/ { stanza_end(); next }
    deb822 && /^#/ { next }
    deb822 {
      colon = index($0, ":"); key = tolower(substr($0, 1, colon - 1))
      value = substr($0, colon + 1); gsub(/^[ \t]+|[ \t]+$/, "", value)
      if (key == "types") types = value
      else if (key == "uris") uris = value
      else if (key == "suites") suites = value
      else if (key == "components") parts = value
      else if (key == "enabled") enabled = tolower(value)
      next
    }
    $1 == "deb" {
      i = 2
      if ($i ~ /^\[/) { while (i < NF && $i !~ /\]$/) i++; i++ }
      rest = ""; for (j = i + 2; j <= NF; j++) rest = rest " " $j
      if ($(i + 1) == suite && has(rest, "main")) take($i)
    }
    END { if (deb822) stanza_end() }
  ' "${files[@]}"
}
mirror=${DEBIAN_MIRROR:-$(apt_mirror)}
[ -n "$mirror" ] || fail "no mirror for $suite main in this machine's apt sources; set DEBIAN_MIRROR"

root=$(mktemp -d /tmp/ajustecupons-root.XXXXXX)
mounted=()
cleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2> /dev/null || umount -l "${mounted[i]}"
  done
  # --one-file-system: never into something still mounted there.
  rm -rf --one-file-system "$root"
}
trap cleanup EXIT
chmod 755 "$root"  # the root's "/": the users that apt and man-db switch to must get in
started=$SECONDS
step() { echo "== [$((SECONDS - started)) s] $*"; }
in_root() {
  chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
    LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive DEBCONF_NOWARNINGS=yes "$@"
}
# The seconds a step of the technician's path took, after its output.
timed() {
  local from=$SECONDS status=0
  "$@" || status=$?
  echo "   ($((SECONDS - from)) s)"
  return $status
}
# Every file and folder of the root but those that change by themselves
# (package manager state, caches, logs, scratch space).
snapshot() {
  in_root find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path /run \
    -o -path /tmp -o -path /root -o -path /var/lib/dpkg -o -path /var/lib/apt \
    -o -path /var/cache -o -path /var/log \) -prune -o -print | sort > "$1"
}

step "debootstrap --variant=minbase $suite (the mirror of this machine's apt sources)"
debootstrap --variant=minbase "$suite" "$root" "$mirror" > "$root.debootstrap.log" 2>&1 ||
  { cat "$root.debootstrap.log"; fail "debootstrap"; }
rm -f "$root.debootstrap.log"
# apt runs dpkg on a pseudo-terminal of /dev/pts (its log and progress);
# systemd-analyze and ps-like tools read /proc.
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mkdir -p "$root/dev/pts"
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")

step "the packages' dependencies, man-db, sqlite3, systemd and the pt_BR.UTF-8 locale, so that the root then differs only by the packages"
in_root apt-get update -qq
in_root apt-get satisfy -y -qq --no-install-recommends \
  "$(dpkg-deb --field "$main_deb" Depends), $(dpkg-deb --field "$gendb_deb" Depends), man-db, sqlite3, systemd, locales" \
  > /dev/null
echo 'pt_BR.UTF-8 UTF-8' >> "$root/etc/locale.gen"
in_root locale-gen > /dev/null
snapshot "$root/tmp/before"

step "apt-get install ./$(basename "$main_deb") ./$(basename "$gendb_deb")"
cp "$main_deb" "$gendb_deb" "$root/tmp/"
in_root apt-get install -y --no-install-recommends \
  "/tmp/$(basename "$main_deb")" "/tmp/$(basename "$gendb_deb")"

step "ajustecupons --version"
shown=$(in_root ajustecupons --version)
echo "$shown"
[ "$shown" = "ajustecupons $version" ] || fail "--version shows '$shown', the package is $version"

step "the manual pages, in English and in Portuguese"
for page in ajustecupons ajustecupons-import ajustecupons-gendb; do
  for language in C pt_BR; do
    case $language in
      C) folder=/usr/share/man/man1 locale=C.UTF-8 name=NAME ;;
      pt_BR) folder=/usr/share/man/pt_BR/man1 locale=pt_BR.UTF-8 name=NOME ;;
    esac
    found=$(in_root env LANG=$locale man -w "$page")
    echo "$language: $found"
    [ "$found" = "$folder/$page.1.gz" ] || fail "man -w $page under $locale found '$found'"
    # Rendered without a complaint from groff, and in the page's language.
    shown=$(in_root env LANG=$locale MANWIDTH=80 man --warnings "$page" 2> "$root/tmp/man.err")
    [ ! -s "$root/tmp/man.err" ] || { cat "$root/tmp/man.err"; fail "groff complains about $found"; }
    grep -qx "$name" <<< "$shown" || fail "$found has no section $name"
  done
done
zcat "$root/usr/share/man/pt_BR/man1/ajustecupons.1.gz" | grep -q '^\.SH "EXECUÇÃO NOTURNA"' ||
  fail "the Portuguese page ajustecupons(1) has no section on the nightly run"

step "systemd-analyze verify: the nightly run's service and timer"
in_root systemd-analyze verify /lib/systemd/system/ajustecupons-nightly.service \
  /lib/systemd/system/ajustecupons-nightly.timer
echo "verified"

step "the technician's path: a shop folder with its database"
mkdir -p "$root/srv/loja/dados"
# The point of sale of a Brazilian shop writes its numbers with a decimal
# comma; the generator writes them in the locale it runs in.
timed in_root env LANG=pt_BR.UTF-8 ajustecupons-gendb --coupons 300 --seed 7 /srv/loja/dados
# A path relative to the shop's folder, as the settings of a shop often have.
printf '[BDados]\nTipo=Standard\nCaminho=dados\n' | tee "$root/srv/loja/Zelqora.ini"

step "the window opens under Qt's offscreen platform, stays up silently, and ends on SIGTERM"
# A desktop session has a runtime folder; the offscreen platform alone
# says that it cannot pass size hints on (no window manager to take them).
mkdir -p -m 700 "$root/run/user/0"
status=0
in_root env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/run/user/0 \
  timeout 5 ajustecupons --folder /srv/loja > "$root/tmp/window.out" 2>&1 || status=$?
cat "$root/tmp/window.out"
[ "$status" = 124 ] || fail "the window ended by itself with status $status"
! grep -vx 'This plugin does not support propagateSizeHints()' "$root/tmp/window.out" ||
  fail "the window printed something"
echo "the window stayed open 5 s, printed nothing of its own, and SIGTERM ended it"

step "the nightly run refuses to start while its settings cannot work"
conf=$root/etc/ajustecupons/nightly.conf
cp "$conf" "$root/tmp/nightly.conf.installed"
# Each case: the change to the settings as installed, and the setting the
# refusal must name.
while IFS='#' read -r change named; do
  sed "$change" "$root/tmp/nightly.conf.installed" > "$conf"
  status=0
  said=$(in_root /usr/lib/ajustecupons/nightly-run 2>&1) || status=$?
  echo "$said (exit status $status)"
  [ "$status" = 1 ] && grep -q "$named" <<< "$said" ||
    fail "the nightly run did not refuse these settings, naming $named"
done <<'CASES'
#SHOP_FOLDER is empty
s|^SHOP_FOLDER=$|SHOP_FOLDER=/srv/loja|; s|^SHOP_LOCALE=.*|SHOP_LOCALE=de_DE.UTF-8|#SHOP_LOCALE=de_DE.UTF-8 is not generated
s|^SHOP_FOLDER=$|SHOP_FOLDER=/srv/loja|; s|^KEEP_DAYS=.*|KEEP_DAYS=ninety|#KEEP_DAYS=ninety
CASES
cp "$root/tmp/nightly.conf.installed" "$conf"
[ ! -e "$root/var/log/ajustecupons" ] || fail "a refused nightly run made its report folder"

step "the technician's path: the nightly run set up and enabled"
sed -i 's|^SHOP_FOLDER=$|SHOP_FOLDER=/srv/loja|' "$conf"
grep '^[A-Z_]*=' "$conf"
timed in_root systemctl enable ajustecupons-nightly.timer
link=/etc/systemd/system/timers.target.wants/ajustecupons-nightly.timer
[ -L "$root$link" ] || fail "systemctl enable made no $link"
ls -l "$root$link" | sed "s|$root||g"
echo "PID 1 of this root is not systemd: the timer is enabled but cannot fire here;" \
     "the next step runs what the service runs."

step "the technician's path: /usr/lib/ajustecupons/nightly-run"
status=0 from=$SECONDS
in_root /usr/lib/ajustecupons/nightly-run > "$root/tmp/nightly.log" 2>&1 || status=$?
echo "-- its last lines (exit status $status, $((SECONDS - from)) s):"
tail -n 5 "$root/tmp/nightly.log"
[ "$status" = 0 ] || fail "the nightly run ended with status $status"
[ "$(tail -n 1 "$root/tmp/nightly.log")" = "Processo realizado com sucesso" ] ||
  fail "the nightly run's last line is not the success message"
reports=("$root"/var/log/ajustecupons/ajustecupons-*.csv)
[ ${#reports[@]} = 1 ] && [ -f "${reports[0]}" ] || fail "no report, or more than one, in /var/log/ajustecupons"
echo "-- ${reports[0]#"$root"}, $(($(wc -l < "${reports[0]}") - 1)) coupons; its first lines:"
head -n 4 "${reports[0]}"
billed() { in_root sqlite3 /srv/loja/dados/Confeccao.sqlite "SELECT COUNT(*) FROM Faturamento"; }
[ "$(billed)" = 300 ] || fail "the nightly run left $(billed) billing entries, not 300"

step "a run by hand from another folder posts nothing more"
out=$(in_root env LANG=pt_BR.UTF-8 ajustecupons --run --folder /srv/loja 2> /dev/null) ||
  fail "the second run ended with status $?"
echo "$out; billing entries: $(billed)"
[ "$out" = "Processo realizado com sucesso" ] || fail "the second run printed '$out'"
[ "$(billed)" = 300 ] || fail "the second run left $(billed) billing entries, not 300"

step "the administrator edits the alias file; reinstalling keeps the edit"
echo '[Teste]' >> "$root/etc/ajustecupons/aliases.ini"
in_root dpkg -i "/tmp/$(basename "$main_deb")" > /dev/null
grep -qx '\[Teste\]' "$root/etc/ajustecupons/aliases.ini" || fail "reinstalling lost the edit"
grep -qx 'SHOP_FOLDER=/srv/loja' "$root/etc/ajustecupons/nightly.conf" ||
  fail "reinstalling lost the nightly settings"

step "apt-get remove: the edited settings and the timer's link stay, nothing else"
rm -rf "$root/srv/loja"
in_root apt-get remove -y -qq ajustecupons ajustecupons-gendb > /dev/null
snapshot "$root/tmp/removed"
left=$(comm -13 "$root/tmp/before" "$root/tmp/removed")
echo "${left:-(nothing)}"
[ "$left" = "/etc/ajustecupons
/etc/ajustecupons/aliases.ini
/etc/ajustecupons/nightly.conf
$link" ] || fail "after removal the root holds more or less than the settings and the link"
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
