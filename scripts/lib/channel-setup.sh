# Steps shared by the scripts that run channels through karvelin-channel (demo, soak,
# test-interop). Source it; it defines functions only.

# karvelin_build_tools <build folder>: configures a release build without tests or benchmarks in
# the folder if it has none yet, then builds the library, the key tool and the channel program.
# Sets $keytool and $channel to the two programs.
karvelin_build_tools() {
  local build=$1
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" --preset default -B "$build" > /dev/null
  fi
  cmake --build "$build" --target karvelin karvelin-keytool karvelin-channel > /dev/null
  keytool=$build/tools/keytool/karvelin-keytool
  channel=$build/tools/channel/karvelin-channel
}

# karvelin_make_keys <PEM folder> <QM1 key folder> <QM2 key folder> <channel>...: an authority and
# the keys of QM1 and QM2 (authority.pem, qm1.pem, qm2.pem in the PEM folder), each queue
# manager's private key file, and for every channel named the record of its partner at each end.
karvelin_make_keys() {
  local pems=$1 qm1=$2 qm2=$3
  shift 3
  mkdir -p "$pems" "$qm1" "$qm2"
  "$keytool" genkey --out "$pems/authority.pem" > /dev/null
  "$keytool" genkey --out "$pems/qm1.pem" > /dev/null
  "$keytool" genkey --out "$pems/qm2.pem" > /dev/null
  "$keytool" private-file --qmgr QM1 --key "$pems/qm1.pem" --authority "$pems/authority.pem" --out "$qm1" > /dev/null
  "$keytool" private-file --qmgr QM2 --key "$pems/qm2.pem" --authority "$pems/authority.pem" --out "$qm2" > /dev/null
  local name
  for name in "$@"; do
    "$keytool" add-channel --authority-key "$pems/authority.pem" --channel "$name" --partner-qmgr QM2 \
      --partner-key "$pems/qm2.pem" --file "$qm1/QM1.PUB" > /dev/null
    "$keytool" add-channel --authority-key "$pems/authority.pem" --channel "$name" --partner-qmgr QM1 \
      --partner-key "$pems/qm1.pem" --file "$qm2/QM2.PUB" > /dev/null
  done
}

# karvelin_make_p2_keys <PEM folder> <QM1 key folder> <QM2 key folder> <channel>...: profile 2's
# keys beside them (docs/keys.md, "Profile 2 keys"): an Ed25519 authority and an X25519 key pair
# for QM1 and QM2 (authority-p2.pem, qm1-p2.pem, qm2-p2.pem and their public halves in the PEM
# folder), each queue manager's QMGR.P2K, and for every channel named the partner record at each
# end in its QMGR.P2P.
karvelin_make_p2_keys() {
  local pems=$1 qm1=$2 qm2=$3
  shift 3
  mkdir -p "$pems" "$qm1" "$qm2"
  "$keytool" p2-genkey --type ed25519 --out "$pems/authority-p2.pem" > /dev/null
  "$keytool" p2-export-public --in "$pems/authority-p2.pem" --out "$pems/authority-p2-public.pem" > /dev/null
  local qm
  for qm in qm1 qm2; do
    "$keytool" p2-genkey --type x25519 --out "$pems/$qm-p2.pem" > /dev/null
    "$keytool" p2-export-public --in "$pems/$qm-p2.pem" --out "$pems/$qm-p2-public.pem" > /dev/null
  done
  "$keytool" p2-key-file --qmgr QM1 --key "$pems/qm1-p2.pem" --authority "$pems/authority-p2-public.pem" \
    --out "$qm1" > /dev/null
  "$keytool" p2-key-file --qmgr QM2 --key "$pems/qm2-p2.pem" --authority "$pems/authority-p2-public.pem" \
    --out "$qm2" > /dev/null
  local name
  for name in "$@"; do
    "$keytool" p2-add-partner --authority-key "$pems/authority-p2.pem" --channel "$name" --partner-qmgr QM2 \
      --partner-key "$pems/qm2-p2-public.pem" --file "$qm1/QM1.P2P" > /dev/null
    "$keytool" p2-add-partner --authority-key "$pems/authority-p2.pem" --channel "$name" --partner-qmgr QM1 \
      --partner-key "$pems/qm1-p2-public.pem" --file "$qm2/QM2.P2P" > /dev/null
  done
}

# karvelin_wait_for_port <port file> [seconds, default 10]: returns once a receiving end has
# written the port it listens on, or when the time is up (the sending end then fails to connect).
karvelin_wait_for_port() {
  local file=$1 tries=$(( ${2:-10} * 20 ))
  for _ in $(seq 1 "$tries"); do [ -s "$file" ] && return 0; sleep 0.05; done
  return 0
}
