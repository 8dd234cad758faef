# Strips a program as Debian's dh_strip does (symbols, debug information, the
# compiler's .comment and .note), after keeping its debug information in a
# file of its own below DEBUG_DIR: ELF programs by their build id
# (.build-id/XX/REST.debug, where gdb looks for it), Windows programs as
# NAME.debug, named by the program's debug link.
#
# The bare-metal kernel (lib/cdrwflash/*.elf) has no debug information and no
# build id: it loses its symbols alone, in place. cdrwfw embed and bootimage
# find the image by the sections GRUB loads, which stay.
#
# As a script: -DPROGRAM=IN -DOUTPUT=OUT -DDEBUG_DIR=DIR [-DOBJCOPY=TOOL]
#   -DREADELF=TOOL; or -DKERNEL=FILE [-DOBJCOPY=TOOL] (debian/rules).
# As CPack's pre-build script: every program below the staging folder's bin/,
# in place, DEBUG_DIR from CPACK_CDRW_DEBUG_DIR, and the kernel.
cmake_minimum_required(VERSION 3.25)

function(cdrw_strip program output debug_dir objcopy readelf)
    execute_process(COMMAND ${readelf} -n ${program} OUTPUT_VARIABLE notes RESULT_VARIABLE failed
                    ERROR_QUIET)
    file(READ ${program} magic LIMIT 2 HEX)
    if(magic STREQUAL "4d5a")
        get_filename_component(name ${output} NAME)
        set(debug ${debug_dir}/${name}.debug)
        set(link --add-gnu-debuglink=${debug})
    elseif(NOT failed AND notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
        set(debug ${debug_dir}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
        set(link "")
    else()
        message(FATAL_ERROR "${program} has no build id: its debug file could not be found")
    endif()
    get_filename_component(folder ${debug} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    # objcopy strips in place when it is given no output.
    set(stripped ${output})
    if(output STREQUAL program)
        set(stripped "")
    endif()
    foreach(step "--only-keep-debug;--compress-debug-sections;${program};${debug}"
                 "--strip-all;--remove-section=.comment;--remove-section=.note;${link};${program};${stripped}")
        execute_process(COMMAND ${objcopy} ${step} RESULT_VARIABLE failed ERROR_VARIABLE error)
        if(failed)
            message(FATAL_ERROR "${objcopy} ${step}: ${error}")
        endif()
    endforeach()
endfunction()

function(cdrw_strip_kernel kernel objcopy)
    execute_process(COMMAND ${objcopy} --strip-all --remove-section=.comment ${kernel}
                    RESULT_VARIABLE failed ERROR_VARIABLE error)
    if(failed)
        message(FATAL_ERROR "${objcopy} --strip-all ${kernel}: ${error}")
    endif()
endfunction()

if(NOT OBJCOPY)
    set(OBJCOPY objcopy)
endif()
if(NOT READELF)
    set(READELF readelf)
endif()
if(DEFINED CPACK_TEMPORARY_INSTALL_DIRECTORY)
    file(GLOB programs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*)
    if(NOT programs)
        message(FATAL_ERROR "no program in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
    endif()
    foreach(program ${programs})
        cdrw_strip(${program} ${program} ${CPACK_CDRW_DEBUG_DIR} ${OBJCOPY} ${READELF})
    endforeach()
    file(GLOB kernels ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/lib/cdrwflash/*.elf)
    foreach(kernel ${kernels})
        cdrw_strip_kernel(${kernel} ${OBJCOPY})
    endforeach()
elseif(KERNEL)
    cdrw_strip_kernel(${KERNEL} ${OBJCOPY})
else()
    cdrw_strip(${PROGRAM} ${OUTPUT} ${DEBUG_DIR} ${OBJCOPY} ${READELF})
endif()
