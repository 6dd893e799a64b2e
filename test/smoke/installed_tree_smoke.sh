#!/usr/bin/env bash
# Runs the installed controller as a user does: a copy of the install prefix in a new place,
# scripts/run.sh on it with no library path set, a "do_task" call and one /fsm_status read through
# the installed `ros2` tool, then a stop. Every step must succeed.
set -uo pipefail

failure="SMOKE FAILED"
source "$(dirname "$0")/controller_session.sh" "$@"

# The tree must not depend on where it was installed.
cp -a "$prefix" "$work/prefix" || fail "cannot copy $prefix"
copy="$work/prefix"
log="$work/controller.log"

unset LD_LIBRARY_PATH AMENT_PREFIX_PATH
export ROS_LOCALHOST_ONLY=1
# A domain of its own, apart from the wire suites (100 and up), so parallel tests never meet.
export ROS_DOMAIN_ID=$((1 + $$ % 90))
# The controller's fixed paths (maps, history) resolve below a private root, not under /opt.
export VELKARON_ROOT_PREFIX="$work/root"
mkdir -p "$VELKARON_ROOT_PREFIX"
# ROS log files of the controller and of the tool stay in the work directory too.
export ROS_LOG_DIR="$work/ros_log"

bash "$source_dir/scripts/run.sh" "$copy" > "$log" 2>&1 &
controller=$!

wait_for_start || fail "no \"after do_task register\" within 30 s"
echo "started: after do_task register"

reply=$(timeout 60 "$copy/bin/ros2" service call /do_task velkaron_protocol/srv/TaskCenterSrv \
  "{model: 101, cmd: 1001}" 2>&1) || fail "do_task call failed: $reply"
echo "$reply"
grep -Eq "^[[:space:]]*code: 0\b|code=0" <<<"$reply" || fail "do_task 101/1001 did not answer code 0"

# A loaded machine may take longer than the tool's default 2 s to discover the controller.
status=$(timeout 60 "$copy/bin/ros2" topic echo /fsm_status --once --spin-time 20 2>&1) || fail "no /fsm_status: $status"
echo "$status"
# One message, as the tool prints it: its fields with numbers, then the closing line.
for field in "status: -?[0-9]+" "sub_status: -?[0-9]+" "---"; do
  grep -Eq "^${field}\$" <<<"$status" || fail "/fsm_status printed no \"${field}\" line"
done

kill -0 "$controller" 2>/dev/null || fail "the controller is gone after the calls"
stop_controller
echo "SMOKE PASSED"
