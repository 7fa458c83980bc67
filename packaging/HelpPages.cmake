# Makes a program's manual page and its bash, zsh and fish completions from what the
# built program itself says with --help, so that neither can drift from it.
#   cmake -DPROGRAM=path -DNAME=name -DVERSION=version -DSUMMARY=text -DOUT=dir [-DVERBS=ON] [-DHELP2MAN=path]
#         [-DSEE_ALSO=names] -P HelpPages.cmake
# With VERBS, the indented "name  Description" lines of the help that are verbs (the
# program answers `NAME VERB --help`) are completed and documented one by one.
cmake_minimum_required(VERSION 3.25)

# The programs run offscreen, away from the user's own files, and a sanitizer build's
# leak report at exit is no concern of a help text.
set(scratch "${OUT}/help-run/${NAME}")
file(MAKE_DIRECTORY "${scratch}")
set(ENV{QT_QPA_PLATFORM} offscreen)
set(ENV{NIMBO_CONFIG_DIR} "${scratch}/config")
set(ENV{NIMBO_DATA_DIR} "${scratch}/data")
if("$ENV{ASAN_OPTIONS}" STREQUAL "")
  set(ENV{ASAN_OPTIONS} detect_leaks=0)
else()
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:detect_leaks=0")
endif()

function(help_of out_var)
  execute_process(COMMAND "${PROGRAM}" ${ARGN} --help
    OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE status TIMEOUT 120)
  set(${out_var} "${text}" PARENT_SCOPE)
  set(${out_var}_status "${status}" PARENT_SCOPE)
  set(${out_var}_err "${err}" PARENT_SCOPE)
endfunction()

# The long options a help text offers: those on its usage lines and its option lines.
function(options_of text out_var)
  string(REPLACE ";" "," text "${text}")
  string(REGEX MATCHALL "(^|\n)(Usage:|[ \t]+[-\\[])[^\n]*" lines "${text}")
  set(options "")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "--[a-z][a-z0-9-]*" found "${line}")
    list(APPEND options ${found})
  endforeach()
  list(REMOVE_DUPLICATES options)
  set(${out_var} "${options}" PARENT_SCOPE)
endfunction()

help_of(top_help)
if(NOT top_help_status EQUAL 0 OR top_help STREQUAL "")
  message(FATAL_ERROR "${NAME} --help failed (${top_help_status}): ${top_help_err}")
endif()
# The page carries the project's version; a program that does not tell it yet still gets
# its page (the install test holds every program to --version).
execute_process(COMMAND "${PROGRAM}" --version OUTPUT_VARIABLE version RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0 OR NOT version STREQUAL "${NAME} ${VERSION}\n")
  message(WARNING "${NAME} --version should print \"${NAME} ${VERSION}\", not \"${version}\" (${status})")
endif()
options_of("${top_help}" top_options)
# Every program takes these two, whether or not its help lists them.
list(PREPEND top_options --help --version)
list(REMOVE_DUPLICATES top_options)

set(verbs "")
if(VERBS)
  # A semicolon would split CMake's lists; it is put back as the files are written.
  string(REPLACE ";" "<semicolon>" text "${top_help}")
  string(REGEX MATCHALL "\n  [a-z][a-z0-9-]*  +[^\n]+" lines "${text}")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n  ([a-z][a-z0-9-]*)  +(.*)$" "\\1" verb "${line}")
    string(REGEX REPLACE "^\n  ([a-z][a-z0-9-]*)  +(.*)$" "\\2" summary "${line}")
    help_of(verb_help ${verb})
    if(NOT verb_help_status EQUAL 0)
      continue()
    endif()
    string(STRIP "${summary}" summary)
    list(APPEND verbs ${verb})
    set(summary_${verb} "${summary}")
    string(REGEX REPLACE "[ \t\n]+$" "" help_${verb} "${verb_help}")
    options_of("${verb_help}" options_${verb})
  endforeach()
  if(verbs STREQUAL "")
    message(FATAL_ERROR "found no verb in `${NAME} --help`")
  endif()
endif()

string(MAKE_C_IDENTIFIER "_${NAME}" function)
list(JOIN top_options " " top_words)
list(JOIN verbs " " verb_words)

# bash: verbs first, then each verb's options; anything else completes file names.
set(bash "# bash completion for ${NAME}, made from `${NAME} --help`.\n${function}()\n{\n")
string(APPEND bash [=[    local cur=${COMP_WORDS[COMP_CWORD]} words=
]=])
if(verbs)
  string(APPEND bash "    if ((COMP_CWORD == 1)); then\n        words=\"${verb_words} ${top_words}\"\n")
  string(APPEND bash "    elif [[ \$cur == -* ]]; then\n        case \${COMP_WORDS[1]} in\n")
  foreach(verb IN LISTS verbs)
    list(JOIN options_${verb} " " words)
    string(APPEND bash "        ${verb}) words=\"${words}\" ;;\n")
  endforeach()
  string(APPEND bash "        esac\n    fi\n")
else()
  string(APPEND bash "    if [[ \$cur == -* ]]; then\n        words=\"${top_words}\"\n    fi\n")
endif()
string(APPEND bash [=[    COMPREPLY=($(compgen -W "$words" -- "$cur"))
}
]=])
string(APPEND bash "complete -o default -F ${function} ${NAME}\n")

# zsh
set(zsh "#compdef ${NAME}\n# zsh completion for ${NAME}, made from `${NAME} --help`.\nlocal -a opts\n")
if(verbs)
  string(APPEND zsh "local -a verbs\nverbs=(\n")
  foreach(verb IN LISTS verbs)
    string(REPLACE ":" "\\:" text "${summary_${verb}}")
    string(REPLACE "'" "'\\''" text "${text}")
    string(APPEND zsh "  '${verb}:${text}'\n")
  endforeach()
  string(APPEND zsh ")\nif ((CURRENT == 2)); then\n")
  string(APPEND zsh "  if [[ \$PREFIX == -* ]]; then\n    compadd -- ${top_words}\n")
  string(APPEND zsh "  else\n    _describe -t verbs '${NAME} verb' verbs\n  fi\n  return\nfi\ncase \$words[2] in\n")
  foreach(verb IN LISTS verbs)
    list(JOIN options_${verb} " " words)
    string(APPEND zsh "  (${verb}) opts=(${words}) ;;\n")
  endforeach()
  string(APPEND zsh "esac\n")
else()
  string(APPEND zsh "opts=(${top_words})\n")
endif()
string(APPEND zsh [=[if [[ $PREFIX == -* ]]; then
  compadd -a opts
else
  _files
fi
]=])

# fish
set(fish "# fish completion for ${NAME}, made from `${NAME} --help`.\n")
set(top_condition "")
if(verbs)
  set(top_condition " -n __fish_use_subcommand")
  foreach(verb IN LISTS verbs)
    string(REPLACE "\\" "\\\\" text "${summary_${verb}}")
    string(REPLACE "'" "\\'" text "${text}")
    string(APPEND fish "complete -c ${NAME} -n __fish_use_subcommand -f -a ${verb} -d '${text}'\n")
  endforeach()
endif()
foreach(option IN LISTS top_options)
  string(SUBSTRING "${option}" 2 -1 long)
  string(APPEND fish "complete -c ${NAME}${top_condition} -l ${long}\n")
endforeach()
foreach(verb IN LISTS verbs)
  foreach(option IN LISTS options_${verb})
    string(SUBSTRING "${option}" 2 -1 long)
    string(APPEND fish "complete -c ${NAME} -n '__fish_seen_subcommand_from ${verb}' -l ${long}\n")
  endforeach()
endforeach()

foreach(shell bash zsh fish)
  string(REPLACE "<semicolon>" ";" ${shell} "${${shell}}")
endforeach()
file(WRITE "${OUT}/completions/bash/${NAME}" "${bash}")
file(WRITE "${OUT}/completions/zsh/_${NAME}" "${zsh}")
file(WRITE "${OUT}/completions/fish/${NAME}.fish" "${fish}")

if(NOT HELP2MAN)
  return()
endif()

# Verbatim text for a manual page: roff's escape character and control lines defused.
function(roff_verbatim text out_var)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

set(include "")
if(verbs)
  string(APPEND include "[VERBS]\n")
  foreach(verb IN LISTS verbs)
    roff_verbatim("${help_${verb}}" text)
    string(APPEND include ".SS \"${NAME} ${verb}\"\n.nf\n${text}\n.fi\n")
  endforeach()
endif()
if(SEE_ALSO)
  set(refs "")
  foreach(other IN LISTS SEE_ALSO)
    if(NOT other STREQUAL NAME)
      string(REPLACE "-" "\\-" other "${other}")
      list(APPEND refs ".BR ${other} (1)")
    endif()
  endforeach()
  list(JOIN refs ",\n" refs)
  string(APPEND include "[SEE ALSO]\n${refs}\n")
endif()
file(WRITE "${scratch}/include.h2m" "${include}")

file(MAKE_DIRECTORY "${OUT}/man")
execute_process(COMMAND "${HELP2MAN}" --no-info --section=1 "--name=${SUMMARY}" "--version-string=${VERSION}"
    "--include=${scratch}/include.h2m" "--output=${scratch}/${NAME}.1" "${PROGRAM}"
  RESULT_VARIABLE status ERROR_VARIABLE err TIMEOUT 300)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed on ${NAME}: ${err}")
endif()
file(ARCHIVE_CREATE OUTPUT "${OUT}/man/${NAME}.1.gz" PATHS "${scratch}/${NAME}.1"
  FORMAT raw COMPRESSION GZip MTIME 0)
