#!/bin/sh
# Writes source-package lines (deb-src) for every binary-package source that this machine's
# apt is configured with, so Debian's source packages come from wherever apt already gets its
# packages (an organisation's mirror, a proxy) and no address is written into the project.
#
#   deb-src-sources.sh OUT_DIR [APT_ETC]
#
# OUT_DIR receives sources.list (one-line entries) and sources.list.d/system.sources (deb822
# stanzas). APT_ETC (tests only) is a folder laid out like /etc/apt to read instead of apt's
# own configuration.
set -eu
out=${1:?usage: deb-src-sources.sh OUT_DIR [APT_ETC]}
if [ -n "${2:-}" ]; then
  list=$2/sources.list parts=$2/sources.list.d
else
  eval "$(apt-config shell list Dir::Etc::sourcelist/f parts Dir::Etc::sourceparts/d)"
fi
mkdir -p "$out/sources.list.d"

# One-line entries: "deb [options] URI suite components" becomes "deb-src ...".
for file in "$list" "$parts"/*.list; do
  [ -f "$file" ] && sed -n 's/^[[:space:]]*deb[[:space:]]\{1,\}/deb-src /p' "$file"
done | sort -u >"$out/sources.list"

# deb822 stanzas: every enabled stanza whose Types name "deb" is kept with Types: deb-src,
# its other fields (URIs, Suites, Components, Signed-By …) as they are.
for file in "$parts"/*.sources; do
  [ -f "$file" ] && cat "$file" && printf '\n\n'
done | awk '
  BEGIN { RS = ""; FS = "\n" }
  {
    binary = 0; enabled = 1
    for (i = 1; i <= NF; i++) {
      field = tolower($i)
      if (field ~ /^types:/ && (" " substr($i, 7) " ") ~ /[ \t]deb[ \t]/) binary = 1
      if (field ~ /^enabled:[ \t]*no/) enabled = 0
    }
    if (!binary || !enabled) next
    for (i = 1; i <= NF; i++) print (tolower($i) ~ /^types:/ ? "Types: deb-src" : $i)
    print ""
  }' >"$out/sources.list.d/system.sources"

if [ ! -s "$out/sources.list" ] && [ ! -s "$out/sources.list.d/system.sources" ]; then
  echo "deb-src-sources.sh: apt has no package sources configured" >&2
  exit 1
fi
