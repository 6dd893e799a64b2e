#!/usr/bin/env bash
# Installs what the fuzz build needs beyond scripts/install-deps.sh: clang and its libFuzzer
# runtime. Used by `make fuzz` only; the CI build does not need them.
# Idempotent: does nothing when both are present; runs apt-get update only when one is missing.
set -euo pipefail

exec bash "$(dirname "$0")/install-deps.sh" clang libclang-rt-dev
