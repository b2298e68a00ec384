#!/usr/bin/env bash
# Runs the writers' benchmarks on every document of DIR (as bench/gather_real_docs.sh gathers them)
# and sets each against its peer measured in the same run:
#   bench/real_docs_sweep.sh BUILD DIR [JOB...]
# BUILD is the build folder (build/bench/ holds the programs); JOB is any of merge-append (the
# document merged with itself, uniform off: against mutool merge), merge-interleave (the document
# interleaved with the next one of DIR: against mutool merge), watermark (against qpdf --overlay)
# and split (every 10 pages: against qpdf --split-pages=10); all four by default. Each run is made
# three times; the fastest time of ours and of the peer's are set against each other (a document
# of 50 pages takes tens of milliseconds, which a busy machine easily doubles). Prints per job and
# document
#   sweep: job=J doc=NAME pages=P seconds=S peer_seconds=T ratio=R peak_rss_mb=M peer_peak_rss_mb=N memory_ratio=Q
# (R is our time over the peer's, Q our peak resident memory over the peer's; "sweep: job=J
# doc=NAME error=…" where a run fails), then per job
#   sweep: job=J docs=K ratio_median=… ratio_worst=… memory_ratio_median=… memory_ratio_worst=…
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: real_docs_sweep.sh BUILD DIR [merge-append|merge-interleave|watermark|split...]" >&2
  exit 2
fi
bench=$1/bench
dir=$2
shift 2
jobs=("$@")
[ ${#jobs[@]} -gt 0 ] || jobs=(merge-append merge-interleave watermark split)

mapfile -t docs < <(find "$dir" -maxdepth 1 -name '*.pdf' | sort)
[ ${#docs[@]} -gt 0 ] || { echo "real_docs_sweep: no documents in $dir" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
results=$scratch/results

# The value of KEY in LINE (a whole key: "peak_rss_mb" is not "qpdf_peak_rss_mb").
field() { { grep -oE "(^| )$1=[^ ]*" <<<"$2" || true; } | head -n 1 | cut -d= -f2; }

for job in "${jobs[@]}"; do
  for i in "${!docs[@]}"; do
    doc=${docs[$i]}
    next=${docs[$(((i + 1) % ${#docs[@]}))]}
    name=$(basename "$doc")
    best=; peerBest=; ours=; theirs=; line=
    for round in 1 2 3; do
      rm -rf "$scratch/out" && mkdir -p "$scratch/out"
      case $job in
        merge-append)
          line=$("$bench/merge" --out "$scratch/out/o.pdf" --mode append --uniform off "$doc" "$doc" 2>&1 | tail -n 1) || true
          peer=mutool ;;
        merge-interleave)
          line=$("$bench/merge" --out "$scratch/out/o.pdf" --mode interleave --uniform off "$doc" "$next" 2>&1 | tail -n 1) || true
          peer=mutool ;;
        watermark)
          line=$("$bench/watermark" --pdf "$doc" --out "$scratch/out/o.pdf" 2>&1 | tail -n 1) || true
          peer=qpdf ;;
        split)
          line=$("$bench/split_export" --pdf "$doc" --out "$scratch/out" --every 10 2>&1 | tail -n 1) || true
          peer=qpdf ;;
        *) echo "real_docs_sweep: unknown job $job" >&2; exit 2 ;;
      esac
      seconds=$(field seconds "$line")
      peerSeconds=$(field "${peer}_seconds" "$line")
      [ -n "$seconds" ] && [ -n "$peerSeconds" ] || break
      best=$(awk -v a="$seconds" -v b="$best" 'BEGIN { print (b == "" || a < b) ? a : b }')
      peerBest=$(awk -v a="$peerSeconds" -v b="$peerBest" 'BEGIN { print (b == "" || a < b) ? a : b }')
      ours=$(field peak_rss_mb "$line")
      theirs=$(field "${peer}_peak_rss_mb" "$line")
    done
    if [ -z "$best" ] || [ -z "$peerBest" ] || [ -z "$ours" ] || [ -z "$theirs" ]; then
      echo "sweep: job=$job doc=$name error=$line"
      continue
    fi
    ratio=$(awk -v a="$best" -v b="$peerBest" 'BEGIN { printf "%.3f", a / b }')
    memory=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
    echo "sweep: job=$job doc=$name pages=$(field pages "$line") seconds=$best peer_seconds=$peerBest ratio=$ratio" \
      "peak_rss_mb=$ours peer_peak_rss_mb=$theirs memory_ratio=$memory"
    echo "$job $ratio $memory" >>"$results"
  done
done
rm -rf "$scratch/out"

[ -f "$results" ] || exit 1
for job in "${jobs[@]}"; do
  awk -v job="$job" '
    $1 == job { r[++n] = $2; m[n] = $3 }
    function median(a, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
      return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
      if (!n) exit
      worstR = r[1]; worstM = m[1]
      for (i = 2; i <= n; i++) { if (r[i] > worstR) worstR = r[i]; if (m[i] > worstM) worstM = m[i] }
      printf "sweep: job=%s docs=%d ratio_median=%.3f ratio_worst=%.3f memory_ratio_median=%.2f memory_ratio_worst=%.2f\n",
             job, n, median(r, n), worstR, median(m, n), worstM
    }' "$results"
done
