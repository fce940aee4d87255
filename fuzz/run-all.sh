#!/usr/bin/env bash
# Builds every fuzz target with clang (-DBW_FUZZ=ON) and runs each for a
# given time over a working corpus seeded from the test fixtures. Not part
# of CI; run it from the repository:
#
#   fuzz/run-all.sh [--seconds N] [--build-dir DIR] [--work-dir DIR] [--no-build] [target...]
#
# Defaults: 600 seconds per target, build-fuzz/, <build dir>/fuzz-work/.
# Each target's log is <work dir>/<target>.log and its grown corpus
# <work dir>/corpus/<target>/; a crash leaves its input in <work dir>/
# (crash-*, leak-*, timeout-*). The summary lists runs, executions per
# second and coverage (edges, features) per target; the exit status is 1
# when any target found something.
set -u
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
seconds=600
build=$root/build-fuzz
work=
do_build=1
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --build-dir) build=$2; shift 2 ;;
    --work-dir) work=$2; shift 2 ;;
    --no-build) do_build=0; shift ;;
    -h|--help) sed -n '2,14p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
work=${work:-$build/fuzz-work}

# target:binary path below the build dir:options
all=(
  "profile_fuzz:fuzz/config/profile_fuzz:-close_fd_mask=2"
  "normalize_fuzz:fuzz/inspection/normalize_fuzz:"
  "multipart_fuzz:fuzz/inspection/multipart_fuzz:-close_fd_mask=2"
  "xml_fuzz:fuzz/inspection/xml_fuzz:-close_fd_mask=2"
  "request_fuzz:fuzz/inspection/request_fuzz:-close_fd_mask=2"
  "error_page_fuzz:fuzz/blocking/error_page_fuzz:"
  "soap_fuzz:fuzz/webservice/soap_fuzz:-close_fd_mask=3"
  "loadconf_fuzz:fuzz/legacy_config/loadconf_fuzz:-close_fd_mask=2 -dict=$root/fuzz/legacy_config/loadconf.dict"
  "fuzz_filter_parser:fuzz/legacy_filter/fuzz_filter_parser:-close_fd_mask=3 -dict=$root/fuzz/legacy_filter/filter.dict"
  "fuzz_prefilter:fuzz/prefilter/fuzz_prefilter:"
  "transform_fuzz:fuzz/detection/transform_fuzz:"
  "sql_detector_fuzz:fuzz/detection/sql_detector_fuzz:"
  "html_detector_fuzz:fuzz/detection/html_detector_fuzz:"
  "shell_detector_fuzz:fuzz/detection/shell_detector_fuzz:"
  "json_fields_fuzz:fuzz/detection/json_fields_fuzz:"
)
[ ${#targets[@]} -eq 0 ] && for e in "${all[@]}"; do targets+=("${e%%:*}"); done

if [ $do_build -eq 1 ]; then
  cmake -S "$root" -B "$build" -DBW_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DBW_BUILD_TESTS=OFF -DBW_BUILD_BENCHMARKS=OFF -DPython3_EXECUTABLE=/usr/bin/python3 >/dev/null || exit 2
  cmake --build "$build" -j2 --target "${targets[@]}" || exit 2
fi
mkdir -p "$work/corpus"
python3 "$here/make-seeds.py" "$root" "$build/fuzz/inspection/default-profile" "$work/seeds" || exit 2

export LSAN_OPTIONS="suppressions=$here/webservice/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
failed=0
printf '%-20s %8s %10s %8s %8s %6s  %s\n' target seconds runs exec/s cov ft result
for t in "${targets[@]}"; do
  entry=
  for e in "${all[@]}"; do [ "${e%%:*}" = "$t" ] && entry=$e; done
  if [ -z "$entry" ]; then echo "unknown target $t" >&2; failed=1; continue; fi
  rest=${entry#*:}; bin=$build/${rest%%:*}; opts=${rest#*:}
  mkdir -p "$work/corpus/$t" "$work/seeds/$t"
  log=$work/$t.log
  start=$(date +%s)
  # shellcheck disable=SC2086
  (cd "$work" && "$bin" $opts -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/$t-" "$work/corpus/$t" "$work/seeds/$t") >"$log" 2>&1
  rc=$?
  took=$(( $(date +%s) - start ))
  last=$(grep -E '^#[0-9]+' "$log" | tail -1)
  runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+)/\1/p' "$log")
  execs=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+)/\1/p' "$log")
  cov=$(sed -nE 's/.* cov: ([0-9]+) .*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+) .*/\1/p' <<<"$last")
  result=ok
  if [ $rc -ne 0 ] || grep -qE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$log"; then
    result="FAIL (see $log)"; failed=1
  fi
  printf '%-20s %8s %10s %8s %8s %6s  %s\n' "$t" "$took" "${runs:-?}" "${execs:-?}" "${cov:-?}" "${ft:-?}" "$result"
done
exit $failed
