#!/usr/bin/env bash
# Installs what is needed, builds, writes the demo sample as the Paradox
# tables of an older installation into demo-paradox/, brings them into
# Confeccao.sqlite with ajustecupons-import and runs the adjustment on it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-packages.sh
bash tools/build.sh
root=$(pwd)
coupons=${COUPONS:-1000}

rm -rf demo-paradox
mkdir -p demo-paradox
set -x
"$root/build/tools/ajustecupons-paradox-sample" --coupons "$coupons" --codepage 850 demo-paradox
ls demo-paradox
"$root/build/src/import/ajustecupons-import" demo-paradox
cat > demo-paradox/Zelqora.ini <<INI
[BDados]
Tipo=Standard
Caminho=$root/demo-paradox
INI
cd demo-paradox
"$root/build/src/shell/ajustecupons" --run
sqlite3 Confeccao.sqlite \
  "SELECT 'billing entries: ' || (SELECT COUNT(*) FROM Faturamento) ||
          ', stock lines: '   || (SELECT COUNT(*) FROM Estoque) ||
          ', receivables: '   || (SELECT COUNT(*) FROM CAReceber) ||
          ', last key: '      || (SELECT Chave FROM Numeracao)"
