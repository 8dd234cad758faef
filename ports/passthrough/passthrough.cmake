# The pass-through core that cdrwflash-sg and cdrwflash-win share, beside the
# logic without the IDE link (cdrw_add_logic ... WITHOUT_IDE_LINK), which the
# system's SCSI pass-through replaces. Each carrier adds its own with
# cdrw_add_carrier (below).
set(CDRW_PASSTHROUGH_SOURCES
    ${PROJECT_SOURCE_DIR}/ports/passthrough/transport.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/link.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/interruption.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/program.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/question.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/say.cpp
    # The option reading the host programs share.
    ${PROJECT_SOURCE_DIR}/tools/options/options.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/clock.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/scsi.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/dry_run.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/command_log.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/drive_listing.cpp)
# The dry run's copy of a drive: the emulated drive's command layer alone,
# which holds no machine; the Windows build has no emupc library of its own.
set(CDRW_DRIVE_MODEL_SOURCES
    ${PROJECT_SOURCE_DIR}/emupc/scsi_cdrw.cpp ${PROJECT_SOURCE_DIR}/emupc/fault_plan.cpp
    ${PROJECT_SOURCE_DIR}/emupc/flash.cpp ${PROJECT_SOURCE_DIR}/emupc/config.cpp
    ${PROJECT_SOURCE_DIR}/emupc/clock.cpp)

# The core, the shared console and the logic without the IDE link, compiled
# once per build for every carrier: they build alike for each (nothing in
# them knows which carrier carries the packets). The carrier's program adds
# its own platform to these two object libraries.
if(NOT TARGET cdrw_passthrough_base)
    find_package(Threads REQUIRED)
    add_library(cdrw_passthrough_base OBJECT
                ${CDRW_PASSTHROUGH_SOURCES} ${CDRW_COMMON_SOURCES}
                ${PROJECT_SOURCE_DIR}/ports/hosted/terminal_console.cpp
                ${PROJECT_SOURCE_DIR}/ports/hosted/process.cpp)
    target_compile_definitions(cdrw_passthrough_base PUBLIC CDRW_PLATFORM_HOST
                                                            ${CDRW_LOGIC_DEFINITIONS})
    target_include_directories(cdrw_passthrough_base PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(cdrw_passthrough_base PUBLIC Threads::Threads PRIVATE cdrw_version)
    # The dry run's copy of a drive: the emulated drive's command layer, from
    # the host's emupc library, else built here from its sources.
    if(TARGET emupc)
        target_link_libraries(cdrw_passthrough_base PRIVATE emupc)
    else()
        add_library(cdrw_drive_model STATIC ${CDRW_DRIVE_MODEL_SOURCES})
        target_include_directories(cdrw_drive_model PUBLIC ${PROJECT_SOURCE_DIR})
        target_compile_definitions(cdrw_drive_model PRIVATE ${CDRW_LOGIC_DEFINITIONS})
        target_link_libraries(cdrw_passthrough_base PRIVATE cdrw_drive_model)
    endif()
    # The system's SCSI pass-through carries the packets, so the IDE link
    # stays out.
    cdrw_add_logic(cdrw_passthrough_logic cdrw_passthrough_base WITHOUT_IDE_LINK)
endif()

# A carrier's program without its process entry, as the static library
# `name` (for the carrier's tests, which put a fake of the system behind
# it): SOURCES, compiled with DEFINITIONS, over the core and the logic
# without the IDE link. The program is then an executable of the entry
# linked with `name`, and cdrw_add_firmware_image.
function(cdrw_add_carrier name)
    cmake_parse_arguments(PARSE_ARGV 1 ARG "" "" "SOURCES;DEFINITIONS")
    add_library(${name}_platform OBJECT ${ARG_SOURCES})
    target_compile_definitions(${name}_platform PUBLIC ${ARG_DEFINITIONS})
    target_link_libraries(${name}_platform PUBLIC cdrw_passthrough_base PRIVATE cdrw_version)
    add_library(${name} STATIC)
    target_link_libraries(${name} PUBLIC cdrw_passthrough_logic cdrw_passthrough_base
                                         ${name}_platform)
endfunction()
