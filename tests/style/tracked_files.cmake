# tracked_files(OUT PATTERN...): the files git tracks in SOURCE_DIR that match
# the patterns (all with none), as the list OUT. Outside a git checkout OUT is
# the word UNLISTED and the caller has nothing to check, except under CI.
function(tracked_files out)
    execute_process(COMMAND git ls-files ${ARGN} WORKING_DIRECTORY ${SOURCE_DIR}
                    OUTPUT_VARIABLE files OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE listed)
    if(NOT listed EQUAL 0)
        if("$ENV{CI}" STREQUAL "true")
            message(FATAL_ERROR "git ls-files failed in ${SOURCE_DIR}: no file list to check")
        endif()
        message(STATUS "not a git checkout: nothing to check")
        set(${out} UNLISTED PARENT_SCOPE)
        return()
    endif()
    string(REPLACE "\n" ";" files "${files}")
    set(${out} ${files} PARENT_SCOPE)
endfunction()
