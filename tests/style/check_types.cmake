# Runs mypy over the repository's Python: the tier library (tests/tiers)
# under --strict, every function typed; the runners and other scripts with
# the bodies of their untyped functions checked too. Fails with what mypy
# says.
#
# Inputs: TOOL, SOURCE_DIR, CACHE_DIR (mypy's cache, in the build tree); KIND is
# python.
include(${CMAKE_CURRENT_LIST_DIR}/tracked_files.cmake)
tracked_files(files "*.py")
if(files STREQUAL "UNLISTED")
    return()
endif()
set(library "")
set(scripts "")
foreach(file ${files})
    if(file MATCHES "^tests/tiers/")
        list(APPEND library ${file})
    else()
        list(APPEND scripts ${file})
    endif()
endforeach()
if(NOT library OR NOT scripts)
    message(FATAL_ERROR "no tier library or no script found in ${SOURCE_DIR}")
endif()
# A runner finds the library (and the Wine runners their prefix module) on
# the path it puts in front itself; mypy is told where.
set(ENV{MYPYPATH} "${SOURCE_DIR}/tests:${SOURCE_DIR}/ports/windows/tests")
foreach(run "library|--strict" "scripts|--check-untyped-defs")
    string(REPLACE "|" ";" fields "${run}")
    list(GET fields 0 kind)
    list(GET fields 1 strictness)
    execute_process(COMMAND ${TOOL} ${strictness} --cache-dir ${CACHE_DIR} ${${kind}}
                    WORKING_DIRECTORY ${SOURCE_DIR}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${TOOL} ${strictness} finds faults in the ${kind}:\n${output}")
    endif()
    list(LENGTH ${kind} count)
    message(STATUS "${count} Python files of the ${kind} typed (${strictness})")
endforeach()
