# Makes the release folder DIST_DIR: the host programs of this build
# (CDRWFLASH, CDRWFLASH_SG the static one, CDRWFW), the programs of the cross presets, the
# Debian package and SHA256SUMS over all of them. The cross presets are built
# with their own presets, in their own build folders, as a user builds them.

# The policies of today: a recursive glob never follows a link out of the
# build folder (a Wine prefix's z: is a link to /).
cmake_minimum_required(VERSION 3.25)

# A tool the release needs, with the Debian package that brings it.
function(require program package)
    find_program(found_${program} ${program})
    if(NOT found_${program})
        message(FATAL_ERROR "dist: ${program} not found; the release needs it (Debian: ${package})")
    endif()
endfunction()
require(clang "clang")
require(ld.lld "lld")
require(grub-mkrescue "grub-pc-bin grub-common")
require(xorriso "xorriso")
require(mformat "mtools")
require(dpkg-deb "dpkg")
require(dpkg-shlibdeps "dpkg-dev")
require(x86_64-w64-mingw32-g++-posix "g++-mingw-w64-x86-64")

# The programs of the cross presets: preset, file name in its build folder.
# A preset that is not in the tree is left out; a preset in the tree must
# deliver its file.
set(cross_programs
    "pc|cdrwflash.iso"
    "dos|CDRWFLSH.EXE"
    "windows|cdrwflash-win.exe")

execute_process(COMMAND ${CMAKE_COMMAND} --list-presets=configure
                WORKING_DIRECTORY ${SOURCE_DIR} OUTPUT_VARIABLE presets)
# path|name in dist
set(dist_files "${CDRWFLASH}|cdrwflash" "${CDRWFLASH_SG}|cdrwflash-sg" "${CDRWFW}|cdrwfw")
foreach(entry ${cross_programs})
    string(REPLACE "|" ";" entry ${entry})
    list(GET entry 0 preset)
    list(GET entry 1 name)
    if(NOT presets MATCHES "\"${preset}\"")
        message(STATUS "dist: no preset ${preset} in this tree: no ${name}")
        continue()
    endif()
    foreach(step "--preset;${preset}" "--build;--preset;${preset}")
        execute_process(COMMAND ${CMAKE_COMMAND} ${step} WORKING_DIRECTORY ${SOURCE_DIR}
                        RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "dist: cmake ${step} failed; ${name} cannot be made")
        endif()
    endforeach()
    # Found by name, wherever the preset's build puts it; copies that its
    # test runs made below a tests folder do not count.
    file(GLOB_RECURSE built RELATIVE ${SOURCE_DIR}/build/${preset} ${SOURCE_DIR}/build/${preset}/${name})
    list(FILTER built EXCLUDE REGEX "(^|/)tests/")
    list(TRANSFORM built PREPEND ${SOURCE_DIR}/build/${preset}/)
    list(LENGTH built count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "dist: the ${preset} build has ${count} files named ${name}, not one: ${built}")
    endif()
    list(APPEND dist_files "${built}|${name}")
endforeach()

execute_process(COMMAND cpack -G DEB --config ${BINARY_DIR}/CPackConfig.cmake
                WORKING_DIRECTORY ${BINARY_DIR} RESULT_VARIABLE failed)
file(GLOB packages ${BINARY_DIR}/package/*.deb)
if(failed OR NOT packages)
    message(FATAL_ERROR "dist: cpack made no Debian package")
endif()
foreach(package ${packages})
    get_filename_component(name ${package} NAME)
    list(APPEND dist_files "${package}|${name}")
endforeach()

# A new folder each time, so that nothing of an older release stays in it.
file(REMOVE_RECURSE ${DIST_DIR})
file(MAKE_DIRECTORY ${DIST_DIR})
set(sums "")
foreach(entry ${dist_files})
    string(REPLACE "|" ";" entry ${entry})
    list(GET entry 0 path)
    list(GET entry 1 name)
    file(COPY_FILE ${path} ${DIST_DIR}/${name})
    file(SHA256 ${DIST_DIR}/${name} sum)
    string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE ${DIST_DIR}/SHA256SUMS "${sums}")
message(STATUS "dist: ${DIST_DIR}")
