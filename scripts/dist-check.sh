#!/bin/sh
# Whether the release archive is reproducible: two clones of the last commit,
# in folders of different names, each make it from scratch (make dist), and
# the two archives must be the same bytes. The clones take the fetched
# release files from this checkout's .cache, so nothing is downloaded.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qkz-dist-check.XXXXXX")
# Kept when the archives differ, for a look at what differs.
trap 'if [ "${same:-no}" = yes ]; then rm -rf "$work"; fi' EXIT
jobs="${JOBS:-4}"
# Both clones check out this commit, whatever happens in the checkout meanwhile.
commit=$(git -C "$root" rev-parse HEAD)

for clone in a clone-with-a-longer-name; do
  git clone -q "$root" "$work/$clone"
  git -C "$work/$clone" checkout -q "$commit"
  cp -a "$root/.cache" "$work/$clone/.cache"
  make -C "$work/$clone" dist JOBS="$jobs" > "$work/$clone.log" 2>&1 || {
    tail -n 30 "$work/$clone.log" >&2
    echo "dist-check: make dist failed in $clone" >&2
    exit 1
  }
done

first=$(ls "$work/a/build/dist/"*.tar.gz)
second=$(ls "$work/clone-with-a-longer-name/build/dist/"*.tar.gz)
if cmp "$first" "$second"; then
  same=yes
  echo "dist-check: both builds give the same archive"
  cat "$first.sha256"
else
  echo "dist-check: the two archives differ; the clones are in $work" >&2
  for tree in a clone-with-a-longer-name; do
    mkdir -p "$work/unpacked/$tree"
    tar -xzf "$work/$tree/build/dist/"*.tar.gz -C "$work/unpacked/$tree"
  done
  diff -r "$work/unpacked/a" "$work/unpacked/clone-with-a-longer-name" >&2 || true
  exit 1
fi
