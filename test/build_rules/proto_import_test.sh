#!/usr/bin/env bash
# Compiles only the object of a schema that imports another, in a fresh tree: its generation must
# bring the imported header along, as a parallel build may reach this object first.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake -S "$(dirname "$0")/proto_import" -B "$work" -G "Unix Makefiles" \
  -DVELKARON_SOURCE_DIR="$source_dir" > "$work/configure.log" || { cat "$work/configure.log"; exit 1; }
for object in schemas_gen/sub/importer.pb.cc.o schemas_gen/sub/importer.grpc.pb.cc.o; do
  make -C "$work" "$object"
done
