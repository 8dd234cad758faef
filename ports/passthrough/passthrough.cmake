# The pass-through core that cdrwflash-sg and cdrwflash-win share, beside the
# logic without the IDE link (cdrw_add_logic ... WITHOUT_IDE_LINK), which the
# system's SCSI pass-through replaces. Each carrier adds its own.
set(CDRW_PASSTHROUGH_SOURCES
    ${PROJECT_SOURCE_DIR}/ports/passthrough/transport.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/link.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/interruption.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/clock.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/scsi.cpp
    ${PROJECT_SOURCE_DIR}/ports/passthrough/dry_run.cpp)
# The dry run's copy of a drive: the emulated drive's command layer alone,
# which holds no machine; the Windows build has no emupc library of its own.
set(CDRW_DRIVE_MODEL_SOURCES
    ${PROJECT_SOURCE_DIR}/emupc/scsi_cdrw.cpp ${PROJECT_SOURCE_DIR}/emupc/fault_plan.cpp
    ${PROJECT_SOURCE_DIR}/emupc/flash.cpp ${PROJECT_SOURCE_DIR}/emupc/config.cpp
    ${PROJECT_SOURCE_DIR}/emupc/clock.cpp)
