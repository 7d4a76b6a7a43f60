#!/bin/sh
# Adds Kesto to the desktop's application menu for this user: the desktop
# entry and the icon go into the user's XDG folders, pointing at the folder
# this script sits in. Run it again after moving the folder.
#   ./install.sh            add the entry
#   ./install.sh --remove   take it away again (the folder stays)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=${XDG_DATA_HOME:-$HOME/.local/share}
entry="$data/applications/life.mirel.kesto.desktop"
icon="$data/icons/hicolor/128x128/apps/life.mirel.kesto.png"

if [ "${1:-}" = "--remove" ]; then
  rm -f "$entry" "$icon"
  echo "Kesto removed from the application menu"
  exit 0
fi

mkdir -p "$(dirname "$entry")" "$(dirname "$icon")"
# The folder's path goes into Exec; a path with a quote or a backslash would
# need escaping that the entry format makes fragile, so such a folder is refused.
case "$here" in
*[\"\\\`\$]*)
  echo "install.sh: move Kesto to a folder whose path has no quote, backslash, \` or \$" >&2
  exit 1
  ;;
esac
sed "s|@KESTO_DIR@|$here|g" "$here/kesto.desktop" >"$entry.tmp"
mv "$entry.tmp" "$entry"
cp "$here/icons/icon.png" "$icon"
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$data/applications" || true
echo "Kesto added to the application menu ($entry)"
