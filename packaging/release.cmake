# The release (CDRW_RELEASE): the test release.dist runs tools/make-release.sh,
# which puts every program into dist/ with its checksums, and the tests after
# it check what a user takes from it: the files are what their names say,
# the install and the Debian package work.

if(NOT TARGET cdrwflash-sg-static)
    message(FATAL_ERROR "The release needs a static cdrwflash-sg, and this machine cannot link "
                        "one (Debian: libstdc++-12-dev libc6-dev; no CDRW_SANITIZE)")
endif()

set(CDRW_DIST_DIR ${PROJECT_SOURCE_DIR}/dist CACHE PATH "The folder the release's files go to")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The other presets' builds take long: the release waits for them, however long.
add_test(NAME release.dist
         COMMAND sh ${PROJECT_SOURCE_DIR}/tools/make-release.sh ${CMAKE_BINARY_DIR} ${CDRW_DIST_DIR}
                 cdrwflash=$<TARGET_FILE:cdrwflash> cdrwflash-sg=$<TARGET_FILE:cdrwflash-sg-static>
                 cdrwfw=$<TARGET_FILE:cdrwfw>)
set_tests_properties(release.dist PROPERTIES FIXTURES_SETUP release_dist TIMEOUT 3600 LABELS release)

set(release_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/release_test.py)
add_test(NAME release.dist_files
         COMMAND ${Python3_EXECUTABLE} ${release_test} dist ${CDRW_DIST_DIR} ${PROJECT_VERSION})
add_test(NAME release.install
         COMMAND ${Python3_EXECUTABLE} ${release_test} install ${CMAKE_BINARY_DIR} ${PROJECT_VERSION})
add_test(NAME release.debian_package
         COMMAND ${Python3_EXECUTABLE} ${release_test} deb
                 ${CDRW_DIST_DIR}/cdrwflash_${PROJECT_VERSION}_amd64.deb ${PROJECT_VERSION}
                 ${CMAKE_CURRENT_SOURCE_DIR}/lintian-accepted.txt ${CMAKE_BINARY_DIR})

# The same commit gives the same files: the host part of the release made
# again in another folder (beside dist/, on the other cores), and the ISO
# made again, must be dist's byte for byte. The cross presets' programs
# built in other folders are the manual check tools/check-reproducible.sh.
set(twin ${CMAKE_BINARY_DIR}/reproducible-twin)
set(twin_programs)
foreach(program cdrwflash cdrwflash-sg=cdrwflash-sg-static cdrwfw)
    string(REGEX REPLACE "=.*" "" name ${program})
    string(REGEX REPLACE ".*=" "" target ${program})
    list(APPEND twin_programs
         "${name}=$<PATH:RELATIVE_PATH,$<TARGET_FILE:${target}>,${CMAKE_BINARY_DIR}>")
endforeach()
add_test(NAME release.twin_build
         COMMAND ${Python3_EXECUTABLE} ${release_test} twin ${PROJECT_SOURCE_DIR} ${twin}
                 ${twin_programs})
set_tests_properties(release.twin_build PROPERTIES FIXTURES_SETUP release_twin TIMEOUT 1200)
add_test(NAME release.reproducible
         COMMAND ${Python3_EXECUTABLE} ${release_test} reproducible ${CDRW_DIST_DIR} ${twin}/dist
                 ${PROJECT_SOURCE_DIR}/build/pc/ports/pc/iso ${PROJECT_SOURCE_DIR})
set_tests_properties(release.reproducible PROPERTIES FIXTURES_REQUIRED "release_dist;release_twin")

set_tests_properties(release.dist_files release.install release.debian_package
                     release.twin_build release.reproducible
                     PROPERTIES SKIP_RETURN_CODE 77 LABELS release)
set_tests_properties(release.dist_files release.debian_package
                     PROPERTIES FIXTURES_REQUIRED release_dist)
