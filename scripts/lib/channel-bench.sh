# shellcheck shell=bash
# The channel rows of scripts/bench: karvelin-channel's two ends as two processes on this
# machine, against what the exits that seal and open alone would carry in the same run. Source
# it after channel-setup.sh; it defines functions only.

# karvelin_channel_bench_row <label> [--profile 2] <sending end's options>...: runs the channel three
# times (both ends with --profile 2 when it comes first) and prints the run whose ratio is the
# median as one row. The figures come from the two ends' summaries: the channel's rate and
# segments per second at the sending end (its time leaves out making up the messages, which is not
# the channel's work), the time the sending end spent in its send exit (sealing) and the receiving
# end in its receive exit (opening) as rates of their own, and the ratio of the channel's rate to
# the slower of those two.
karvelin_channel_bench_row() {
  local label=$1
  shift
  local profile=()
  if [ "${1:-}" = --profile ]; then
    profile=(--profile "$2")
    shift 2
  fi
  local runs=()
  for _ in 1 2 3; do
    rm -f port
    "$channel" receive --listen 127.0.0.1:0 --port-file port --qmgr QM2 --channel BENCH --keys keys \
      --logs logs/QM2 --timeout 60 "${profile[@]}" > receiver.out 2>&1 &
    local receiver=$!
    karvelin_wait_for_port port
    "$channel" send --connect "127.0.0.1:$(cat port)" --qmgr QM1 --channel BENCH --keys keys --logs logs/QM1 \
      --timeout 60 --no-progress "${profile[@]}" "$@" > sender.out 2>&1 || { cat sender.out; wait "$receiver" || true; return 1; }
    wait "$receiver" || { cat receiver.out; return 1; }
    runs+=("$(awk '
      FNR == 1 { end++ }
      end == 1 && /^  time:/ { rate = $4; segments = $6 }
      end == 1 && /^  exit time:/ { seal = $(NF - 2) }
      end == 2 && /^  exit time:/ { open = $(NF - 2) }
      END {
        slower = seal < open ? seal : open
        ratio = 0
        if (slower > 0) ratio = rate / slower
        printf "%.3f %.2f %d %.2f %.2f\n", ratio, rate, segments, seal, open
      }' sender.out receiver.out)")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p |
    awk -v label="$label" '{ printf "%-16s %8s %10s %9s %9s %6.2f\n", label, $2, $3, $4, $5, $1 }'
}

# karvelin_channel_bench <build folder>: builds the channel program, makes keys in a scratch
# folder (profile 1's and profile 2's) and prints the channel rows under a header of their own,
# each row of profile 1 followed by the same messages in profile 2 (both ends given --profile 2).
karvelin_channel_bench() {
  local build
  build=$(cd "$1" && pwd)
  cmake --build "$build" --target karvelin karvelin-keytool karvelin-channel > /dev/null
  # shellcheck disable=SC2034  # used by karvelin_make_keys
  keytool=$build/tools/keytool/karvelin-keytool
  channel=$build/tools/channel/karvelin-channel
  local work status=0
  work=$(mktemp -d "${TMPDIR:-/tmp}/karvelin-bench.XXXXXX")
  (
    cd "$work" || exit 1
    mkdir -p logs/QM1 logs/QM2
    karvelin_make_keys pems keys keys BENCH
    karvelin_make_p2_keys pems keys keys BENCH
    echo "row              MB/s   segments/s  seal_MB/s open_MB/s ratio"
    local p1 p2 rows=()
    for messages in "32 KiB:--count 1000 --size 32768" "mixed:--count 2000 --size mixed"; do
      # shellcheck disable=SC2086  # the options are words
      p1=$(karvelin_channel_bench_row "channel ${messages%%:*}" ${messages#*:}) || { echo "$p1"; exit 1; }
      # shellcheck disable=SC2086
      p2=$(karvelin_channel_bench_row "channel ${messages%%:*} p2" --profile 2 ${messages#*:}) || {
        echo "$p2"
        exit 1
      }
      printf '%s\n%s\n' "$p1" "$p2"
      rows+=("$(printf '%s\n%s\n' "$p1" "$p2" | awk -v what="${messages%%:*}" '
        NR == 1 { one = $(NF - 4) } NR == 2 { two = $(NF - 4) }
        END { printf "%s %.1f", what, (one > 0 ? two / one : 0) }')")
    done
    # The goal of profile 2: at least 10 times profile 1's MB/s on the same messages.
    echo "p2 over p1 (MB/s): ${rows[0]}, ${rows[1]}"
  ) || status=$?
  rm -rf "$work"
  return $status
}
