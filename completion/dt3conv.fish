# Fish completion of dt3conv, installed as
# share/fish/vendor_completions.d/dt3conv.fish.
#
# dt3conv joins all its arguments with single spaces into one base name, so
# the tokens before the one being completed are the start of that name:
# `dt3conv my f<TAB>` beside "my file.dt" completes the second token to
# "file". Offered are the base names of the *.dt files (without ".dt") and
# directories (with a "/", to go on into them), matched against the tokens
# joined so far; fish quotes them as it inserts them. A base name whose part
# after the earlier tokens is empty is not offered.

# __dt3conv_candidates: prints the replies for the token being completed, one
# a line.
function __dt3conv_candidates
    set -l earlier (commandline -opc)[2..]
    set -l current (commandline -ct | string unescape)
    set -l joined (string join ' ' -- $earlier $current)
    set -l skip (math (string length -- "$joined") - (string length -- "$current") + 1)
    # Every name in the folder typed that starts with the joined tokens;
    # hidden ones only when the name typed starts with a dot.
    set -l folder (string match -r -- '^.*/' $joined)
    set -l names "$folder"*
    if string match -q -- '.*' (string replace -r -- '^.*/' '' $joined)
        set names $names "$folder".*
    end
    for name in $names
        string match -q -- "$joined*" $name; or continue
        set -l rest (string sub -s $skip -- $name)
        if test -d $name
            echo $rest/
        else if string match -q -- '*.dt' $name; and test -f $name
            set rest (string replace -r -- '\.dt$' '' $rest)
            test -n "$rest"; and echo $rest
        end
    end
end

complete -c dt3conv -f -a '(__dt3conv_candidates)'
