# The pass-through core that cdrwflash-sg and cdrwflash-win share: the logic
# without the IDE register layer, the interrupt capture and the port
# discovery, which the system's SCSI pass-through replaces, and the core's
# own files. Each carrier adds its own.
set(CDRW_PASSTHROUGH_LOGIC_SOURCES ${CDRW_LOGIC_SOURCES})
list(REMOVE_ITEM CDRW_PASSTHROUGH_LOGIC_SOURCES
     ${PROJECT_SOURCE_DIR}/ide/taskfile.cpp
     ${PROJECT_SOURCE_DIR}/ide/irq.cpp
     ${PROJECT_SOURCE_DIR}/atapi/transport.cpp
     ${PROJECT_SOURCE_DIR}/atapi/link_ports.cpp
     ${PROJECT_SOURCE_DIR}/discovery/discovery.cpp)
set(CDRW_PASSTHROUGH_SOURCES
    ${PROJECT_SOURCE_DIR}/ports/passthrough/transport.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/link.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/interruption.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/clock.cpp)
