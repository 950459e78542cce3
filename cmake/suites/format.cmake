# The C++ sources in the layout .clang-format gives: with -DFIX=ON rewrites them
# (make format); otherwise fails naming each one that is not (style.clang_format).
#   cmake -DROOT=checkout [-DFIX=ON] -P format.cmake
# tools/check/.clang-format keeps each message of --check one literal.
find_program(clang_format clang-format)
if(NOT clang_format)
  message(FATAL_ERROR "clang-format is not installed: make test and make format install it.")
endif()
execute_process(COMMAND git ls-files --cached --others --exclude-standard -- "*.cpp" "*.h" "*.c"
                WORKING_DIRECTORY "${ROOT}" OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" files "${files}")
if(FIX)
  execute_process(COMMAND ${clang_format} -i ${files} WORKING_DIRECTORY "${ROOT}" COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()
# One run over them all; it names each place that differs as "file:line:column: error: ...".
execute_process(COMMAND ${clang_format} --dry-run --Werror ${files} WORKING_DIRECTORY "${ROOT}"
                RESULT_VARIABLE differs OUTPUT_QUIET ERROR_VARIABLE said)
if(differs)
  string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error" places "${said}")
  list(TRANSFORM places REPLACE ":[0-9]+:[0-9]+: error$" "")
  list(REMOVE_DUPLICATES places)
  list(JOIN places ", " places)
  message(FATAL_ERROR "Not in the layout .clang-format gives: ${places}. Run make format.")
endif()
