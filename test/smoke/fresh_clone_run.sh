#!/usr/bin/env bash
# `make run` as a new user runs it: the committed tree cloned into a temporary directory, the
# installed controller placed in the clone's build tree (built once by `make test`, not again),
# and scripts/run.sh started from the clone as the Makefile starts it, with a home directory of
# its own. Once the controller has started and written its first files it is stopped; then the
# clone must be as it was (nothing but the ignored build/), its data must be below
# build/install/var, and nothing may have appeared in the home directory or under /opt/velkaron.
set -uo pipefail

failure="FRESH CLONE RUN FAILED"
source "$(dirname "$0")/controller_session.sh" "$@"
if ! git -C "$source_dir" rev-parse --git-dir > /dev/null 2>&1; then
  echo "not a git checkout, nothing to clone: skipped"
  exit 77
fi

clone="$work/clone"
git clone -q "$source_dir" "$clone" || fail "cannot clone $source_dir"
mkdir -p "$clone/build"
cp -a "$prefix" "$clone/build/install" || fail "cannot copy $prefix"
# What an earlier `make run` left in the installed tree is not the clone's.
rm -rf "$clone/build/install/var"
home="$work/home"
mkdir -p "$home"
log="$work/controller.log"
touch "$work/started"

# The environment `make run` gives: the Makefile's ROS_LOCALHOST_ONLY, nothing of the caller's
# data locations, and a domain of its own (apart from the smoke test's and the wire suites').
(
  cd "$clone" || exit 1
  unset VELKARON_ROOT_PREFIX ROS_HOME ROS_LOG_DIR LD_LIBRARY_PATH AMENT_PREFIX_PATH
  export HOME="$home" ROS_LOCALHOST_ONLY=1 ROS_DOMAIN_ID=$((91 + $$ % 9))
  exec bash scripts/run.sh "$clone/build/install"
) > "$log" 2>&1 &
controller=$!

data="$clone/build/install/var/opt/velkaron/data"
data_written() { [ -f "$data/disinfectant_info.txt" ] && [ -d "$data/resource/map" ]; }
wait_for_start data_written || fail "no start with its data below build/install/var within 30 s"
grep -q "Error upload is off" "$log" || fail "the example configuration uploads error reports"

stop_controller

changes=$(git -C "$clone" status --porcelain --ignored --untracked-files=all | grep -v '^!! build/')
[ -z "$changes" ] || fail "the checkout changed: $changes"
outside=$(find "$home" -mindepth 1 | head -5)
[ -z "$outside" ] || fail "written in the home directory: $outside"
if [ -e /opt/velkaron ]; then
  outside=$(find /opt/velkaron -newer "$work/started" | head -5)
  [ -z "$outside" ] || fail "written under /opt/velkaron: $outside"
fi
echo "FRESH CLONE RUN PASSED: the checkout is clean, the data is below build/install/var"
