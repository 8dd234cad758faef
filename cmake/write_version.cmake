# Writes OUTPUT, the header of CDRW_VERSION: VERSION, then the commit of the
# checkout at SOURCE_DIR ("-modified" when tracked files differ from it).
# Outside a checkout, or without git, VERSION alone.
set(text "${VERSION}")
find_program(GIT git)
if(GIT)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
                    OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE failed ERROR_QUIET)
    if(NOT failed AND commit)
        execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} status --porcelain --untracked-files=no
                        OUTPUT_VARIABLE changes RESULT_VARIABLE status_failed ERROR_QUIET)
        if(NOT status_failed AND changes)
            string(APPEND commit "-modified")
        endif()
        string(APPEND text " (commit ${commit})")
    endif()
endif()
# CDRW_VERSION_TAG_PREFIX opens the text every program carries in its file
# for cdrwfw info to find.
set(header "// Generated at build time by cmake/write_version.cmake.\n#pragma once\n#define CDRW_VERSION \"${text}\"\n#define CDRW_VERSION_TAG_PREFIX \"cdrwflash version \"\n")
if(EXISTS ${OUTPUT})
    file(READ ${OUTPUT} old)
endif()
if(NOT old STREQUAL header)
    file(WRITE ${OUTPUT} "${header}")
endif()
