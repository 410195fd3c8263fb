#!/usr/bin/env bash
# Runs a command with an empty file system over /proc, in a mount namespace of its own: the
# arrangement of containers and sandboxes where nothing under /proc can be read. Exits 77 (the
# test counts as skipped) where the system gives no such namespace.
set -euo pipefail

if ! unshare --map-root-user --mount true 2> /dev/null; then
    echo "no mount namespace can be made here: skipped"
    exit 77
fi

# shellcheck disable=SC2016 # expanded by the inner shell
exec unshare --map-root-user --mount sh -c 'mount -t tmpfs none /proc && exec "$@"' sh "$@"
