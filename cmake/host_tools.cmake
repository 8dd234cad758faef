# The host tools of a cross build: tools/cdrwfw built with the host's own
# compiler, so that the build can make and check the firmware image.
#
# Defines the target `cdrw_host_tools` and the variable CDRWFW_EXECUTABLE,
# the path of the built cdrwfw, always ${CMAKE_BINARY_DIR}/host_tools/cdrwfw.
# CDRW_HOST_CXX names the host C++ compiler (empty: the one CMake finds
# first, never the cross compiler).
#
# CDRW_HOST_TOOLS_SHARED names a folder where several cross builds keep one
# build of the tools (the cross presets: build/host-tools), so that only the
# first one compiles them. Each set of settings has a subfolder of its own,
# named by their hash: builds that would make a different cdrwfw never meet
# in one folder. flock(1) keeps two builds from working in it at once; a
# machine without it builds in the build's own folder, as when the variable
# is empty. Each build copies the shared cdrwfw into its own host_tools/, so
# that the path it and its users know stays, and so does the kernel cdrwfw
# bootimage finds from its own place (build/pc/ports/pc/ beside it).
include_guard(GLOBAL)

set(CDRW_HOST_CXX "" CACHE FILEPATH "Host C++ compiler for the build's tools")
set(CDRW_HOST_TOOLS_SHARED "" CACHE PATH
    "Folder where cross builds share one build of the host tools (empty: each its own)")

set(CDRWFW_EXECUTABLE ${CMAKE_BINARY_DIR}/host_tools/cdrwfw)

set(cdrw_host_tool_args -DCMAKE_BUILD_TYPE=Release -DCDRW_WERROR=${CDRW_WERROR}
                        -DCDRW_PROJECT_VERSION=${PROJECT_VERSION}
                        # The cross build's toolchain file and flags stay out of the host build.
                        -DCMAKE_TOOLCHAIN_FILE:FILEPATH=)
if(CDRW_HOST_CXX)
    list(APPEND cdrw_host_tool_args -DCMAKE_CXX_COMPILER=${CDRW_HOST_CXX})
endif()

# Everything the tools' first configure takes besides the arguments: the
# compiler and flags that CMake reads from the environment. They are taken
# as this configure sees them, not as a later build's environment has them,
# so that the settings below say all that makes the tools.
string(CONCAT settings "set(SOURCE_DIR [==[${PROJECT_SOURCE_DIR}/tools/cdrwfw]==])\n"
                     "set(ARGS [==[${cdrw_host_tool_args}]==])\n"
                     "set(GENERATOR [==[${CMAKE_GENERATOR}]==])\n")
foreach(variable CXX CXXFLAGS LDFLAGS)
    if(DEFINED ENV{${variable}})
        string(APPEND settings "set(ENV{${variable}} [==[$ENV{${variable}}]==])\n")
    else()
        string(APPEND settings "unset(ENV{${variable}})\n")
    endif()
endforeach()

set(make_shared)
set(lock)
set(copy)
set(binary_dir ${CMAKE_BINARY_DIR}/host_tools)
if(CDRW_HOST_TOOLS_SHARED)
    find_program(CDRW_FLOCK flock DOC "flock(1), which guards the shared host tools")
    mark_as_advanced(CDRW_FLOCK)
    if(CDRW_FLOCK)
        get_filename_component(shared ${CDRW_HOST_TOOLS_SHARED} ABSOLUTE BASE_DIR ${CMAKE_BINARY_DIR})
        string(SHA256 key "${settings}")
        string(SUBSTRING ${key} 0 16 key)
        set(binary_dir ${shared}/${key})
        # Made at every build, as its lock is: a user may remove it between two.
        set(make_shared COMMAND ${CMAKE_COMMAND} -E make_directory ${shared})
        set(lock ${CDRW_FLOCK} ${shared}/${key}.lock)
        set(copy -DCOPY_TO=${CDRWFW_EXECUTABLE})
    else()
        message(STATUS "No flock: the host tools are built in ${binary_dir}, not shared")
    endif()
endif()
set(settings_file ${CMAKE_BINARY_DIR}/CMakeFiles/cdrw_host_tools.cmake)
file(WRITE ${settings_file} "${settings}")

# Always run: the tools' own build decides whether anything changed, and
# cdrwfw keeps its time when nothing did, so nothing behind it reruns.
add_custom_target(cdrw_host_tools ALL ${make_shared}
    COMMAND ${lock} ${CMAKE_COMMAND} -DSETTINGS=${settings_file} -DBINARY_DIR=${binary_dir} ${copy}
            -P ${CMAKE_CURRENT_LIST_DIR}/build_host_tools.cmake
    BYPRODUCTS ${CDRWFW_EXECUTABLE}
    COMMENT "Host tools in ${binary_dir}"
    VERBATIM)
