# Sourced by the demo scripts: installs what is missing, builds the door and the sysop's
# program into build/ and copies the demo board into a scratch folder of the given
# prefix (left empty when the second argument is "empty"), so the demo itself stays
# clean. Sets `here` (the project) and `board` (the folder).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bash "$here/scripts/deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target ballotrix ballotrix-admin
board=$(mktemp -d "/tmp/$1-XXXXXX")
[ "${2:-}" = empty ] || cp -r "$here/demo/." "$board/"
