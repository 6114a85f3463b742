# shellcheck shell=bash
# A tree of inputs under awkward names, for the tests of the recipes that
# convert many files elsewhere (other machines, a cluster), sourced after
# tests/harness/lib.sh, with the program under test set (use_program): the
# tree, what dt3conv here makes of it, and the comparison of a converted tree
# with that.

# Inputs under names that hold spaces, both quotes, $, *, ;, a backslash, a
# tab, a newline, {}, a leading dash and non-ASCII letters, in folders named
# so too; a folder named like an input, a file that is not one.
names=(
    "plain" "a b" " lead and trail " "it's" 'say "hi"' '$HOME and $(echo x)' "star*"
    "semi;colon&amp|pipe" 'back\slash' $'tab\there' $'new\nline' "{}" "brace {.} {/}"
    "-dash" "café ünïcödé" "日本語" "~tilde" '`tick` #hash %20'
    "dir with space/inner" $'odd\ndir $x;y/it'"'"'s *' "backup.dt/inside" "deep/er/est/a b"
)

# make_tree DIR [COPIES]: the inputs in DIR (random bytes after an ordinary
# header, of different lengths), and again in the folders "copy 2" ... "copy
# COPIES" when given; the folder backup.dt and the file notes.txt.
make_tree() {
    local name i=0 copy folder
    for copy in $(seq 1 "${2:-1}"); do
        folder=$1
        [ "$copy" -eq 1 ] || folder="$1/copy $copy"
        for name in "${names[@]}"; do
            mkdir -p "$folder/$(dirname -- "$name")"
            { bytes "$H"; head -c $((i * 997 % 6000)) /dev/urandom; } >"$folder/$name.dt"
            i=$((i + 1))
        done
    done
    mkdir -p "$1/backup.dt"
    echo "not a token stream" >"$1/notes.txt"
}

# convert_here DIR: converts every input in DIR with dt3conv on this machine,
# one run each: what every recipe must write.
convert_here() {
    local input
    while IFS= read -r -d '' input; do
        (cd "$1" && "${run[@]}" "${input%.dt}") || fail "the local conversion of $(printf %q "$input") failed"
    done < <(cd "$1" && find . -type f -name '*.dt' -print0)
}

# compare_tree DIR REFERENCE: DIR holds what REFERENCE holds, byte for byte,
# but for outputs that are missing, listed in missing, and outputs that still
# hold what $work/old.dt3 holds, listed in old. Fails the case for any other
# difference.
compare_tree() {
    local dir=$1 reference=$2 name
    missing=()
    old=()
    while IFS= read -r -d '' name; do
        if [ -d "$reference/$name" ]; then
            [ -d "$dir/$name" ] || fail "$(printf %q "$name") is no longer a folder"
        elif [[ $name == *.dt3 ]] && [ ! -e "$dir/$name" ]; then
            missing+=("$name")
        elif [[ $name == *.dt3 ]] && cmp -s "$work/old.dt3" "$dir/$name"; then
            old+=("$name")
        elif ! cmp -s "$reference/$name" "$dir/$name"; then
            fail "$(printf %q "$name") differs from what dt3conv here writes"
        fi
    done < <(cd "$reference" && find . -mindepth 1 -print0)
    while IFS= read -r -d '' name; do
        [ -e "$reference/$name" ] || fail "$(printf %q "$name") was made"
    done < <(cd "$dir" && find . -mindepth 1 -print0)
}

