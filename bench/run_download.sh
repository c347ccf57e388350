#!/usr/bin/env bash
# Download throughput of the whole client against plain blocking sockets on the same streams.
# The simulated platform serves its download streams unpaced (control "download-speed max");
# 10 cameras download 10 minutes each as raw H.264 through morvane-cli (one process a camera,
# all at once: the download manager's task logic, pooled media connections, the writers), then
# bench_dlplain reads the same streams with one blocking socket a camera and the raw writer's
# rule. MB/s = written bytes / wall time of the batch. A TS run of the client is reported too.
# Last line:
#   download: client <MB/s> MB/s, plain socket <MB/s> MB/s, ratio <c/p>, bytes <client>/<reference>
source "$(dirname "$0")/lib.sh"
bench_need_built "$SIM" "$CLI" "$BUILD_DIR/bench/bench_dlplain"
bench_need_tools python3
export MORVANE_HOME="$WORK" MORVANE_PASSWORD=888888
CAMERAS=${CAMERAS:-10}

CONTROL=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_sim --generate 1x10 --devtype 0 --control "$CONTROL"
control() { python3 -c 'import socket,sys; s=socket.create_connection(("127.0.0.1",int(sys.argv[1]))); s.sendall((sys.argv[2]+"\n").encode()); print(s.recv(100).decode().strip())' "$CONTROL" "$1"; }
for _ in $(seq 1 50); do control "download-speed max" >/dev/null 2>&1 && break; sleep 0.1; done
"$BUILD_DIR/bench/bench_dlplain" --plan "$CAMERAS" >"$WORK/plan.txt"

# run_client KIND [--ts]: every camera at once; prints "bytes seconds"
run_client() {
  local kind=$1
  shift
  local t0 t1
  t0=$(date +%s.%N)
  local i=0 pids=()
  while IFS='|' read -r id from to; do
    "${CLI_AT[@]}" download "$id" --from "$from" --to "$to" --out "$WORK/$kind-$i" "$@" \
      >"$WORK/$kind-$i.txt" 2>&1 &
    pids+=($!)
    i=$((i + 1))
  done <"$WORK/plan.txt"
  wait "${pids[@]}"
  t1=$(date +%s.%N)
  local total=0 n
  for f in "$WORK/$kind"-*.txt; do
    n=$(sed -n 's/^downloaded .* files, \([0-9]*\) bytes.*/\1/p' "$f" | tail -1)
    [ -n "$n" ] || { cat "$f" >&2; bench_fail "a client download failed"; }
    total=$((total + n))
  done
  rm -rf "$WORK/$kind"-*/
  echo "$total $(echo "$t1 - $t0" | bc -l)"
}
# a first unmeasured run encodes the clips
run_client warm >/dev/null
read -r CB CS < <(run_client raw)
read -r TB TS < <(run_client ts --ts)
PLAIN=$("$BUILD_DIR/bench/bench_dlplain" --port "$SIM_PORT" --plan-file "$WORK/plan.txt" | tail -1)
PB=$(echo "$PLAIN" | awk '{print $2}')
PS=$(echo "$PLAIN" | awk '{print $6}')
mbs() { echo "scale=1; $1 / 1048576 / $2" | bc -l; }
echo "download --ts: client $(mbs "$TB" "$TS") MB/s, $TB bytes in $TS s"
echo "download: client $(mbs "$CB" "$CS") MB/s, plain socket $(mbs "$PB" "$PS") MB/s, ratio $(echo "scale=2; ($CB / $CS) / ($PB / $PS)" | bc -l), bytes $CB/$PB"
