#!/usr/bin/env bash
# Installs what is needed, builds, creates demo/ with a generated database
# and runs the adjustment on it twice: the second run posts nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-packages.sh
bash tools/build.sh
root=$(pwd)
program="$root/build/src/shell/ajustecupons"

rm -rf demo
mkdir -p demo
"$root/build/tools/ajustecupons-gendb" --coupons 3000 --seed 1 demo
cat > demo/Zelqora.ini <<INI
[BDados]
Tipo=Standard
Caminho=$root/demo
INI

posted() {
  sqlite3 "$root/demo/Confeccao.sqlite" \
    "SELECT 'billing entries: ' || (SELECT COUNT(*) FROM Faturamento) ||
            ', stock lines: '   || (SELECT COUNT(*) FROM Estoque) ||
            ', receivables: '   || (SELECT COUNT(*) FROM CAReceber) ||
            ', last key: '      || (SELECT Chave FROM Numeracao)"
}

cd demo
echo "== before:      $(posted)"
echo "== first run"
"$program" --run
echo "== after it:    $(posted)"
echo "== second run"
"$program" --run
echo "== after it:    $(posted)"
echo
echo "To open the window on the same data: cd $root/demo && $program"
