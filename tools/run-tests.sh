#!/usr/bin/env bash
# Runs the whole suite through ctest; ctest's summary is the last output.
set -uo pipefail
test_dir=$1
jobs=${2:-2}
cd "$test_dir"
exec ctest --output-on-failure -j "$jobs"
