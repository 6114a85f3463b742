# Fish completion of dt3conv-batch, installed as
# share/fish/vendor_completions.d/dt3conv-batch.fish.
#
# Offered are its options, job counts after -j or --jobs, folders after -o
# or --output-dir, any file after --failed-names, and otherwise the *.dt
# files and the folders; a name that begins with "-" as "./-name", which no
# option scan takes for an option.

complete -c dt3conv-batch -s 0 -l null -d 'Names on standard input end with a NUL byte'
complete -c dt3conv-batch -s r -l recursive -d 'A folder stands for the *.dt files below it'
complete -c dt3conv-batch -s j -l jobs -x -a '(seq 1 (getconf _NPROCESSORS_ONLN))' -d 'Files converted at once'
complete -c dt3conv-batch -s o -l output-dir -x -a '(__fish_complete_directories)' -d 'Write the outputs under this folder'
complete -c dt3conv-batch -s u -l update -d 'Skip files whose output is up to date'
complete -c dt3conv-batch -l check -d 'Compare each output with the conversion, write nothing'
complete -c dt3conv-batch -l sync -d 'Put each output and its folder on stable storage first'
complete -c dt3conv-batch -l failed-names -r -F -d 'Write the names not converted here, NUL-ended'
complete -c dt3conv-batch -s q -l quiet -d 'No progress line'
complete -c dt3conv-batch -s v -l verbose -d 'A summary line at the end'
complete -c dt3conv-batch -s c -l stdout -d 'Convert one file or standard input to standard output'
complete -c dt3conv-batch -s h -l help -d 'Print the help and exit'
complete -c dt3conv-batch -s V -l version -d 'Print the version and exit'

# __dt3conv_batch_files: prints the folders (with a "/") and the *.dt files
# that start with the token being completed, one a line.
function __dt3conv_batch_files
    set -l current (commandline -ct | string unescape)
    for name in "$current"*
        set -l shown $name
        if string match -q -- '-*' $name
            set shown ./$name
        end
        if test -d $name
            echo $shown/
        else if string match -q -- '*.dt' $name; and test -f $name
            echo $shown
        end
    end
end
complete -c dt3conv-batch -k -x -a '(__dt3conv_batch_files)'
