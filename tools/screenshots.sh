#!/usr/bin/env bash
# Takes the screenshots of the window's error box in docs/screenshots/: a
# run that fails on a tax rate that is not a number ('T18'), its details
# shown, once under each locale given (default: pt_BR.UTF-8 and C.UTF-8),
# into error-box-<language>.png. Needs the build in ./build, Xvfb
# (xvfb-run), xdotool and imagemagick's `import`.
#   bash tools/screenshots.sh [LOCALE...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
program="$root/build/src/shell/ajustecupons"

# Inside the X server, from the folder of Zelqora.ini: the window, its
# button pressed, the error box with its details shown, then the box alone
# into $1.
shoot() {
  local out=$1 window box=
  "$program" &
  local pid=$!
  window=$(xdotool search --sync --onlyvisible --class ajustecupons | head -n 1)
  sleep 2
  # The pointer itself moved and pressed: Qt takes no synthetic events.
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + 70)) $((Y + 20))
  sleep 0.3
  xdotool mousedown 1
  sleep 0.1
  xdotool mouseup 1
  # The box is the program's other visible window.
  for _ in $(seq 50); do
    box=$(xdotool search --onlyvisible --class ajustecupons | grep -vx "$window" | tail -n 1 || true)
    [ -n "$box" ] && break
    sleep 0.2
  done
  if [ -z "$box" ]; then
    echo "screenshots: no error box appeared" >&2
    kill "$pid"
    return 1
  fi
  sleep 0.5
  # With the pointer on the box, Tab goes from OK to the details button,
  # which Space presses.
  eval "$(xdotool getwindowgeometry --shell "$box")"
  xdotool mousemove $((X + 20)) $((Y + 20))
  sleep 0.3
  xdotool key Tab sleep 0.2 key space
  sleep 1
  import -window "$box" "$out"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

if [ "${1:-}" = --inside ]; then
  shoot "$2"
  exit
fi

cd "$root"
[ $# -gt 0 ] || set -- pt_BR.UTF-8 C.UTF-8
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '[BDados]\nTipo=Standard\nCaminho=%s\n' "$work" > "$work/Zelqora.ini"

mkdir -p docs/screenshots
for locale in "$@"; do
  # A database of its own for each locale: the generator writes the tax
  # rates with the decimal separator the program reads under that locale.
  rm -f "$work/Confeccao.sqlite"
  LC_ALL="$locale" "$root/build/tools/ajustecupons-gendb" --coupons 30 --seed 1 "$work" > /dev/null
  sqlite3 "$work/Confeccao.sqlite" "UPDATE BR_CUPOM_DETALHE SET ALIQUOTA = 'T18'
    WHERE (N_CUPOM, SERIAL_IMPRESSORA) =
          (SELECT N_CUPOM, SERIAL_IMPRESSORA FROM BR_CUPOM_MESTRE WHERE rowid = 27)"
  out="$root/docs/screenshots/error-box-${locale%%.*}.png"
  (cd "$work" && LANGUAGE= LC_ALL="$locale" xvfb-run -a -s "-screen 0 800x600x24" \
     bash "$root/tools/screenshots.sh" --inside "$out")
  echo "$out"
done
