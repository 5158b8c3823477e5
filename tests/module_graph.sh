#!/usr/bin/env bash
# wavspec-plot's folders are its stages: each may include the headers of
# the folders before it, never of one that includes its own (directly or
# through others). Lists every include between folders as an edge and lets
# tsort find a loop; prints the loop's edges and fails when there is one,
# or when plan/ or page/ includes picture/.
set -euo pipefail
root=${1:?usage: module_graph.sh programs/wavspec-plot}
edges=$(cd "$root" && grep -rHo '^#include "[a-z_]*/[^"]*"' --include='*.h' --include='*.cpp' . |
  sed -E 's|^\./([a-z_]+)/[^:]*:#include "([a-z_]+)/.*|\1 \2|' | grep -v '^\./' | awk '$1 != $2' | sort -u)
if ! printf '%s\n' "$edges" | tsort >/dev/null 2>/tmp/module_graph.$$; then
  echo "the folders of $root include each other in a loop:"
  sed 's/^tsort: //' /tmp/module_graph.$$
  echo "edges (folder includes folder):"
  printf '%s\n' "$edges" | sed 's/^/  /'
  rm -f /tmp/module_graph.$$
  exit 1
fi
rm -f /tmp/module_graph.$$
# Edges that would undo the design even without a loop: the plan is made
# before any picture (the layout is picture/'s, made from the plan), and
# the page takes its levels from levels/, never from the picture's code.
for forbidden in "plan picture" "page picture"; do
  if printf '%s\n' "$edges" | grep -qx "$forbidden"; then
    set -- $forbidden
    echo "$1/ includes $2/:"
    (cd "$root" && grep -rHn "^#include \"$2/" --include='*.h' --include='*.cpp' "$1") | sed 's/^/  /'
    exit 1
  fi
done
echo "no loop among $(printf '%s\n' "$edges" | wc -l) edges between the folders of $root"
