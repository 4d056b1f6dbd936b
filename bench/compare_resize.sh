#!/usr/bin/env bash
# Our 3840 × 2160 → 1600 × 900 triangle resize beside ImageMagick's and libvips' on the same
# frame, the same machine and in one run.
#
#   bench/compare_resize.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR is a Release build that holds bench/vantore-capture-tool (default build/release);
# RUNS is how many times each command runs (default 15; the best and the median are shown).
# ImageMagick and libvips come from the project's package lists (libvips only for this).
#
# Every command reads the frame from a PPM file and writes the 1600 × 900 result as a PPM
# file, so the "process" column compares like with like (start-up, decoding and encoding
# included). Ours is also timed in-process, the resize alone, without any file work.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
runs=${2:-15}
tool=$build/bench/vantore-capture-tool
[ -x "$tool" ] || { echo "no $tool: build the target vantore-capture-tool in a Release build first" >&2; exit 1; }

scripts/install-deps.sh base bench >&2

# Debian's ImageMagick 6 by its full name, so that no other `convert` on the PATH stands in.
magick=/usr/bin/convert-im6.q16
[ -x "$magick" ] || magick=/usr/bin/convert
vips=/usr/bin/vips

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tool" frame "$work/frame.ppm"
scale=$(awk 'BEGIN { printf "%.10f", 1600 / 3840 }')

# Runs "$@" $runs times; prints the best and the median wall time in ms.
time_runs() {
  local times=()
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { printf "%.1f %.1f\n", t[1] / 1000, t[int((NR + 1) / 2)] / 1000 }'
}

# The resize alone for ours: the tool's own best of $runs in-process repetitions.
ours_inner=$("$tool" resize "$work/frame.ppm" "$work/ours.ppm" 1600 900 "$runs")

read -r ours_best ours_median < <(time_runs "$tool" resize "$work/frame.ppm" "$work/ours.ppm" 1600 900)
read -r im_best im_median < <(time_runs "$magick" "$work/frame.ppm" -filter Triangle -resize 1600x900 "$work/im.ppm")
read -r im1_best im1_median < <(time_runs env MAGICK_THREAD_LIMIT=1 "$magick" "$work/frame.ppm" -filter Triangle -resize 1600x900 "$work/im1.ppm")
read -r vips_best vips_median < <(time_runs "$vips" resize "$work/frame.ppm" "$work/vips.ppm" "$scale" --kernel linear)
read -r vips1_best vips1_median < <(time_runs env VIPS_CONCURRENCY=1 "$vips" resize "$work/frame.ppm" "$work/vips1.ppm" "$scale" --kernel linear)

# Width x height from a PPM header (libvips puts a comment line in it).
size_of() { head -c 256 "$1" | grep -av '^#' | tr '\n' ' ' | awk '{ print $2 "x" $3 }'; }

echo "3840x2160 frame, resize to 1600x900, $runs runs each, $(nproc) CPUs; times in ms (best / median)"
echo
printf '%-44s %-10s %16s\n' "tool" "output" "process"
row() {  # name output best median
  printf '%-44s %-10s %7s / %-7s\n' "$1" "$2" "$3" "$4"
}
row "vantore (up to 4 threads)" "$(size_of "$work/ours.ppm")" "$ours_best" "$ours_median"
row "ImageMagick -filter Triangle (all threads)" "$(size_of "$work/im.ppm")" "$im_best" "$im_median"
row "ImageMagick -filter Triangle (1 thread)" "$(size_of "$work/im1.ppm")" "$im1_best" "$im1_median"
row "vips resize --kernel linear (all threads)" "$(size_of "$work/vips.ppm")" "$vips_best" "$vips_median"
row "vips resize --kernel linear (1 thread)" "$(size_of "$work/vips1.ppm")" "$vips1_best" "$vips1_median"
echo
echo "vantore resize alone, in-process, best of $runs: $ours_inner ms (RGBA, 4 channels; the others resize RGB)"
echo "ImageMagick: $("$magick" -version | head -1)"
echo "libvips: $("$vips" --version)"
