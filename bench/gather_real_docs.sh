#!/usr/bin/env bash
# Gathers real documents made by other programs (TeX, FOP, office suites, scanners) from the
# installed Debian documentation packages into DIR, for the benchmarks:
#   bench/gather_real_docs.sh DIR
# `scripts/install-deps --bench` installs the packages it reads. Compressed manuals (.pdf.gz) are
# unpacked; a file is kept when pdfinfo reads it without a password and it has 50 to 3 000 pages.
# Each kept file is copied as NAME.pdf (the package folder's name is put in front where two share a
# name). Prints one line per document, "PAGES BYTES FILE", then the count; exits 1 when fewer than
# 20 documents were found. The documents never go into the repository.
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: gather_real_docs.sh DIR" >&2
  exit 2
fi
out=$1
mkdir -p "$out"
command -v pdfinfo >/dev/null || { echo "gather_real_docs: pdfinfo is missing (poppler-utils)" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

roots=(/usr/share/doc /usr/share/texlive/texmf-dist/doc /usr/share/texmf/doc)
kept=0
while IFS= read -r -d '' file; do
  name=$(basename "$file")
  name=${name%.gz}
  candidate=$file
  if [ "${file%.gz}" != "$file" ]; then
    candidate=$scratch/$name
    gzip -dc "$file" >"$candidate" 2>/dev/null || continue
  fi
  pages=$(pdfinfo "$candidate" 2>/dev/null | awk '/^Pages:/ {print $2}') || pages=
  if [ -z "$pages" ] || [ "$pages" -lt 50 ] || [ "$pages" -gt 3000 ]; then
    [ "$candidate" = "$file" ] || rm -f "$candidate"
    continue
  fi
  target=$out/$name
  if [ -e "$target" ] && ! cmp -s "$candidate" "$target"; then
    target=$out/$(basename "$(dirname "$file")")-$name
  fi
  if [ ! -e "$target" ]; then
    cp "$candidate" "$target"
    kept=$((kept + 1))
    echo "$pages $(stat -c %s "$target") $target"
  fi
  [ "$candidate" = "$file" ] || rm -f "$candidate"
done < <(find "${roots[@]}" -type f \( -name '*.pdf' -o -name '*.pdf.gz' \) -print0 2>/dev/null | sort -z)

total=$(find "$out" -maxdepth 1 -name '*.pdf' | wc -l)
echo "gather_real_docs: $kept new, $total documents in $out"
if [ "$total" -lt 20 ]; then
  echo "gather_real_docs: fewer than 20 documents; run scripts/install-deps --bench" >&2
  exit 1
fi
