# build.suites: what ctest in build/ needs that only make does, checked first.
# Every build folder configured with its suites (`make build`, which `make test`
# runs), and the bundle in dist/ made from build/win32 (`make`'s bundle step),
# since the i386 suites run the shipped DLL there.
set(missing)
foreach(build IN LISTS SUITES)
  set(cache "${BUILD}/${build}/CMakeCache.txt")
  set(with_suites)
  if(EXISTS "${cache}")
    file(STRINGS "${cache}" with_suites REGEX "^ZENTRIK_TESTS:BOOL=ON$")
  endif()
  if(NOT with_suites)
    list(APPEND missing "build/${build}")
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "The suites of ${missing} are not built (make alone builds only the product): run make test, "
                      "or make build and then ctest again.")
endif()
foreach(shipped dist/Zentrik.bundle/Contents/Windows/Zentrik.4DX dist/zentrik-host.exe)
  cmake_path(GET shipped FILENAME name)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${BUILD}/win32/${name}" "${ROOT}/${shipped}"
                  RESULT_VARIABLE differs)
  if(differs)
    message(FATAL_ERROR "${shipped} is not the one build/win32 holds: run make (its bundle step copies it), "
                        "then ctest again.")
  endif()
endforeach()
