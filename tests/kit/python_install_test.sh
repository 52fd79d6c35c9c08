#!/usr/bin/env bash
# pip installs the Python module from the source tree into a fresh virtual
# environment without the network, and the installed copy is the one imported.
#   python_install_test.sh PYTHON SOURCE_DIR WORK_DIR
set -euo pipefail
python="$1" source="$2" work="$3"
rm -rf "$work"
"$python" -m venv "$work/venv"
PIP_NO_INDEX=1 "$work/venv/bin/pip" install --no-cache-dir --disable-pip-version-check "$source/kit/python" \
  > "$work/pip.log" 2>&1 || { cat "$work/pip.log"; exit 1; }
cd "$work"
"$work/venv/bin/python" - <<'PY'
import sys
import morvane_provider as mp
assert mp.__file__.startswith(sys.prefix), mp.__file__
assert mp.monitor_hash("\\\\.\\display1") == 0x2FCAF87A
print("python install test passed")
PY
