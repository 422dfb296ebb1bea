# Writes quarn(1) from the help texts of the built binary, so the manual says
# exactly what `quarn <command> --help` says.
#   cmake -DQUARN=<quarn binary> -DOUT=<quarn.1> -P manpage.cmake

if(NOT QUARN OR NOT OUT)
  message(FATAL_ERROR "usage: cmake -DQUARN=<binary> -DOUT=<file> -P manpage.cmake")
endif()

# The help of `quarn ARGS...` (written to standard error, after a
# "quarn <version>" header) or the standard output of a listing.
function(quarn_text out)
  execute_process(COMMAND "${QUARN}" ${ARGN}
    OUTPUT_VARIABLE stdout ERROR_VARIABLE stderr RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  set(text "${stdout}${stderr}")
  string(REGEX REPLACE "^quarn [^\n]*\n\n" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Help text as a no-fill block: backslashes and dashes escaped, and a line
# that begins with "." or "'" kept from being read as a request.
function(roff_block out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${out} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

execute_process(COMMAND "${QUARN}" --version OUTPUT_VARIABLE version OUTPUT_STRIP_TRAILING_WHITESPACE)
quarn_text(usage help)
if(usage STREQUAL "")
  message(FATAL_ERROR "${QUARN} help failed")
endif()

set(page ".\\\" -*- coding: UTF-8 -*-\n.TH QUARN 1 \"\" \"${version}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\nquarn \\- lint and visualise GitLab CI pipelines locally\n")
string(APPEND page ".SH SYNOPSIS\n.B quarn\n.I command\n.RI [ options ]\n.RI [ pipeline ]\n")
roff_block(block "${usage}")
string(APPEND page ".SH DESCRIPTION\n${block}")

# One section per command that has a help text, in the order of the usage.
string(REGEX MATCH "Commands:\n(  [^\n]+\n)+" commands "${usage}")
string(REGEX MATCHALL "\n  [a-z]+" names "${commands}")
foreach(name IN LISTS names)
  string(STRIP "${name}" name)
  quarn_text(help ${name} --help)
  if(help STREQUAL "")
    continue()
  endif()
  string(TOUPPER "${name}" upper)
  roff_block(block "${help}")
  string(APPEND page ".SH \"QUARN ${upper}\"\n${block}")
endforeach()

quarn_text(rules explain)
if(NOT rules STREQUAL "")
  string(REGEX REPLACE "^[^\n]*\n\n" "" rules "${rules}")
  roff_block(block "${rules}")
  string(APPEND page ".SH \"LINT RULES\"\n${block}")
endif()

string(APPEND page ".SH EXIT STATUS\n0: no error finding, help or version; 1: at least one error finding (check);\n2: a usage error or a fatal error.\n")
file(WRITE "${OUT}" "${page}")
