# Sourced by the run_with_*.sh runners: the parts every private test session shares.

# private_folders: a new folder $scratch with home, config, data, cache and runtime (mode 700)
# folders, which HOME and the XDG variables name from now on.
private_folders() {
  scratch=$(mktemp -d)
  mkdir -p "$scratch/home" "$scratch/config" "$scratch/data" "$scratch/cache" "$scratch/runtime"
  chmod 700 "$scratch/runtime"
  export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
         XDG_CACHE_HOME="$scratch/cache" XDG_RUNTIME_DIR="$scratch/runtime"
}

# remove_scratch: removes $scratch once the document portal (which xdg-desktop-portal starts,
# and which mounts a FUSE folder in the runtime folder) has let its folder go after the bus.
remove_scratch() {
  tries=0
  while mountpoint -q "$scratch/runtime/doc" 2>/dev/null && [ $tries -lt 100 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
  rm -rf "$scratch"
}
