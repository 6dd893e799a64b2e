#!/usr/bin/env bash
# Starts the installed controller with the example parameter files:
#   scripts/run.sh <prefix> [arguments...]
# Arguments after the prefix go to the controller after the parameter files, inside the same
# --ros-args ("-p name:=value --log-level debug"), so they override the files.
set -euo pipefail
prefix=${1:?install prefix}
exe="$prefix/lib/velkaron_task_center/velkaron_task_center"
if [ ! -x "$exe" ]; then
  echo "The controller executable is not built yet ($exe)." >&2
  exit 1
fi
share="$prefix/share/velkaron_task_center"
# The controller's ROS 2 graph stays on 127.0.0.1 unless ROS_LOCALHOST_ONLY=0 is given.
export ROS_LOCALHOST_ONLY="${ROS_LOCALHOST_ONLY:-1}"
# What the controller writes (maps, history, counters, unsent task records: /opt/velkaron/data
# below VELKARON_ROOT_PREFIX) and its ROS 2 logs stay inside the prefix unless given otherwise.
export VELKARON_ROOT_PREFIX="${VELKARON_ROOT_PREFIX:-$prefix/var}"
export ROS_HOME="${ROS_HOME:-$prefix/var/ros}"
export AMENT_PREFIX_PATH="$prefix${AMENT_PREFIX_PATH:+:$AMENT_PREFIX_PATH}"
args=(--ros-args)
for f in "$share"/config/*.yaml; do
  [ -e "$f" ] && args+=(--params-file "$f")
done
exec "$exe" "${args[@]}" "${@:2}"
