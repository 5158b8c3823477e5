#!/bin/sh
# Runs the array outputs' tests under the first Python that has numpy,
# soundfile and pytest (Debian's own first); skipped (77) where none has.
for python in /usr/bin/python3 python3; do
  if "$python" -c "import numpy, soundfile, pytest" 2>/dev/null; then
    exec "$python" -m pytest -q -p no:cacheprovider "$(dirname "$0")" "$@"
  fi
done
echo "SKIPPED: no Python with numpy, soundfile and pytest (Debian: python3-numpy python3-soundfile python3-pytest)" >&2
exit 77
