#!/usr/bin/env bash
# check-layers on planted trees: each planted fault alone must fail the check and be named,
# a clean tree and this checkout must pass.
# Usage: check_layers_test.sh <check-layers> <checkout>
set -uo pipefail
check=$1
checkout=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# A small tree that keeps the rules: every layer folder, includes downward and sideways, views
# importing only shared modules.
plant_clean() {
  local t=$1
  mkdir -p "$t/src/core"/{base,net,desktop,engine,accounts,contacts,history,prefs,support,calls,app/calls} \
           "$t/ui/js/views"
  printf '#pragma once\n#include <string>\n' >"$t/src/core/base/text.hpp"
  printf '#pragma once\n#include "core/base/text.hpp"\n' >"$t/src/core/engine/engine.hpp"
  printf '#include "core/calls/calls.hpp"\n#include "core/engine/engine.hpp"\n' \
    >"$t/src/core/calls/calls.cpp"
  printf '#pragma once\n#include "core/engine/engine.hpp"\n' >"$t/src/core/calls/calls.hpp"
  printf '#include "core/app/calls/call_commands.hpp"\n#include "core/calls/calls.hpp"\n' \
    >"$t/src/core/app/calls/call_commands.cpp"
  printf '#pragma once\n  #  include "core/app/app_state.hpp"\n' \
    >"$t/src/core/app/calls/call_commands.hpp"
  printf '#pragma once\n' >"$t/src/core/app/app_state.hpp"
  printf 'export const state = {};\n' >"$t/ui/js/state.js"
  printf 'import { state } from "../state.js";\nimport {\n  a,\n} from "../dom.js";\n// a screen: import nothing from "./keys.js" here\n' \
    >"$t/ui/js/views/phone.js"
  printf 'import "../state.js";\nexport { a } from "../dom.js";\n' >"$t/ui/js/views/keys.js"
}

# name | file to write | its text | a word the complaint must hold
cases=(
  "upward include in a source|src/core/calls/events.cpp|#include \"core/app/app_state.hpp\"|events.cpp:1"
  "upward include in a header|src/core/accounts/registration.hpp|#pragma once\n#include \"core/contacts/x.hpp\"|registration.hpp:2"
  "upward include indented|src/core/history/export.cpp|  # include \"core/support/report.hpp\"|export.cpp:1"
  "upward include from a subfolder of a layer|src/core/prefs/sub/moh.cpp|#include \"core/calls/calls.hpp\"|moh.cpp:1"
  "include of a folder that is no layer|src/core/net/http.cpp|#include \"core/shell/window.hpp\"|no layer"
  "include by a relative path|src/core/base/json.cpp|#include \"../app/app_state.hpp\"|not a path under core/"
  "file in a folder that is no layer|src/core/misc/util.cpp|#include \"core/base/text.hpp\"|not a layer"
  "file right in src/core|src/core/loose.cpp|int x;|in no layer"
  "view importing a view|ui/js/views/history.js|import { dial } from \"./phone.js\";|history.js:1"
  "view importing a view over several lines|ui/js/views/history.js|import {\n  dial,\n} from \"../views/phone.js\";|history.js:3"
  "view importing a view for its effects|ui/js/views/contacts.js|import './keys.js';|contacts.js:1"
  "view loading a view on demand|ui/js/views/settings.js|const m = await import(\"./keys.js\");|settings.js:1"
  "view passing on a view's names|ui/js/views/call.js|export { pad } from \"./phone.js\";|call.js:1"
)

n=0
for c in "${cases[@]}"; do
  IFS='|' read -r name file text want <<<"$c"
  n=$((n + 1))
  t="$work/case$n"
  plant_clean "$t"
  mkdir -p "$(dirname "$t/$file")"
  printf '%b\n' "$text" >"$t/$file"
  out=$("$check" "$t" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "FAIL: $name: the check passed" >&2
    failures=$((failures + 1))
  elif ! grep -qF -- "$want" <<<"$out"; then
    echo "FAIL: $name: the complaint does not name \"$want\":" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
done

plant_clean "$work/clean"
if ! out=$("$check" "$work/clean" 2>&1); then
  echo "FAIL: a clean tree fails:" >&2
  echo "$out" >&2
  failures=$((failures + 1))
fi
if ! out=$("$check" "$checkout" 2>&1); then
  echo "FAIL: this checkout fails:" >&2
  echo "$out" >&2
  failures=$((failures + 1))
fi
if "$check" "$work/nothing-here" >/dev/null 2>&1; then
  echo "FAIL: a root without src/core passes" >&2
  failures=$((failures + 1))
fi

echo "check-layers: $n planted faults, $failures failures"
[ "$failures" -eq 0 ]
