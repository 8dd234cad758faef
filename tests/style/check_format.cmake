# Lists every C++ file whose layout differs from what clang-format makes of
# it; with FIX=ON lays them all out instead.
include(${CMAKE_CURRENT_LIST_DIR}/tracked_files.cmake)
tracked_files(files "*.cpp" "*.h")
if(files STREQUAL "UNLISTED")
    return()
endif()
# The format target: lays every file out instead of listing them.
if(FIX)
    execute_process(COMMAND ${CLANG_FORMAT} -i ${files} WORKING_DIRECTORY ${SOURCE_DIR}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "clang-format -i failed")
    endif()
    return()
endif()
# One clang-format for every file: one process per file cost ten times as
# long. It names each file it would change in its errors.
execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${files} WORKING_DIRECTORY ${SOURCE_DIR}
                RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(result EQUAL 0)
    return()
endif()
string(REGEX MATCHALL "[^\n]+:[0-9]+:[0-9]+: error:" lines "${errors}")
set(unformatted "")
foreach(line ${lines})
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error:$" "" file "${line}")
    list(APPEND unformatted ${file})
endforeach()
list(REMOVE_DUPLICATES unformatted)
if(NOT unformatted)
    message(FATAL_ERROR "clang-format failed (${result}):\n${errors}")
endif()
string(REPLACE ";" "\n  " unformatted "${unformatted}")
message(FATAL_ERROR "not laid out as .clang-format says (run clang-format -i):\n  ${unformatted}")
