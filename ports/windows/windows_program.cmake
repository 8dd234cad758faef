# cdrwflash-win.exe as a Windows program: its manifest (elevation asked for
# at the start, Windows 10 and 11, long paths, UTF-8), its version resource,
# the wide command line, and the zip a Windows user downloads. Everything
# comes from the project's one version and the LICENSE.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)

set(CDRW_WIN_FILE_VERSION
    ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
string(REPLACE "." "," CDRW_WIN_FILE_VERSION_COMMAS ${CDRW_WIN_FILE_VERSION})
set(CDRW_WIN_DESCRIPTION "Firmware upgrade for ATAPI CD-R/RW drives")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE CDRW_WIN_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
if(NOT CDRW_WIN_COPYRIGHT)
    message(FATAL_ERROR "cdrwflash-win: no Copyright line in ${PROJECT_SOURCE_DIR}/LICENSE")
endif()

set(CDRW_WIN_MANIFEST ${CMAKE_CURRENT_BINARY_DIR}/cdrwflash-win.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cdrwflash-win.manifest.in ${CDRW_WIN_MANIFEST} @ONLY)
set(CDRW_WIN_RC ${CMAKE_CURRENT_BINARY_DIR}/cdrwflash-win.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/cdrwflash-win.rc.in ${CDRW_WIN_RC} @ONLY)
# The commit comes from the version header, rewritten when it changes.
set_source_files_properties(${CDRW_WIN_RC} PROPERTIES
    OBJECT_DEPENDS "${CDRW_WIN_MANIFEST};${CMAKE_BINARY_DIR}/generated/cdrw_version.h")
target_sources(cdrwflash-win PRIVATE ${CDRW_WIN_RC})
target_link_libraries(cdrwflash-win PRIVATE cdrw_version)
# wmain: the arguments as Windows has them, in UTF-16. No link time in the
# header: the same sources make the same .exe, and the same zip.
target_link_options(cdrwflash-win PRIVATE -municode -Wl,--no-insert-timestamp)

# cdrwflash-win-VERSION.zip beside the .exe: the program, README.txt, the
# licence; its member times from SOURCE_DATE_EPOCH.
set(CDRW_WIN_ZIP_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/make_zip.py)
set(CDRW_WIN_README ${CMAKE_CURRENT_LIST_DIR}/README.txt)
set(CDRW_WIN_ZIP ${PROJECT_BINARY_DIR}/cdrwflash-win-${PROJECT_VERSION}.zip)
add_custom_command(
    OUTPUT ${CDRW_WIN_ZIP}
    COMMAND ${Python3_EXECUTABLE} ${CDRW_WIN_ZIP_SCRIPT} --exe $<TARGET_FILE:cdrwflash-win>
            --readme ${CDRW_WIN_README} --licence ${PROJECT_SOURCE_DIR}/LICENSE
            --output ${CDRW_WIN_ZIP}
    DEPENDS cdrwflash-win ${CDRW_WIN_ZIP_SCRIPT} ${CDRW_WIN_README}
            ${PROJECT_SOURCE_DIR}/LICENSE
    COMMENT "cdrwflash-win-${PROJECT_VERSION}.zip"
    VERBATIM)
add_custom_target(cdrwflash-win-zip ALL DEPENDS ${CDRW_WIN_ZIP})
