#!/usr/bin/env bash
# A private Tor network on 127.0.0.1 for the Tor tests: three directory authorities (each also a
# relay) and three more relays, Debian's tor with TestingTorNetwork 1 and vote timings short enough
# for a test, on free ports, never the public network: every torrc names the lab's own authorities,
# no built-in authority or fallback, and every address is 127.0.0.1.
#
#   torlab.sh up DIR OWNER_PID     makes the lab's keys and configuration in the empty folder DIR,
#                                  and lists in DIR/nodes the torrc of each tor, for the test to
#                                  start as its children (so they are its to reap); they end when
#                                  the process OWNER_PID does. Writes DIR/client.conf, the lines a
#                                  client tor adds to its own (CONFABO_TOR_CONFIG).
#   torlab.sh check DIR [PID...]   fails when a tor of the lab (or one of the PIDs) has a socket
#                                  with an address outside 127.0.0.1, or a log line names one.
#   torlab.sh down DIR             ends the lab's tors and removes DIR.
set -euo pipefail

command -v tor >/dev/null && command -v tor-gencert >/dev/null || { echo "torlab: tor is not installed" >&2; exit 77; }

used_ports=" "
# A TCP port nothing on 127.0.0.1 listens on, and none this lab took already.
free_port() {
  local port
  while :; do
    port=$(( 20000 + RANDOM % 40000 ))
    [[ "$used_ports" == *" $port "* ]] && continue
    if ! ss -Htln "sport = :$port" | grep -q .; then
      used_ports+="$port "
      echo "$port"
      return
    fi
  done
}

common_lines() {
  cat <<EOF
TestingTorNetwork 1
UseDefaultFallbackDirs 0
ClientUseIPv6 0
OutboundBindAddress 127.0.0.1
PathsNeededToBuildCircuits 0.25
ShutdownWaitLength 0
$(cat "$1/authorities")
EOF
}

lab_pids() {
  local dir="$1" file pid
  for file in "$dir"/*/tor.pid; do
    [ -f "$file" ] || continue
    pid=$(cat "$file")
    # Only a tor of this lab: its command line names the lab's folder.
    if [ -r "/proc/$pid/cmdline" ] && tr '\0' ' ' <"/proc/$pid/cmdline" | grep -qF -- "$dir/"; then
      echo "$pid"
    fi
  done
}

up() {
  local dir="$1" owner="$2"
  : >"$dir/empty"
  : >"$dir/authorities"
  echo "nameserver 127.0.0.1" >"$dir/resolv.conf"
  local names=(auth1 auth2 auth3 relay1 relay2 relay3)
  local name or_port dir_port
  for name in "${names[@]}"; do
    mkdir -m 700 -p "$dir/$name/keys"
    or_port=$(free_port)
    dir_port=$(free_port)
    cat >"$dir/$name/node.conf" <<EOF
Nickname $name
DataDirectory $dir/$name
PidFile $dir/$name/tor.pid
Log notice file $dir/$name/tor.log
__OwningControllerProcess $owner
SocksPort 0
ORPort 127.0.0.1:$or_port
DirPort 127.0.0.1:$dir_port
Address 127.0.0.1
AssumeReachable 1
ExitPolicy accept 127.0.0.0/8:*
ExitPolicy reject *:*
IPv6Exit 0
ServerDNSDetectHijacking 0
ServerDNSResolvConfFile $dir/resolv.conf
ContactInfo lab
EOF
    if [[ "$name" == auth* ]]; then
      (cd "$dir/$name/keys" && echo "" | tor-gencert --create-identity-key -m 12 -a "127.0.0.1:$dir_port" \
        --passphrase-fd 0 >/dev/null 2>&1)
      local v3ident fingerprint
      v3ident=$(awk '/^fingerprint /{print $2}' "$dir/$name/keys/authority_certificate")
      fingerprint=$(tor --defaults-torrc "$dir/empty" -f "$dir/$name/node.conf" --list-fingerprint \
                      --DirAuthority "x orport=1 no-v2 v3ident=$v3ident 127.0.0.1:$dir_port 0000000000000000000000000000000000000000" \
                      --TestingTorNetwork 1 2>/dev/null | awk -v n="$name" '$1==n{ $1=""; gsub(/ /,""); print }')
      [ -n "$fingerprint" ] || { echo "torlab: no fingerprint for $name" >&2; exit 1; }
      echo "DirAuthority $name orport=$or_port no-v2 v3ident=$v3ident 127.0.0.1:$dir_port $fingerprint" >>"$dir/authorities"
      cat >>"$dir/$name/node.conf" <<EOF
AuthoritativeDirectory 1
V3AuthoritativeDirectory 1
TestingV3AuthInitialVotingInterval 5
TestingV3AuthInitialVoteDelay 2
TestingV3AuthInitialDistDelay 2
V3AuthVotingInterval 10
V3AuthVoteDelay 2
V3AuthDistDelay 2
TestingDirAuthVoteGuard *
TestingDirAuthVoteExit *
TestingDirAuthVoteHSDir *
EOF
    fi
  done
  for name in "${names[@]}"; do
    common_lines "$dir" >>"$dir/$name/node.conf"
    echo "$dir/$name/node.conf" >>"$dir/nodes"
  done
  common_lines "$dir" >"$dir/client.conf"
}

check() {
  local dir="$1"; shift
  local pids=("$@") pid bad=0
  mapfile -t -O "${#pids[@]}" pids < <(lab_pids "$dir")
  for pid in "${pids[@]}"; do
    # Every socket of that process: local and peer address both on 127.0.0.1 (a listener's peer is *).
    while read -r line; do
      local addresses
      addresses=$(awk '{print $5; print $6}' <<<"$line")
      while read -r address; do
        case "$address" in
          127.0.0.1:*|'*:*'|'0.0.0.0:*') ;;
          *) echo "torlab: tor $pid has a socket outside 127.0.0.1: $line" >&2; bad=1 ;;
        esac
      done <<<"$addresses"
    done < <(ss -tunapH | grep -F "pid=$pid," || true)
  done
  # An address in a log line, other than 127.x and a version number (0.4.9.11).
  if grep -hoE '\b([0-9]{1,3}\.){3}[0-9]{1,3}\b' "$dir"/*/tor.log 2>/dev/null | grep -vE '^(127|0)\.' | grep -q .; then
    echo "torlab: a log line names an address outside 127.0.0.1" >&2
    grep -hE '\b([0-9]{1,3}\.){3}[0-9]{1,3}\b' "$dir"/*/tor.log | grep -vE '\b(127|0)\.[0-9]+\.[0-9]+\.[0-9]+' | head -3 >&2
    bad=1
  fi
  return "$bad"
}

down() {
  local dir="$1" pid
  [ -d "$dir" ] || return 0
  for pid in $(lab_pids "$dir"); do kill -TERM "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    [ -z "$(lab_pids "$dir")" ] && break
    sleep 0.1
  done
  for pid in $(lab_pids "$dir"); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$dir"
}

case "${1:-}" in
  up) up "$2" "$3" ;;
  check) shift; check "$@" ;;
  down) down "$2" ;;
  *) echo "usage: $0 up DIR OWNER_PID | check DIR [PID...] | down DIR" >&2; exit 2 ;;
esac
