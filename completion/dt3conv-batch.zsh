#compdef dt3conv-batch
# Zsh completion of dt3conv-batch, installed as
# share/zsh/vendor-completions/_dt3conv-batch.
#
# Offered are its options, job counts after -j or --jobs, folders after -o
# or --output-dir, any file after --failed-names, and otherwise the *.dt
# files and the folders; after "--" only those. A name that begins with "-"
# is offered as "./-name", which no option scan takes for an option.

# The *.dt files and folders, those whose names begin with "-" behind "./".
_dt3conv_batch_inputs() {
  local ret=1
  _files -g '*.dt(-.)' -F '(-*)' && ret=0
  if [[ $PREFIX != */* ]]; then
    _path_files -P ./ -g '-*.dt(-.)' && ret=0
    _path_files -P ./ -g '-*(-/)' && ret=0
  fi
  return ret
}

_arguments -s -S \
  '(-0 --null)'{-0,--null}'[names on standard input end with a NUL byte]' \
  '(-r --recursive)'{-r,--recursive}'[a folder stands for the *.dt files below it]' \
  '(-j --jobs)'{-j+,--jobs=}'[files converted at once]:jobs:({1..$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)})' \
  '(-o --output-dir)'{-o+,--output-dir=}'[write the outputs under this folder]:output folder:_files -/' \
  '(-u --update --check)'{-u,--update}'[skip files whose output is up to date]' \
  '(-u --update)''--check[compare each output with the conversion, write nothing]' \
  '--sync[put each output and its folder on stable storage before counting it converted]' \
  '--failed-names=[write the names not converted here, NUL-ended]:list file:_files' \
  '(-q --quiet)'{-q,--quiet}'[no progress line]' \
  '(-v --verbose)'{-v,--verbose}'[a summary line at the end]' \
  '(-c --stdout)'{-c,--stdout}'[convert one file or standard input to standard output]' \
  '(- *)'{-h,--help}'[print the help and exit]' \
  '(- *)'{-V,--version}'[print the version and exit]' \
  '*:input file:_dt3conv_batch_inputs'
