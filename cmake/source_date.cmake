# cdrw_source_date(OUT SOURCE_DIR): the time every file of the release
# carries, in seconds since 1970: SOURCE_DATE_EPOCH when set (a Debian build
# sets it from debian/changelog), else the time of the checkout's commit,
# else empty (no git, no checkout).
include_guard(GLOBAL)

function(cdrw_source_date out source_dir)
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    if(epoch STREQUAL "")
        find_program(CDRW_GIT git)
        if(CDRW_GIT)
            execute_process(COMMAND ${CDRW_GIT} -C ${source_dir} log -1 --format=%ct
                            OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                            RESULT_VARIABLE failed ERROR_QUIET)
            if(failed)
                set(epoch "")
            endif()
        endif()
    endif()
    set(${out} "${epoch}" PARENT_SCOPE)
endfunction()
