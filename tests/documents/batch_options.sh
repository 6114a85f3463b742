#!/usr/bin/env bash
# dt3conv-batch's options, as its help gives them from the one table the
# parser reads, are the options of its manual page, of README's table and of
# its three completions: the same short and long names, and the same ones
# taking a value. Each list is read as each file writes its options, one
# line "SHORT LONG VALUE" an option ("-" for no short name, "value" or "-").
#
# usage: batch_options.sh SOURCE_DIR PROGRAM
set -u
. "$(dirname "$0")/../harness/lib.sh"
source_dir=$(realpath "$1")
program=$(realpath "$2")
start_work batch-options

# pair_forms: reads forms of options, one a line ("-j", "--jobs=", "--sync"),
# a short form before the long one of the same option, and prints the
# options, sorted. An option whose forms hold "=", "+" or " VALUE", or
# whose long form follows a line "value", takes a value.
pair_forms() {
    awk '
        function emit(long) {
            print (short == "" ? "-" : short), long, (value ? "value" : "-")
            short = ""; value = 0
        }
        /^value$/ { value = 1; next }
        /^--[a-z]/ {
            long = $0
            if (long ~ /[=+]/) value = 1
            sub(/[=+].*/, "", long)
            emit(long)
            next
        }
        /^-[^-]/ {
            short = substr($0, 1, 2)
            if ($0 ~ /^-.[=+ ]/) value = 1
        }
    ' | sort
}

# The options section of the help: "  -j, --jobs=N  ..." and "      --sync ...",
# and forms alone on their line, their help on the next.
help_options() {
    sed -nE 's/^  (-(.), |    )--([a-z-]+)(=[A-Z]+)?( .*)?$/\2 \3 \4/p' |
        while read -r first second third; do
            if [ -z "$second" ] || [[ $first == [a-z]* && $second == =* ]]; then
                # No short name: "sync" or "sync =N" came first.
                printf -- '--%s%s\n' "$first" "$second"
            else
                printf -- '-%s\n--%s%s\n' "$first" "$second" "$third"
            fi
        done
}

# The tags of the manual page's OPTIONS section: ".BR \-j ", " \-\-jobs =\fIn\fP".
manual_options() {
    sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$source_dir/doc/dt3conv-batch.1" |
        sed -n '/^\.TP/{n;p}' | sed 's/\\-/-/g' |
        sed -E 's/^\.BR? //; s/ ", " /\n/; s/ =.*/=/'
}

# The first column of README's table of the batch options.
readme_options() {
    sed -n '/^| Option | Effect |/,/^[^|]/p' "$source_dir/README.md" | sed -n '3,$p' |
        grep '^|' | cut -d'|' -f2 | grep -o '`[^`]*`' | tr -d '`' |
        sed -E 's/^(-.) .*/\1+/'
}

# The words bash offers after a "-".
bash_options() {
    sed -n '/compgen -W "-/,/"/p' "$source_dir/completion/dt3conv-batch.bash" |
        tr -d '\\' | sed 's/.*compgen -W "//; s/".*//' | tr ' ' '\n' | grep -v '^--$' | grep .
}

# zsh's specs: '(...)'{-j+,--jobs=}'[...]' and '--sync[...]'.
zsh_options() {
    grep -oE "\{-[^}]*\}|'--[a-z-]+[=+]?\[" "$source_dir/completion/dt3conv-batch.zsh" |
        tr -d "{}'[" | tr ',' '\n'
}

# fish's lines "-s j -l jobs -x".
fish_options() {
    grep -E '^complete -c dt3conv-batch .*-l ' "$source_dir/completion/dt3conv-batch.fish" |
        while read -r line; do
            short=$(sed -nE 's/.* -s (.) .*/\1/p' <<<"$line")
            long=$(sed -nE 's/.* -l ([a-z-]+).*/\1/p' <<<"$line")
            [ -z "$short" ] || echo "-$short"
            if grep -qE ' -(x|r)( |$)' <<<"$line"; then echo value; fi
            echo "--$long"
        done
}

new_case "the help lists the options"
help=$("$program" --help)
expected=$(help_options <<<"$help" | pair_forms)
[ "$(wc -l <<<"$expected")" -ge 5 ] || fail "too few options read from the help: $expected"
grep -qx -- '-j --jobs value' <<<"$expected" || fail "no -j, --jobs=N in the help: $expected"
end_case

for place in manual readme bash zsh fish; do
    new_case "the $place options are the help's"
    found=$("${place}_options" | pair_forms)
    [ "$found" = "$expected" ] ||
        fail "$(diff <(echo "$expected") <(echo "$found") | sed -n 's/^[<>]/&/p' | tr '\n' ';')" \
            "(< only in the help, > only in the $place)"
    end_case
done

summary
