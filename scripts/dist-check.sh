#!/bin/sh
# Whether the release archive is reproducible: two clones of the last commit,
# in folders of different names, each make it from scratch (make dist), and
# the two archives must be the same bytes. The clones take the fetched
# release files from this checkout's .cache, so nothing is downloaded.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/qkz-dist-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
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
  echo "dist-check: both builds give the same archive"
  cat "$first.sha256"
else
  echo "dist-check: the two archives differ" >&2
  exit 1
fi
