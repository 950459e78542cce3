# The C++ sources in the layout .clang-format gives: with -DFIX=ON rewrites them
# (make format); otherwise fails naming each one that is not (style.clang_format).
#   cmake -DROOT=checkout [-DFIX=ON] -P format.cmake
# tools/check/ is not yet held to it: it is being reworked, and is formatted once that lands.
execute_process(COMMAND git ls-files --cached --others --exclude-standard -- "*.cpp" "*.h" "*.c"
                WORKING_DIRECTORY "${ROOT}" OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE
                COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" files "${files}")
list(FILTER files EXCLUDE REGEX "^tools/check/")
if(FIX)
  execute_process(COMMAND clang-format -i ${files} WORKING_DIRECTORY "${ROOT}" COMMAND_ERROR_IS_FATAL ANY)
  return()
endif()
set(unformatted)
foreach(file IN LISTS files)
  execute_process(COMMAND clang-format --dry-run --Werror "${file}" WORKING_DIRECTORY "${ROOT}"
                  RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
  if(differs)
    list(APPEND unformatted "${file}")
  endif()
endforeach()
if(unformatted)
  list(JOIN unformatted ", " unformatted)
  message(FATAL_ERROR "Not in the layout .clang-format gives: ${unformatted}. Run make format.")
endif()
