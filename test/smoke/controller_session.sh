# Sourced by the smoke scripts with their arguments (the install prefix, the source directory),
# after they set `failure` (the text that starts a failure line). Checks that the prefix holds
# the controller (`exe_rel`) and gives a work directory that goes at exit together with a
# controller still running, the failure exit with the controller's output (`log`), the wait for
# its start and the stop every user gives it. The caller sets `log`, and `controller` to the pid
# once it has started it.
prefix=${1:?install prefix}
source_dir=${2:?source directory}
exe_rel=lib/velkaron_task_center/velkaron_task_center
work=$(mktemp -d)
log=""
controller=""

end_session() {
  if [ -n "$controller" ] && kill -0 "$controller" 2>/dev/null; then
    kill -KILL "$controller" 2>/dev/null
    wait "$controller" 2>/dev/null
  fi
  rm -rf "$work"
}
trap end_session EXIT

fail() {
  echo "$failure: $*"
  if [ -n "$log" ] && [ -f "$log" ]; then
    echo "--- controller output"
    cat "$log"
  fi
  exit 1
}

# Succeeds once the controller has printed "after do_task register" and the command given (if
# any) succeeds, within 30 s; fails the run when the controller exits first.
wait_for_start() {
  for _ in $(seq 1 300); do
    if grep -q "after do_task register" "$log" && "$@"; then
      return 0
    fi
    kill -0 "$controller" 2>/dev/null || fail "the controller exited before it started"
    sleep 0.1
  done
  return 1
}

# SIGTERM ends the controller on the spot, as every stop does, so its Fast DDS shared-memory
# files stay behind; those whose lock nobody holds any more are removed.
stop_controller() {
  local shm_files file
  shm_files=$(grep -o '/dev/shm/fastrtps_[^ ]*' "/proc/$controller/maps" 2>/dev/null | sort -u)
  kill -TERM "$controller"
  wait "$controller" 2>/dev/null
  controller=""
  for file in $shm_files; do
    if [ -e "${file}_el" ] && flock -n "${file}_el" true; then
      rm -f "$file" "${file}_el" "/dev/shm/sem.${file##*/}_mutex"
    fi
  done
}

[ -x "$prefix/$exe_rel" ] ||
  fail "no installed controller under $prefix (run the install step first)"
