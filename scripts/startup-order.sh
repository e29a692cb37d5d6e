#!/bin/bash
# Writes app/startup_order.txt: the functions of the application module that a first start
# runs until the login screen has been drawn and has rested for a few seconds, then those
# that signing in (the first demo student, against the fake services) and resting in the
# shell adds, one linker symbol per line. The module is linked with that list first (lld's
# --symbol-ordering-file), so the start touches a few contiguous pages of code instead of
# pages all over the module.
#
#   scripts/startup-order.sh [optimised build dir, default build/rel]
#
# Run it on an optimised build (RelWithDebInfo or Release) after larger changes to what
# the start runs; a stale list still links (unknown names are skipped), it only orders less.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/rel}
probe="$build/bin/startup_app"
[ -x "$probe" ] || { echo "startup-order.sh: $probe not built (configure with -DKELMOR_BUILD_BENCH=ON)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "startup-order.sh: valgrind is not installed" >&2; exit 1; }

work=$(mktemp -d)
sandbox=
cleanup() { [ -n "$sandbox" ] && kill "$sandbox" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# Runs the probe under callgrind with a fresh profile, in the environment of
# bench/startup_bench (offscreen, software renderer); extra variables and a wrapper command
# may follow. $1 names the run.
profile_run() {
  local name=$1; shift
  local home="$work/$name"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  env -u KELMOR_ENDPOINTS -u KELMOR_LOG \
      QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software QSG_RENDER_LOOP=basic \
      HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" \
      XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/run" "$@" \
      valgrind --tool=callgrind --demangle=no --dump-instr=no --callgrind-out-file="$work/$name.out" \
      "$probe" > "$work/$name.log" 2> "$work/$name.err" || true
}

profile_run login KELMOR_BENCH_RSS_AFTER_MS=${KELMOR_ORDER_REST_MS:-6000}
grep -q '^login ' "$work/login.log" || { echo "startup-order.sh: the probe did not reach the login:" >&2; tail -20 "$work/login.err" >&2; exit 1; }

"$build/bin/kelmor-sandbox" --endpoints "$work/endpoints.json" > "$work/sandbox.log" 2>&1 &
sandbox=$!
for _ in $(seq 100); do [ -s "$work/endpoints.json" ] && break; sleep 0.1; done
profile_run shell KELMOR_BENCH_RSS_AFTER_MS=${KELMOR_ORDER_REST_MS:-6000} \
    KELMOR_BENCH_ENDPOINTS="$work/endpoints.json" KELMOR_BENCH_SIGN_IN=sokolova.av:kelmor-demo \
    dbus-run-session -- bash scripts/with-keyring.sh
grep -q '^shell ' "$work/shell.log" || { echo "startup-order.sh: the probe did not reach the shell:" >&2; tail -20 "$work/shell.err" >&2; exit 1; }

# Every function of the module that ran, busiest first (callgrind's compressed names
# resolved: "fn=(id) name" names it once, "fn=(id)" refers back); the login's first, then
# what the shell added.
python3 - "$work/login.out" "$work/shell.out" > app/startup_order.txt <<'PY'
import re, sys
ref = re.compile(r'^(ob|fl|fi|fe|fn|cob|cfi|cfl|cfn)=\((\d+)\)(?: (.*))?$')
# A cost line: a position (absolute, relative "+n"/"-n", or "*" for the same) and the count.
position = re.compile(r'^(?:[+-]?\d+|\*)\s+(\d+)')

def ran(path):
    objs, fns, cost = {}, {}, {}
    current_obj = current_fn = None
    for line in open(path, encoding='utf-8', errors='replace'):
        line = line.rstrip('\n')
        m = ref.match(line)
        if m:
            kind, ident, name = m.groups()
            table = objs if kind in ('ob', 'cob') else fns if kind in ('fn', 'cfn') else None
            if table is not None and name is not None:
                table[ident] = name
            if kind == 'ob':
                current_obj = objs.get(ident)
            elif kind == 'fn':
                current_fn = (current_obj, fns.get(ident))
            continue
        m = position.match(line)
        if m and current_fn:
            cost[current_fn] = cost.get(current_fn, 0) + int(m.group(1))
    return sorted(((c, f.split("'")[0]) for (o, f), c in cost.items()
                   if o and o.endswith('/app.so') and f and c > 0), reverse=True)

seen = set()
for path in sys.argv[1:]:
    for c, f in ran(path):  # callgrind marks a recursion level as name'2
        if f not in seen and not f.startswith('0x'):
            seen.add(f)
            print(f)
PY
echo "startup-order.sh: $(wc -l < app/startup_order.txt) functions written to app/startup_order.txt"
