# Two mail nodes sharing one store on a 3-member etcd cluster: a configuration
# key set on node A is read on node B, a lock held by A is refused to B, and
# with one member stopped both nodes carry on. The cluster lives on the
# world's private loopback for one sandbox run; the two nodes are two node
# files (host ID and store settings), swapped before each orva_store_tool run.
# Sourced by scripts/demo ($BUILD, $SANDBOX, step, new_world).

w=$(new_world etcd-cluster)
"$SANDBOX" etcd "$w"
etcd_endpoints=http://127.0.0.1:12379,http://127.0.0.1:22379,http://127.0.0.1:32379
for id in a b; do
  printf 'host_id= node-%s\nstore_engine= etcd\netcd_endpoints= %s\netcd_timeout_ms= 2000\n' \
    "$id" "$etcd_endpoints" >"$w/run/node-$id.conf"
done

step "a 3-member etcd cluster; nodes A and B point at it (node A's node file)"
cat "$w/run/node-a.conf"
"$SANDBOX" sh "$w" "
  . /run/etcd-cluster.sh; etcd_start_all || exit 1
  members() {
    ETCDCTL_API=3 etcdctl --endpoints=$etcd_endpoints --command-timeout=1s endpoint health 2>&1 |
      sed '/^{/d; /^Error/d; s/ is healthy.*/ healthy/; s/ is unhealthy.*/ unhealthy/' | sort
  }
  on() { node=\$1; cp /run/node-\$1.conf /var/packages/Brevant-Server/etc/node.conf; }
  tool() {
    out=\$(/var/packages/Brevant-Server/target/bin/orva_store_tool \"\$@\"); rc=\$?
    printf 'node %s: orva_store_tool %-45s -> %s(exit %s)\n' \$node \"\$*\" \"\${out:+\$out }\" \$rc
  }
  mkdir -p /var/packages/Brevant-Server/etc
  members

  echo; echo '== a configuration key set on node A is read on node B'
  on a; tool --setConfKeyVal smtp_banner 'mail.example.com ESMTP'
  on b; tool --getConfKeyVal smtp_banner

  echo; echo '== a lock held by node A is refused to node B (exit 1) until A gives it back'
  on a; tool --getLock maintenance 30
  on b; tool --getLock maintenance 30
  on a; tool --releaseLock maintenance
  on b; tool --getLock maintenance 30

  echo; echo '== member 1 stopped: two of three answer, and both nodes carry on'
  etcd_stop 1
  members
  on b; tool --setConfKeyVal smtp_banner 'changed on node B'
  on a; tool --getConfKeyVal smtp_banner
  on a; tool --getLock maintenance 30
  on b; tool --releaseLock maintenance
  on a; tool --getLock maintenance 30
"
