# The store tool on a two-node cluster: two worlds (two machines, each with
# its own node file and files) whose node files name one shared store. They
# share a lock, a configuration key and a synchronised file.
# Sourced by scripts/demo ($BUILD, $SANDBOX, step, new_world).

a=$(new_world store-node-a)
b=$(new_world store-node-b)
shared="$DEMO_WORLDS/store-shared"
mkdir -p "$shared"
T=/var/packages/Brevant-Server/target/bin/orva_store_tool
for node in a:10.0.0.1 b:10.0.0.2; do
  w=$([ "${node%%:*}" = a ] && echo "$a" || echo "$b")
  mkdir -p "$w/run/cluster-store" "$w/var/packages/Brevant-Server/etc"
  printf 'host_id= node-%s\nhost_ip= %s\nhost_if= eth0\nhost_if_static= yes\nstore_engine= sqlite\nstore_path= /run/cluster-store/backend.db\n' \
    "${node%%:*}" "${node#*:}" >"$w/var/packages/Brevant-Server/etc/node.conf"
done
# Node B joins node A's cluster: it takes A's record key (root's, 0600), the
# proof every synchronised file in the store must carry.
cp -p "$a/var/packages/Brevant-Server/etc/record.key" "$b/var/packages/Brevant-Server/etc/record.key"
on() { local w=$1; shift; "$SANDBOX" run "$w" --bind "$shared:/run/cluster-store" -- $T "$@"; }

step "orva_store_tool: each node knows itself from its node file; both join the shared map"
cat "$a/var/packages/Brevant-Server/etc/node.conf"
on "$a" --updateSelfMapping 10.0.0.1
on "$b" --updateSelfMapping 10.0.0.2
on "$a" --setConfKeyVal demo/dummy x >/dev/null
"$SANDBOX" sh "$a" --bind "$shared:/run/cluster-store" \
  "sqlite3 /run/cluster-store/backend.db \"INSERT OR REPLACE INTO kv VALUES('cluster/inited','yes'),('cluster/balancer','node-a')\""
on "$b" --getHostIPList
on "$b" --isClusterInit
on "$b" --getMasterBalancer

step "a lock taken on node A is refused to node B until A releases it"
on "$a" --getLock nightly-job 600
echo "(node B asks too: exit status 1, refused)"
on "$b" --getLock nightly-job 600
on "$a" --releaseLock nightly-job
on "$b" --getLock nightly-job 600
on "$b" --releaseLock nightly-job

step "a configuration key set on node A is read on node B"
on "$a" --setConfKeyVal relay/host smtp.example.com
on "$b" --getConfKeyVal relay/host
on "$b" --getTree conf/relay

step "a file synchronised from node A is received on node B, whose callback runs with its arguments"
mkdir -p "$a/var/packages/Brevant-Server/target/etc" "$b/var/packages/Brevant-Server/target/etc"
printf 'relayhost = [smtp.example.com]:587\n' >"$a/var/packages/Brevant-Server/target/etc/relay.cf"
cat >"$b/var/packages/Brevant-Server/target/bin/reload-relay.sh" <<'CB'
#!/bin/sh
echo "callback on node B: $0 $* (uid $(id -u))" >> /var/packages/Brevant-Server/target/etc/callback.log
CB
chmod 755 "$b/var/packages/Brevant-Server/target/bin/reload-relay.sh"
on "$a" --syncFile /var/packages/Brevant-Server/target/etc/relay.cf \
  /var/packages/Brevant-Server/target/bin/reload-relay.sh relay "two words"
on "$b" --fileContentDump sync_file-_var_packages_Brevant-Server_target_etc_relay.cf
echo "-- node B's copy:"
cat "$b/var/packages/Brevant-Server/target/etc/relay.cf"
cat "$b/var/packages/Brevant-Server/target/etc/callback.log"
on "$a" --dumpServStatus imap
