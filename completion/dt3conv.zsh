#compdef dt3conv
# Zsh completion of dt3conv, installed as share/zsh/vendor-completions/_dt3conv.
#
# dt3conv joins all its arguments with single spaces into one base name, so
# the words before the one being completed are the start of that name:
# `dt3conv my f<TAB>` beside "my file.dt" completes the second word to
# "file". Offered are the base names of the *.dt files (without ".dt") and
# directories (with a "/", to go on into them, and no space after), matched
# against the words joined so far; zsh quotes them as the word is quoted.
# A base name whose part after the earlier words is empty is not offered.

local joined current name rest earlier
local -a names bases folders
# The words as the program will get them: quotes and backslashes removed.
current=${(Q)PREFIX}
joined=${(j: :)${(Q)words[2,CURRENT-1]}}
joined=${joined:+$joined }$current
earlier=$(( ${#joined} - ${#current} ))
# Every name that starts with the joined words, hidden ones only when asked
# for; glob characters in the words match only themselves.
names=( ${(b)joined}*(N) )
for name in $names; do
  rest=${name:$earlier}
  if [[ -d $name ]]; then
    folders+=( $rest/ )
  elif [[ $name == *.dt && -f $name ]]; then
    rest=${rest%.dt}
    [[ -n $rest ]] && bases+=( $rest )
  fi
done
# Each reply replaces the word typed (-U: the replies were matched here).
(( ${#bases} )) && compadd -U -- $bases
(( ${#folders} )) && compadd -U -S '' -- $folders
