# cdrw_add_tier(PREFIX RUNNER WORK_DIR DIR TIMEOUT SECONDS [LABELS LABEL...]
#               [HAVE WORD...] ARGS ARG...)
#
# One test PREFIX.CASE per case the runner prints with --list (the cases are
# named in the runner alone), each run as
#     RUNNER --case CASE --work-dir DIR ARGS...
# A case printed with needs=WORD is added only where HAVE holds WORD; one
# with cost=SECONDS gets that COST. A missing emulator is exit status 77
# (skipped), which the runner turns into a failure under CI=true.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(cdrw_add_tier prefix runner)
    cmake_parse_arguments(PARSE_ARGV 2 tier "" "WORK_DIR;TIMEOUT" "LABELS;HAVE;ARGS")
    if(NOT tier_WORK_DIR OR NOT tier_TIMEOUT)
        message(FATAL_ERROR "cdrw_add_tier(${prefix}): WORK_DIR and TIMEOUT are required")
    endif()
    # -B: the source tree gets no __pycache__ from a configure.
    execute_process(COMMAND ${Python3_EXECUTABLE} -B ${runner} --list
                    RESULT_VARIABLE listed OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
    if(NOT listed EQUAL 0 OR listing STREQUAL "")
        message(FATAL_ERROR "${runner} --list gave no cases (status ${listed}):\n${errors}")
    endif()
    # A case added to the runner is a test at the next build.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${runner})
    string(STRIP "${listing}" listing)
    string(REPLACE "\n" ";" lines "${listing}")
    foreach(line ${lines})
        separate_arguments(fields UNIX_COMMAND "${line}")
        list(POP_FRONT fields case)
        set(cost "")
        set(need "")
        foreach(field ${fields})
            if(field MATCHES "^cost=([0-9]+)$")
                set(cost ${CMAKE_MATCH_1})
            elseif(field MATCHES "^needs=(.+)$")
                set(need ${CMAKE_MATCH_1})
            else()
                message(FATAL_ERROR "${runner} --list: '${field}' of case ${case} is no cost= or needs=")
            endif()
        endforeach()
        if(need AND NOT need IN_LIST tier_HAVE)
            continue()
        endif()
        add_test(NAME ${prefix}.${case}
                 COMMAND ${Python3_EXECUTABLE} ${runner} --case ${case} --work-dir ${tier_WORK_DIR}
                         ${tier_ARGS})
        set_tests_properties(${prefix}.${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT ${tier_TIMEOUT})
        if(tier_LABELS)
            set_tests_properties(${prefix}.${case} PROPERTIES LABELS "${tier_LABELS}")
        endif()
        if(cost)
            set_tests_properties(${prefix}.${case} PROPERTIES COST ${cost})
        endif()
    endforeach()
endfunction()
