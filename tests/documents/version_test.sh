#!/usr/bin/env bash
# The one version number, in project(VERSION): configuring refuses a manual
# page whose footer, or a changelog whose latest entry, names another version,
# saying which file is wrong; the sources as they are configure.
#
# usage: version_test.sh SOURCE_DIR
set -u
. "$(dirname "$0")/../harness/lib.sh"
source_dir=$(realpath "$1")
start_work version

version=$(sed -n 's/^project(dt3conv VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")

# configure_copy FILE SED: configures a copy of the sources (without the
# tests and the build folders) with SED applied to FILE; sets status and log.
configure_copy() {
    copy_sources "$source_dir" src
    [ -z "$2" ] || sed -i "$2" "src/$1"
    log=$(cmake -S src -B build 2>&1)
    status=$?
}

new_case "project() names a version"
[ -n "$version" ] || fail "no project(dt3conv VERSION ...) line in CMakeLists.txt"
end_case

new_case "the sources as they are configure"
configure_copy doc/changelog ""
[ "$status" -eq 0 ] || fail "configuring failed: $(tail -5 <<<"$log")"
end_case

# Each row: the file changed, and the sed expression that gives it another
# version.
while IFS='|' read -r file expression; do
    new_case "$file naming another version than $version is refused"
    configure_copy "$file" "$expression"
    if [ "$status" -eq 0 ]; then
        fail "configuring succeeded with $file naming another version"
    elif ! grep -qF "$file" <<<"$log"; then
        fail "the refusal does not name $file: $(tail -5 <<<"$log")"
    fi
    end_case
done <<ROWS
doc/dt3conv.1|s/"dt3conv $version"/"dt3conv 0.0.1"/
doc/changelog|1s/($version)/(0.0.1)/
ROWS

summary
