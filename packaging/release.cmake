# The release (CDRW_RELEASE): the test release.dist runs tools/make-release.sh,
# which puts every program into dist/ with its checksums, and the tests after
# it check what a user takes from it: the files are what their names say,
# the install and the Debian package work.

if(NOT TARGET cdrwflash-sg-static)
    message(FATAL_ERROR "The release needs a static cdrwflash-sg, and this machine cannot link "
                        "one (Debian: libstdc++-12-dev libc6-dev; no CDRW_SANITIZE)")
endif()

# The package carries the pc build's kernel, which tools/make-release.sh
# builds before it makes the package: the release preset names the file.
if(NOT CDRW_KERNEL)
    message(FATAL_ERROR "The release needs CDRW_KERNEL, the pc build's cdrwflash.elf "
                        "(the release preset names build/pc/ports/pc/cdrwflash.elf)")
endif()

set(CDRW_DIST_DIR ${PROJECT_SOURCE_DIR}/dist CACHE PATH "The folder the release's files go to")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
# The other presets' builds take long: the release waits for them, however long.
set(dist_programs cdrwflash=$<TARGET_FILE:cdrwflash> cdrwflash-sg=$<TARGET_FILE:cdrwflash-sg-static>
                  cdrwfw=$<TARGET_FILE:cdrwfw>)
add_test(NAME release.dist
         COMMAND sh ${PROJECT_SOURCE_DIR}/tools/make-release.sh ${CMAKE_BINARY_DIR} ${CDRW_DIST_DIR}
                 ${dist_programs})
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

# The Windows program of the release and its zip, their manifest and version
# resource read back from the files a user downloads.
set(windows_build ${PROJECT_SOURCE_DIR}/build/windows)
# Stripped for dist/, the program's header carries the release's time.
add_test(NAME release.windows_resources
         COMMAND sh -c "exec \"$0\" \"$@\" --link-time \"\${SOURCE_DATE_EPOCH:-$(git -C \"${PROJECT_SOURCE_DIR}\" log -1 --format=%ct)}\""
                 ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/ports/windows/tests/resources_check.py
                 zip ${CDRW_DIST_DIR}/cdrwflash-win-${PROJECT_VERSION}.zip
                 --exe ${CDRW_DIST_DIR}/cdrwflash-win.exe
                 --version-header ${windows_build}/generated/cdrw_version.h
                 --project-version ${PROJECT_VERSION} --licence ${PROJECT_SOURCE_DIR}/LICENSE
                 --make-zip ${PROJECT_SOURCE_DIR}/ports/windows/make_zip.py
                 --readme ${PROJECT_SOURCE_DIR}/ports/windows/README.txt)
set_tests_properties(release.windows_resources PROPERTIES FIXTURES_REQUIRED release_dist)

# The same commit gives the same files: the host part of the release made
# again (later, into another folder) and the ISO made again must be dist's
# byte for byte, and no file may hold the tree's path, which a program
# compiled in another folder would show. Compiling everything twice in two
# clones is the manual check tools/check-reproducible.sh: past the test
# command's budget.
add_test(NAME release.reproducible
         COMMAND ${Python3_EXECUTABLE} ${release_test} reproducible ${CDRW_DIST_DIR}
                 ${CMAKE_BINARY_DIR}/dist-again ${PROJECT_SOURCE_DIR}/build/pc/ports/pc/iso
                 ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR} ${dist_programs})
set_tests_properties(release.reproducible PROPERTIES FIXTURES_REQUIRED release_dist)

set_tests_properties(release.dist_files release.install release.debian_package
                     release.reproducible release.windows_resources
                     PROPERTIES SKIP_RETURN_CODE 77 LABELS release)
# The install takes the kernel that release.dist builds.
set_tests_properties(release.dist_files release.install release.debian_package
                     PROPERTIES FIXTURES_REQUIRED release_dist)
