# Shared by the mail node's control scripts (sourced, not run): where the
# package lives, log lines, the node's run folder, and the waits and signals
# for the processes the scripts start and stop.
# shellcheck shell=sh disable=SC2034 # the names are for the scripts that source this

package=/var/packages/Brevant-Server/target
# The run folder of the node's servers (sockets, Dovecot's base folder):
# root's, unlike /run/brevant_server, which the service account owns.
node_run=/run/brevant_server_node
# The package's daemons write their pid files here.
pid_dir=/run/brevant_server

# say TEXT...: one line on standard error and in the system log.
say() {
  echo "${0##*/}: $*" >&2
  logger -t brevant-server -- "${0##*/}: $*" 2>/dev/null || true
}

# make_run_folder PATH: makes a folder of /run root:root 0755. /run is
# writable by root alone, so what stands there is root's own doing; a link or
# a file under the name is removed, never followed.
make_run_folder() {
  if [ -L "$1" ] || { [ -e "$1" ] && [ ! -d "$1" ]; }; then
    rm -f -- "$1"
  fi
  [ -d "$1" ] || mkdir -m 0755 -- "$1"
  chown -h root:root -- "$1"
  chmod 0755 -- "$1"
}

# make_node_run_folder: the node's run folder, root's (not the account's).
make_node_run_folder() {
  make_run_folder "$node_run"
}

# pid_in FILE: prints the process id a pid file holds, nothing when there is
# no such file or no number in it.
pid_in() {
  [ -f "$1" ] || return 0
  head -c 64 "$1" 2>/dev/null | tr -cd 0-9
}

# alive PID: the process exists and is no zombie.
alive() {
  [ -n "$1" ] && [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null
}

# runs_program PID PROGRAM: the process runs the program at that path (the
# same file, whatever links lead to it).
runs_program() {
  alive "$1" && [ "$(stat -L -c %d:%i "/proc/$1/exe" 2>/dev/null)" = "$(stat -L -c %d:%i "$2" 2>/dev/null)" ]
}

# children_of PID: prints the ids of the processes whose parent is PID.
children_of() {
  for status in /proc/[0-9]*/status; do
    awk -v parent="$1" '$1 == "PPid:" && $2 == parent { split(FILENAME, part, "/"); print part[3] }' \
      "$status" 2>/dev/null || true
  done
}

# wait_gone PID...: waits up to 30 s for every process to end; 1 when some
# process is still there then.
wait_gone() {
  tries=0
  for pid in "$@"; do
    while alive "$pid"; do
      tries=$((tries + 1))
      [ $tries -le 300 ] || return 1
      sleep 0.1
    done
  done
  return 0
}

# stop_pid_file FILE PROGRAM: SIGTERM to the process a pid file names when
# it runs PROGRAM (the pid files lie in the service account's folder, so any
# other pid is left alone), then waits for it and its children to end. 0
# when nothing of it runs any more.
stop_pid_file() {
  pid=$(pid_in "$1")
  runs_program "$pid" "$2" || return 0
  kids=$(children_of "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  # shellcheck disable=SC2086 # one id a word
  wait_gone "$pid" $kids
}

# server_control NAME ACTION: the command line of a server's control script,
# over the start, stop, running, reload and master_pid the script defines.
# status exits 0 while the server runs and 3 when it is stopped; reload of a
# stopped server exits 7; an unknown action 2.
server_control() {
  case "$2" in
    start) start ;;
    stop) stop ;;
    restart) stop && start ;;
    reload)
      running || { say "$1 is not running"; exit 7; }
      reload || { say "$1 reload failed"; exit 1; }
      say "$1 reloaded"
      ;;
    status)
      if running; then echo "$1 is running (pid $(master_pid))"; else echo "$1 is stopped"; exit 3; fi
      ;;
    *)
      echo "usage: ${0##*/} start|stop|restart|reload|status" >&2
      exit 2
      ;;
  esac
}
