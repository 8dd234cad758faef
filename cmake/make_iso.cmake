# Makes the bootable ISO ISO of the folder ROOT with GRUB_MKRESCUE, its
# messages into LOG. With the source date (cmake/source_date.cmake) and
# FAKETIME (Debian: faketime) the ISO depends on its files alone: every
# volume date and file time is the commit's, and so is the volume id that
# grub-mkrescue takes from the clock and writes into GRUB's own search.
include(${CMAKE_CURRENT_LIST_DIR}/source_date.cmake)
cdrw_source_date(epoch ${SOURCE_DIR})
set(command ${GRUB_MKRESCUE} -o ${ISO} ${ROOT})
if(epoch STREQUAL "" OR NOT FAKETIME)
    message(STATUS "The ISO carries today's dates (reproducible with git and faketime)")
else()
    # string(TIMESTAMP) reads SOURCE_DATE_EPOCH itself.
    set(ENV{SOURCE_DATE_EPOCH} ${epoch})
    string(TIMESTAMP date "%Y-%m-%d %H:%M:%S" UTC)
    set(ENV{TZ} UTC)
    # -f: the clock stands at the commit's second. Started there, it would
    # run on from the real time's fraction of a second, and a grub-mkrescue
    # slowed by a busy machine would read the next second into its volume id.
    set(command ${FAKETIME} -f ${date} ${command} -- -volume_date all_file_dates =${epoch})
endif()
execute_process(COMMAND ${command} ERROR_FILE ${LOG} RESULT_VARIABLE failed)
if(failed)
    file(READ ${LOG} log)
    message(FATAL_ERROR "grub-mkrescue failed on ${ROOT}:\n${log}")
endif()
