#!/usr/bin/env bash
# End-to-end cases of file names: every name a user may give or a folder may
# hold (spaces, quotes, a leading dash, Cyrillic, CJK, an emoji, combining
# marks and, where the system takes them, a line break, bytes that are no
# text and a surrogate of UTF-16 alone) converts through dt3conv and
# dt3conv-batch with names, with -0 from a file, -r, -o DIR, -u and --check,
# as does a path of 300 characters; messages name each file as it was given,
# as UTF-8 off a terminal and as its characters on one. Each case runs in a
# fresh folder.
#
# usage: file_names.sh DT3CONV-BATCH [RUNNER...]
#
# dt3conv is taken from beside DT3CONV-BATCH. RUNNER runs both: for a Windows
# build Wine (cmake/wine-run.sh), which also runs the tests' own tool there,
# named by DT3CONV_WINDOWS_TOOL (tests/harness/windows_tool.cpp).
set -u
. "$(dirname "$0")/../harness/lib.sh"
start_end_to_end file_names "$0" "$@"
use_reference

# The names, each a base name. On Windows no name holds a line break, a
# double quote or bytes that are no text; a surrogate alone is a Windows name
# that Wine cannot keep, since the names of its file system are UTF-8: it goes
# through the programs' command line and standard input instead. On POSIX
# its WTF-8 bytes are one more name that is no UTF-8.
names=("with space" "-leading dash" "quote's" "данные" "数据" "emoji 😀" $'e\xcc\x81 combining')
if [ "$windows" -eq 0 ]; then
    names+=($'new\nline' 'double"quote' $'\xff\xfenot utf-8' $'lone \xed\xa0\x80 surrogate')
fi
# Those a message shows as they are: without a control character, which it
# quotes (batch.sh shows how).
shown_names=()
for name in "${names[@]}"; do
    [[ $name == *[[:cntrl:]]* ]] || shown_names+=("$name")
done

# launch_command COMMAND... -- ARGS...: launch, with COMMAND in the place of
# the program under test.
launch_command() {
    local saved=("${run[@]}") command=()
    while [ "$1" != -- ]; do
        command+=("$1")
        shift
    done
    shift
    run=("${command[@]}")
    launch -- "$@"
    run=("${saved[@]}")
}

# dt3conv_run ARGS...: runs dt3conv with ARGS (as launch).
dt3conv_run() { launch_command "${reference_run[@]}" -- "$@"; }

if new_case "dt3conv: each name converts, and a missing one is named as given"; then
    for name in "${names[@]}"; do
        head -c 3000 /dev/urandom >"$name.dt"
        dt3conv_run "$name"
        expect_success
        expect_same_as_reference "$name"
    done
    for name in "${shown_names[@]}"; do
        dt3conv_run "$name" missing
        expect_failure "dt3conv: $name missing.dt: No such file or directory" "a missing $name.dt"
    done
fi

if new_case "dt3conv-batch: each name given, read by -0 from a file, and on Windows in CR LF lines and by a pattern"; then
    arguments=()
    for name in "${names[@]}"; do
        head -c 3000 /dev/urandom >"$name.dt"
        arguments+=("$name.dt")
    done
    convert -j 4 -- "${arguments[@]}"
    expect_success
    expect_same_as_reference "${names[@]}"
    rm -f ./*.dt3
    printf '%s\0' "${arguments[@]}" >"$work/names"
    launch bash -c '"$@" <"$0"' "$work/names" -- -0 -j 4
    expect_success
    expect_same_as_reference "${names[@]}"
    if [ "$windows" -eq 1 ]; then
        # Lines of text as Windows ends them, CR LF.
        rm -f ./*.dt3
        printf '%s\r\n' "${arguments[@]}" >"$work/names"
        launch bash -c '"$@" <"$0"' "$work/names" -- -j 4
        expect_success
        expect_same_as_reference "${names[@]}"
        # The C runtime expands the pattern, which the shell passes on as it
        # is, into the whole names (after "--", since one starts with "-").
        rm -f ./*.dt3
        convert -j 4 -- '*.dt'
        expect_success
        expect_same_as_reference "${names[@]}"
    fi
fi

# Off a terminal the messages are the names' own bytes, UTF-8 on Windows
# too, and the list of names not converted gives them back as they were.
if new_case "messages name each file as given, and --failed-names lists it as given"; then
    arguments=()
    lines=()
    for name in "${shown_names[@]}"; do
        arguments+=("$name missing.dt")
        lines+=("dt3conv-batch: $name missing.dt: No such file or directory")
    done
    convert -j 4 --failed-names="$work/failed" -- "${arguments[@]}"
    expect_lines "${lines[@]}"
    [ "$(tr '\0' '\n' <"$work/failed" | sort)" = "$(printf '%s\n' "${arguments[@]}" | sort)" ] ||
        fail "--failed-names: $(od -c "$work/failed")"
fi

# The wide command line, which a Windows program starting another gives
# whole (the tool does), and names read from standard input carry a
# surrogate alone into the program and back out, as its three WTF-8 bytes.
if new_case "Windows: a surrogate alone named as given (WTF-8), from the command line and by -0; bytes of no name"; then
    if [ "$windows" -eq 0 ]; then
        skip "only a Windows name holds a surrogate alone; on POSIX its bytes are a name of the rows above"
    elif use_tool; then
        name=$'lone \xed\xa0\x80 surrogate'
        for program in dt3conv dt3conv-batch; do
            rm -f "$work/failed"
            case $program in
            dt3conv) arguments=('lone \uD800 surrogate') wanted="dt3conv: $name.dt" ;;
            *) arguments=(--failed-names="$work/failed" 'lone \uD800 surrogate.dt') wanted="dt3conv-batch: $name.dt" ;;
            esac
            launch_command "${tool[@]}" run "$work/bin/$program.exe" -- "${arguments[@]}"
            [ "$status" -eq 1 ] && [ "$err" = "$wanted: No such file or directory" ] ||
                fail "$program: $(outcome | od -c | head -5)"
        done
        printf '%s\0' "$name.dt" >"$work/names"
        cmp -s "$work/failed" "$work/names" || fail "--failed-names: $(od -c "$work/failed")"
        launch bash -c '"$@" <"$0"' "$work/names" -- -0 --failed-names="$work/failed"
        expect_lines "dt3conv-batch: $name.dt: No such file or directory"
        cmp -s "$work/failed" "$work/names" || fail "-0, --failed-names: $(od -c "$work/failed")"
        # Bytes that are no WTF-8 spell no Windows name: one line naming them
        # as given, with the C runtime's words for it.
        printf 'bad \xff.dt\0' >"$work/names"
        launch bash -c '"$@" <"$0"' "$work/names" -- -0
        [ "$status" -eq 1 ] && [[ $err == "dt3conv-batch: bad "$'\xff'".dt: "* ]] && [ "$(wc -l <<<"$err")" -eq 1 ] ||
            fail "a name that is no UTF-8: $(outcome)"
    fi
fi

if new_case "messages on a terminal (a console) show each name as given"; then
    if needs_terminal; then
        for name in "${shown_names[@]}"; do
            if [ "$windows" -eq 1 ] && [[ $name == emoji* ]]; then
                skip "Wine's console shows a character beyond U+FFFF as two U+FFFD: the emoji row left out"
                continue
            fi
            on_terminal "${run[@]}" -- "$name missing.dt"
            screen=$(terminal_lines)
            grep -qxF -- "dt3conv-batch: $name missing.dt: No such file or directory" <<<"$screen" ||
                fail "$name: the terminal showed: $screen"
        done
    fi
fi

if new_case "-r, -o DIR, -u and --check over a tree of the names"; then
    converted=()
    for name in "${names[@]}"; do
        mkdir -p "tree/$name"
        head -c 2000 /dev/urandom >"tree/$name.dt"
        head -c 2000 /dev/urandom >"tree/$name/$name.dt"
        converted+=("tree/$name" "tree/$name/$name")
    done
    convert -j 4 -r tree
    expect_success
    expect_same_as_reference "${converted[@]}"
    convert -j 4 -o out -r tree
    expect_success
    for base in "${converted[@]}"; do
        cmp -s -- "$base.dt3" "out/$base.dt3" || fail "out/$base.dt3 is not the conversion of $base.dt"
    done
    convert -u -v -r tree
    [ "$(summary_counts)" = "0 ${#converted[@]} 0" ] || fail "-u, all up to date: $(outcome)"
    for name in "${names[@]}"; do
        touch -d 2000-01-01 "tree/$name.dt3"
    done
    convert -u -v -r tree
    [ "$(summary_counts)" = "${#names[@]} ${#names[@]} 0" ] || fail "-u, one output of each name old: $(outcome)"
    expect_same_as_reference "${converted[@]}"
    convert --check -r tree
    expect_success
    convert --check -o out -r tree
    expect_success
    lines=()
    for name in "${shown_names[@]}"; do
        size=$(wc -c <"out/tree/$name/$name.dt3")
        printf X >>"out/tree/$name/$name.dt3"
        lines+=("dt3conv-batch: out/tree/$name/$name.dt3: Differs from the conversion at byte offset $size")
    done
    convert --check -o out -r tree
    expect_lines "${lines[@]}"
fi

# Windows limits a path to 260 characters unless it is given in the system's
# own form, which the programs give every path in. (Wine holds no path to
# that limit: there the case shows only that the form is read right.)
if new_case "a path of 300 characters: given whole, and inside a tree with -r, -o DIR, -u and --check"; then
    folder=tree
    for part in 1 2 3 4 5; do
        folder+=/$(printf "%050d" "$part")
    done
    path=$folder/$(printf 'f%.0s' $(seq $((300 - ${#folder} - 4)))).dt
    [ "${#path}" -eq 300 ] || fail "the path has ${#path} characters"
    mkdir -p "$folder"
    head -c 2000 /dev/urandom >"$path"
    dt3conv_run "${path%.dt}"
    expect_success
    expect_same_as_reference "${path%.dt}"
    rm "${path}3"
    convert "$path"
    expect_success
    expect_same_as_reference "${path%.dt}"
    rm "${path}3"
    convert -r tree
    expect_success
    expect_same_as_reference "${path%.dt}"
    convert -o out -r tree
    expect_success
    cmp -s "${path}3" "out/${path}3" || fail "out/${path}3 is not the conversion"
    convert -u -v -r tree
    [ "$(summary_counts)" = "0 1 0" ] || fail "-u: $(outcome)"
    convert --check -o out -r tree
    expect_success
fi

summary
