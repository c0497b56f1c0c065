# Shared by the benchmarks: runs a program of the build on the appliance's
# fixed paths, in a bubblewrap view whose /var and /tmp are scratch folders,
# and times the program itself inside the view (not bwrap, whose own CPU and
# memory would hide the program's).
#
#   in_appliance_view DATA WORK BUILD TIMES_FILE PROGRAM [ARGS...]
#
# DATA (the benchmark's data folder, holding input files, WORK and
# TIMES_FILE) stays visible at its own path; WORK/var and WORK/tmp become
# /var and /tmp. The view's user database is the host's plus the service
# account "Brevant-Server" (uid and gid 1024), which owns the package's
# store. TIMES_FILE gets one line from /usr/bin/time: "wall_s peak_KiB
# user_s sys_s". Gives the program's exit status.
in_appliance_view() {
  local data=$1 work=$2 build=$3 times=$4
  shift 4
  mkdir -p "$work/var/lock" "$work/tmp" "$work/etc"
  { grep -v '^Brevant-Server:' /etc/passwd; echo 'Brevant-Server:x:1024:1024::/nonexistent:/usr/sbin/nologin'; } \
    >"$work/etc/passwd"
  { grep -v '^Brevant-Server:' /etc/group; echo 'Brevant-Server:x:1024:'; } >"$work/etc/group"
  bwrap --die-with-parent --unshare-pid \
    --ro-bind /usr /usr --symlink usr/bin /bin --symlink usr/sbin /sbin --symlink usr/lib /lib \
    --symlink usr/lib64 /lib64 --dev /dev --proc /proc --ro-bind /etc /etc \
    --ro-bind "$work/etc/passwd" /etc/passwd --ro-bind "$work/etc/group" /etc/group \
    --bind "$work/var" /var --bind "$work/tmp" /tmp --bind "$data" "$data" \
    --ro-bind "$build/bin" "$build/bin" --setenv TZ UTC \
    /usr/bin/time -f "%e %M %U %S" -o "$times" "$@"
}

# The median of the numbers on standard input.
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
