# Builds the host tools in BINARY_DIR as cmake/host_tools.cmake set them up:
# SETTINGS is the file of all that makes them (SOURCE_DIR, ARGS, GENERATOR,
# the environment of the configure); COPY_TO, for a shared build, where the
# build that asks wants its cdrwfw. Runs under the shared build's lock.
include(${SETTINGS})

# Configured again when the folder lacks its cache (a new folder, or one a
# user emptied) or was configured with other settings: in a folder of the
# build's own, a changed CDRW_HOST_CXX must reach the tools. Afresh, as the
# settings say alone: CMake itself, seeing another compiler in an old
# cache, would start again without the arguments.
set(done ${BINARY_DIR}/cdrw-host-tools-settings.txt)
file(READ ${SETTINGS} wanted)
set(had "")
if(EXISTS ${done})
    file(READ ${done} had)
endif()
if(NOT EXISTS ${BINARY_DIR}/CMakeCache.txt OR NOT had STREQUAL wanted)
    file(REMOVE ${done})
    execute_process(COMMAND ${CMAKE_COMMAND} --fresh -G ${GENERATOR} ${ARGS} -S ${SOURCE_DIR} -B ${BINARY_DIR}
                    RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "The host tools did not configure in ${BINARY_DIR}")
    endif()
    file(WRITE ${done} "${wanted}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY_DIR} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "The host tools did not build in ${BINARY_DIR}")
endif()

# Only a cdrwfw that changed is copied: the copy keeps its time otherwise.
if(COPY_TO)
    get_filename_component(folder ${COPY_TO} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(COPY_FILE ${BINARY_DIR}/cdrwfw ${COPY_TO} ONLY_IF_DIFFERENT)
endif()
