#!/usr/bin/env bash
# A home router in three network namespaces, for the port-forwarding tests:
#
#   PREFIX-home      eth0 192.168.77.2/24 and 2a02:7700:77::2/64, default routes via the router
#                    (over IPv6 via its link-local fe80::1, as a router's announcement gives it)
#   PREFIX-router    lan 192.168.77.1/24, 2a02:7700:77::1/64 and fe80::1; wan 10.200.0.1/24 (or
#                    the address given) and 2a02:7700:200::1/64; forwarding on, nftables table
#                    "inet filter" with miniupnpd's chains (callers from wan get in only through
#                    them), masquerade out of wan over IPv4, miniupnpd serving NAT-PMP, UPnP-IGD
#                    and the IPv6 firewall service on lan
#   PREFIX-inet      eth0 10.200.0.2/24 and 2a02:7700:200::2/64 (a caller on the internet side)
#
# Nothing here leaves these namespaces: the veth pairs are made inside them, and the router's
# declared outside address (1.2.3.4) only appears in its answers; nothing is ever sent to it. The
# IPv6 prefixes look global, as the host's address must for the program to open its firewall, and
# exist only inside these namespaces.
#
#   routerlab.sh up PREFIX              namespaces, links, addresses, tables
#   routerlab.sh router PREFIX MODE     (re)starts miniupnpd; MODE is one of
#                                       public    NAT-PMP and UPnP, outside address 1.2.3.4
#                                       upnp      UPnP only (PCP refused), outside address 1.2.3.4
#                                       private   NAT-PMP and UPnP, no outside address but wan's
#                                                 own 10.200.0.1 (miniupnpd refuses to forward)
#                                       shared    as private, wan 100.64.0.1 (provider's sharing)
#   routerlab.sh mappings PREFIX        the router's forwarding rules, one "dport N" line each
#   routerlab.sh log PREFIX             what miniupnpd has written since its start
#   routerlab.sh pinholes PREFIX        the router's IPv6 pinholes, one "dport N ADDRESS-IN-HEX" line each
#   routerlab.sh down PREFIX            stops miniupnpd and removes everything made for PREFIX
#
# PREFIX names one run (e.g. cflab<pid>); files of the run live in /tmp/PREFIX, miniupnpd's own pid
# file among them (never the machine's /var/run/miniupnpd.pid), so labs of several runs never collide.
set -euo pipefail

command=${1:?command}
prefix=${2:?prefix}
case "$prefix" in
  *[!A-Za-z0-9]*) echo "routerlab: prefix must be letters and digits" >&2; exit 2 ;;
esac
home="$prefix-home"
router="$prefix-router"
inet="$prefix-inet"
rundir="/tmp/$prefix"

stop_router() {
  local pidfile="$rundir/miniupnpd.pid"
  [ -f "$pidfile" ] || return 0
  local pid
  pid=$(cat "$pidfile")
  rm -f "$pidfile"
  # Only our own miniupnpd, running in this run's router namespace.
  if [ -n "$pid" ] && [ -d "/proc/$pid" ] && [ "$(ip netns identify "$pid" 2>/dev/null)" = "$router" ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      [ -d "/proc/$pid" ] || break
      sleep 0.05
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
}

down() {
  stop_router
  for ns in "$inet" "$home" "$router"; do
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$rundir"
}

up() {
  # A run of this lab that was killed leaves its namespaces behind: remove those whose run is gone.
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep -E '^cflab[0-9]+-(home|router|inet)$' || true); do
    local owner=${ns%%-*}
    local pid=${owner#cflab}
    if [ "$owner" != "$prefix" ] && [ ! -d "/proc/$pid" ]; then
      "$0" down "$owner" || true
    fi
  done
  trap 'down' ERR
  mkdir -p "$rundir"
  ip netns add "$home"
  ip netns add "$router"
  ip netns add "$inet"
  ip -n "$router" link add lan type veth peer name eth0 netns "$home"
  ip -n "$router" link add wan type veth peer name eth0 netns "$inet"
  for ns in "$home" "$router" "$inet"; do ip -n "$ns" link set lo up; done
  ip -n "$home" addr add 192.168.77.2/24 dev eth0
  ip -n "$home" link set eth0 up
  ip -n "$home" route add default via 192.168.77.1
  ip -n "$router" addr add 192.168.77.1/24 dev lan
  ip -n "$router" addr add 10.200.0.1/24 dev wan
  ip -n "$router" link set lan up
  ip -n "$router" link set wan up
  ip netns exec "$router" sysctl -q -w net.ipv4.ip_forward=1
  ip -n "$inet" addr add 10.200.0.2/24 dev eth0
  ip -n "$inet" link set eth0 up
  ip netns exec "$router" sysctl -q -w net.ipv6.conf.all.forwarding=1
  ip -n "$router" addr add 2a02:7700:77::1/64 dev lan nodad
  ip -n "$router" addr add fe80::1/64 dev lan nodad
  ip -n "$router" addr add 2a02:7700:200::1/64 dev wan nodad
  ip -n "$home" addr add 2a02:7700:77::2/64 dev eth0 nodad
  ip -n "$home" -6 route add default via fe80::1 dev eth0
  ip -n "$inet" addr add 2a02:7700:200::2/64 dev eth0 nodad
  ip -n "$inet" -6 route add 2a02:7700:77::/64 via 2a02:7700:200::1
  ip netns exec "$router" nft -f - <<'NFT'
table inet filter {
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "lan" oifname "wan" accept
        jump miniupnpd
    }
    chain input {
        type filter hook input priority 0; policy accept;
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        oifname "wan" masquerade
        jump postrouting_miniupnpd
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
NFT
  trap - ERR
}

router() {
  local mode=${3:?mode}
  stop_router
  local wan_address=10.200.0.1 ext_ip="ext_ip=1.2.3.4" natpmp=yes
  case "$mode" in
    public) ;;
    upnp) natpmp=no ;;
    private) ext_ip="" ;;
    shared) ext_ip=""; wan_address=100.64.0.1 ;;
    *) echo "routerlab: unknown mode $mode" >&2; exit 2 ;;
  esac
  ip -n "$router" -4 addr flush dev wan
  ip -n "$router" addr add "$wan_address/24" dev wan
  ip netns exec "$router" nft flush chain inet filter miniupnpd
  ip netns exec "$router" nft flush chain inet filter input
  # miniupnpd answers PCP over IPv6 even with NAT-PMP off: a router of UPnP alone refuses it.
  if [ "$natpmp" = no ]; then
    ip netns exec "$router" nft add rule inet filter input udp dport 5351 reject
  fi
  ip netns exec "$router" nft flush chain inet filter prerouting_miniupnpd
  ip netns exec "$router" nft flush chain inet filter postrouting_miniupnpd
  rm -f "$rundir/leases"
  # A device name of this run's own (the prefix's digits in the last group), so labs never share one.
  local digits
  digits=$(printf '%s' "$prefix" | tr -cd '0-9' | tail -c 12)
  local uuid
  uuid=$(printf '3b1c5e0a-8c0e-4d57-9a3e-%012d' "$((10#${digits:-0}))")
  cat >"$rundir/miniupnpd.conf" <<CONF
ext_ifname=wan
listening_ip=lan
ipv6_disable=no
http_port=5000
enable_natpmp=$natpmp
enable_upnp=yes
secure_mode=yes
system_uptime=yes
min_lifetime=1
max_lifetime=86400
lease_file=$rundir/leases
uuid=$uuid
upnp_table_name=filter
upnp_nat_table_name=filter
upnp_forward_chain=miniupnpd
upnp_nat_chain=prerouting_miniupnpd
upnp_nat_postrouting_chain=postrouting_miniupnpd
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
$ext_ip
CONF
  # miniupnpd logs to the console when there is no syslog; the console here is slow enough to
  # stall the machine, so it gets /dev/null in a mount namespace of its own.
  ip netns exec "$router" unshare --mount --propagation private \
    sh -c "mount --bind /dev/null /dev/console && exec miniupnpd -d -f '$rundir/miniupnpd.conf' -P '$rundir/miniupnpd-own.pid'" \
    </dev/null >"$rundir/miniupnpd.log" 2>&1 &
  echo $! >"$rundir/miniupnpd.pid"
  # Ready once its NAT-PMP or HTTP socket is bound.
  for _ in $(seq 1 100); do
    if ip netns exec "$router" ss -Hltn 'sport = :5000' | grep -q .; then
      return 0
    fi
    [ -d "/proc/$(cat "$rundir/miniupnpd.pid")" ] || break
    sleep 0.02
  done
  echo "routerlab: miniupnpd did not start:" >&2
  cat "$rundir/miniupnpd.log" >&2 || true
  exit 1
}

mappings() {
  ip netns exec "$router" nft list chain inet filter prerouting_miniupnpd | grep -o 'dport [0-9]*' || true
}

pinholes() {
  ip netns exec "$router" nft list chain inet filter miniupnpd | grep -o 'dport [0-9]* @nh,192,128 0x[0-9a-f]*' \
    | sed 's/ @nh,192,128 0x/ /' || true
}

case "$command" in
  up) up ;;
  router) router "$@" ;;
  mappings) mappings ;;
  pinholes) pinholes ;;
  log) cat "$rundir/miniupnpd.log" ;;
  down) down ;;
  *) echo "routerlab: unknown command $command" >&2; exit 2 ;;
esac
