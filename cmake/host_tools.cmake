# The host tools of a cross build: tools/cdrwfw built with the host's own
# compiler, so that the build can make and check the firmware image.
#
# Defines the target `cdrw_host_tools` and the variable CDRWFW_EXECUTABLE,
# the path of the built cdrwfw. CDRW_HOST_CXX names the host C++ compiler
# (empty: the one CMake finds first, never the cross compiler).
include_guard(GLOBAL)
include(ExternalProject)

set(CDRW_HOST_CXX "" CACHE FILEPATH "Host C++ compiler for the build's tools")

set(CDRW_HOST_TOOLS_DIR ${CMAKE_BINARY_DIR}/host_tools)
set(CDRWFW_EXECUTABLE ${CDRW_HOST_TOOLS_DIR}/cdrwfw)

set(cdrw_host_tool_args -DCMAKE_BUILD_TYPE=Release -DCDRW_WERROR=${CDRW_WERROR}
                        -DCDRW_PROJECT_VERSION=${PROJECT_VERSION})
if(CDRW_HOST_CXX)
    list(APPEND cdrw_host_tool_args -DCMAKE_CXX_COMPILER=${CDRW_HOST_CXX})
endif()

ExternalProject_Add(cdrw_host_tools
    SOURCE_DIR ${PROJECT_SOURCE_DIR}/tools/cdrwfw
    BINARY_DIR ${CDRW_HOST_TOOLS_DIR}
    CMAKE_ARGS ${cdrw_host_tool_args}
    # The cross build's toolchain file and flags stay out of the host build.
    CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:FILEPATH=
    INSTALL_COMMAND ""
    # The tool's own build decides whether anything changed.
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${CDRWFW_EXECUTABLE})
