# Two mail nodes sharing one store on a 3-member etcd cluster: a configuration
# key set on node A is read on node B, a lock held by A is refused to B, and
# with one member stopped both nodes carry on. The cluster lives on the
# world's private loopback for one sandbox run; the nodes differ by their
# node file, swapped before each command.
# Sourced by scripts/demo ($BUILD, $SANDBOX, step, new_world).

w=$(new_world etcd-cluster)
"$SANDBOX" etcd "$w"
cp "$BUILD/tests/store_probe" "$w/run/store_probe"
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
  probe() { printf 'node %s: store_probe %-44s -> ' \$node \"\$*\"; /run/store_probe \"\$@\"; echo \" (exit \$?)\"; }
  mkdir -p /var/packages/Brevant-Server/etc
  members

  echo; echo '== a configuration key set on node A is read on node B'
  on a; probe put conf/smtp_banner 'mail.example.com ESMTP'
  on b; probe get conf/smtp_banner

  echo; echo '== a lock held by node A is refused to node B until A gives it back (1 taken, 0 refused)'
  on a; probe acquire lock/maintenance node-a 30
  on b; probe acquire lock/maintenance node-b 30
  on a; probe release lock/maintenance node-a
  on b; probe acquire lock/maintenance node-b 30

  echo; echo '== member 1 stopped: two of three answer, and both nodes carry on'
  etcd_stop 1
  members
  on b; probe put conf/smtp_banner 'changed on node B'
  on a; probe get conf/smtp_banner
  on a; probe acquire lock/maintenance node-a 30
  on b; probe release lock/maintenance node-b
  on a; probe acquire lock/maintenance node-a 30
"
