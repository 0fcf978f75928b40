# Shared by the scripts: where things are, which node to use, ccache setup.
# Sourced, never run.
ZENDRIK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export ZENDRIK_ROOT

# Objects compiled in one clone are reused by another: paths are made
# relative to the clone root before hashing.
export CCACHE_BASEDIR="$ZENDRIK_ROOT"
export CCACHE_NOHASHDIR=1
# The cache (~/.cache/ccache unless CCACHE_DIR says otherwise) outlives the
# build folders: it holds the dev, asan, tsan and fuzz objects of a run of
# scripts/test at once, about 3 GB, with room for a second clone.
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-8G}"
# Every target reuses a shared precompiled header (cmake/ZendrikPch.cmake),
# which ccache caches only with this sloppiness. Depend mode takes a
# compile's inputs from the compiler's own dependency file instead of
# running the preprocessor first, so a miss (every compile of a fresh
# cache) costs nothing over compiling without ccache. The build presets say
# the same.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros}"
export CCACHE_DEPEND="${CCACHE_DEPEND:-1}"

# Configures a preset the way every script does, so that scripts/run after
# scripts/test finds the same build and builds nothing new: the preset's
# settings (warnings are errors in dev, asan and tsan), unless the
# environment says ZENDRIK_WERROR=OFF.
zendrik_configure() {
  local preset=$1
  shift
  local relax=()
  case "${ZENDRIK_WERROR:-ON}" in
    [Oo][Ff][Ff] | 0 | [Nn][Oo] | [Ff][Aa][Ll][Ss][Ee]) relax=(-DZENDRIK_WERROR=OFF) ;;
  esac
  cmake --preset "$preset" "${relax[@]}" "$@"
}

# Vite 7 needs Node ^20.19.0 or >=22.12.0. scripts/setup installs a private
# Node under .tools/ when the machine's is older; every script then uses it.
ZENDRIK_NODE_DIR="$ZENDRIK_ROOT/.tools/node"
node_is_recent() {
  local v
  v=$("$1" --version 2>/dev/null) || return 1
  v=${v#v}
  local major=${v%%.*} rest=${v#*.}
  local minor=${rest%%.*}
  [ "$major" -gt 22 ] 2>/dev/null && return 0
  [ "$major" -eq 22 ] && [ "$minor" -ge 12 ] && return 0
  [ "$major" -eq 21 ] && return 1
  [ "$major" -eq 20 ] && [ "$minor" -ge 19 ] && return 0
  return 1
}
select_node() {
  if [ -x "$ZENDRIK_NODE_DIR/bin/node" ]; then
    export PATH="$ZENDRIK_NODE_DIR/bin:$PATH"
  fi
}
select_node

# Phases of a script: each prints its time, and ZENDRIK_PHASE_TIMES keeps
# "<phase>: <seconds> s" for a summary. With ZENDRIK_PHASE_LOG set (a
# folder), the phase under way is in its file "phase" and each finished
# phase is a line "<phase>\t<seconds>" of its "phases.tsv"
# (scripts/test-costs reads them).
ZENDRIK_PHASE_TIMES=()
phase_start() {
  ZENDRIK_PHASE_T0=$(date +%s)
  echo "== $1"
  [ -z "${ZENDRIK_PHASE_LOG:-}" ] || printf '%s\n' "$1" >"$ZENDRIK_PHASE_LOG/phase"
}
phase_end() {
  local took=$(($(date +%s) - ZENDRIK_PHASE_T0))
  echo "== $1 took $took s"
  ZENDRIK_PHASE_TIMES+=("$1: $took s")
  [ -z "${ZENDRIK_PHASE_LOG:-}" ] || printf '%s\t%s\n' "$1" "$took" >>"$ZENDRIK_PHASE_LOG/phases.tsv"
}

# Samples the load average and how busy the processors were every 5 s into
# "<folder>/load.tsv" as "<epoch>\t<load1>\t<phase>\t<busy %>" until the
# caller's shell ends; $! is the sampler afterwards.
start_load_sampler() {
  local folder=$1
  (
    local before_busy=0 before_all=0 busy all
    # Only the processors this run may use count (taskset -c 0,1 leaves
    # the others idle, and a share of all of them would read as a quarter).
    local allowed
    allowed=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
    while kill -0 "$$" 2>/dev/null; do
      read -r load _ </proc/loadavg
      # The share of those processors' time spent working since the sample
      # before (user, nice, system, irq, softirq, steal over all but guest).
      read -r busy all < <(awk -v allowed="$allowed" '
        BEGIN {
          n = split(allowed, parts, ",")
          for (i = 1; i <= n; i++) {
            if (split(parts[i], r, "-") == 2) { for (c = r[1]; c <= r[2]; c++) use["cpu" c] = 1 }
            else use["cpu" parts[i]] = 1
          }
        }
        $1 in use { b += $2 + $3 + $4 + $7 + $8 + $9; a += $2 + $3 + $4 + $5 + $6 + $7 + $8 + $9 }
        END { print b + 0, a + 0 }' /proc/stat)
      local share=-
      [ "$before_all" -gt 0 ] && [ "$all" -gt "$before_all" ] && share=$((100 * (busy - before_busy) / (all - before_all)))
      before_busy=$busy before_all=$all
      printf '%s\t%s\t%s\t%s\n' "$(date +%s)" "$load" "$(cat "$folder/phase" 2>/dev/null)" "$share" >>"$folder/load.tsv"
      sleep 5
    done
  ) >/dev/null 2>&1 &
}
