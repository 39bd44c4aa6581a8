#!/bin/sh
# Starts the KVX208 tool from any working directory. The program reads
# ./resources and writes app.log into its working directory, so it runs in a
# per-user folder that links to the installed resources; a real `resources`
# folder put there by the user is left alone and used instead.
set -e
bin_dir=$(dirname "$(readlink -f "$0")")
prefix=$(dirname "$bin_dir")
work_dir="${XDG_STATE_HOME:-$HOME/.local/state}/kvx208"
mkdir -p "$work_dir"
if [ -L "$work_dir/resources" ] || [ ! -e "$work_dir/resources" ]; then
    ln -sfn "$prefix/share/kvx208/resources" "$work_dir/resources"
fi
cd "$work_dir"
exec "$prefix/lib/kvx208/kvx208" "$@"
