# The version every program carries and the host programs answer with
# --version: the project's version, and the commit when the sources are a
# git checkout. The header is
# rewritten at every build, so a new commit shows without a new configure,
# but only when its text changes, so nothing recompiles needlessly.
#
# cdrw_version_header(VERSION) defines the INTERFACE library `cdrw_version`:
# link it and include "cdrw_version.h" for CDRW_VERSION.
include_guard(GLOBAL)

function(cdrw_version_header version)
    set(dir ${CMAKE_BINARY_DIR}/generated)
    add_custom_target(cdrw_version_text
        COMMAND ${CMAKE_COMMAND} -DVERSION=${version} -DSOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR}
                -DOUTPUT=${dir}/cdrw_version.h -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/write_version.cmake
        BYPRODUCTS ${dir}/cdrw_version.h
        COMMENT "Version text"
        VERBATIM)
    add_library(cdrw_version INTERFACE)
    target_include_directories(cdrw_version INTERFACE ${dir})
    add_dependencies(cdrw_version cdrw_version_text)
endfunction()
