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
set(unformatted "")
foreach(file ${files})
    execute_process(COMMAND ${CLANG_FORMAT} --dry-run -Werror ${file}
                    WORKING_DIRECTORY ${SOURCE_DIR} RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
    if(NOT result EQUAL 0)
        list(APPEND unformatted ${file})
    endif()
endforeach()
if(unformatted)
    string(REPLACE ";" "\n  " unformatted "${unformatted}")
    message(FATAL_ERROR "not laid out as .clang-format says (run clang-format -i):\n  ${unformatted}")
endif()
