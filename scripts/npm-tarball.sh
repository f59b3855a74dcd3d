# Sourced by the fetch scripts: one npm registry package's tarball, downloaded
# once (npm pack, never npm install) into a cache folder and checked against
# its published sha512 every time it is used.
#   fetch_npm_tarball WHO PACKAGE TARBALL SHA512 CACHE HINT
# WHO names the script in its messages; HINT is the last line of advice when
# npm fails (npm's own message and what to check come first).
fetch_npm_tarball() {
  local who=$1 package=$2 tarball=$3 sha512=$4 cache=$5 hint=$6
  mkdir -p "$cache"
  if [ ! -f "$cache/$tarball" ]; then
    command -v npm >/dev/null || { echo "$who: npm is needed to fetch $package" >&2; exit 1; }
    local tmp log
    tmp=$(mktemp -d)
    if ! log=$(cd "$tmp" && npm pack "$package" 2>&1 >/dev/null); then
      printf '%s\n' "$log" >&2
      echo "$who: npm could not fetch $package (its message is above)." >&2
      echo "$who: check the network connection and npm's registry setting (npm config get registry)," >&2
      echo "$who: $hint" >&2
      rm -rf "$tmp"
      exit 1
    fi
    mv "$tmp/$tarball" "$cache/$tarball.part"
    mv "$cache/$tarball.part" "$cache/$tarball"
    rm -rf "$tmp"
  fi
  local actual
  actual=$(openssl dgst -sha512 -binary "$cache/$tarball" | base64 -w0)
  if [ "$actual" != "$sha512" ]; then
    echo "$who: $tarball does not match its sha512; removed" >&2
    rm -f "$cache/$tarball"
    exit 1
  fi
}
