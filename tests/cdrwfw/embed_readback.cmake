# A program of a cross build with a fixture firmware embedded reads it back
# as its own image, and the program as built is refused as the sample.
#   cmake -DCDRWFW=cdrwfw -DPROGRAM=FILE -DWORK=DIR -P embed_readback.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs cdrwfw; fails unless it ends with `status`; its output in `out`.
function(cdrwfw status out)
    execute_process(COMMAND ${CDRWFW} ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE stdout
                    ERROR_VARIABLE stderr)
    if(NOT result EQUAL status)
        message(FATAL_ERROR "cdrwfw ${ARGN}: status ${result}, not ${status}:\n${stdout}${stderr}")
    endif()
    set(${out} "${stdout}${stderr}" PARENT_SCOPE)
endfunction()

cdrwfw(0 ignored sample -o ${WORK}/payload.bin)
# An identification of its own: the image read back is the fixture's.
cdrwfw(0 ignored seal --payload ${WORK}/payload.bin --id "XY9Z " -o ${WORK}/FW.BIN)
get_filename_component(name ${PROGRAM} NAME)
cdrwfw(0 ignored embed ${WORK}/FW.BIN ${PROGRAM} -o ${WORK}/${name})
cdrwfw(0 ignored check ${WORK}/${name})
cdrwfw(0 info info ${WORK}/${name})
if(NOT info MATCHES "identification \"XY9Z" OR info MATCHES "build's sample")
    message(FATAL_ERROR "the embedded program does not read the fixture back:\n${info}")
endif()
cdrwfw(1 verdict check ${PROGRAM})
if(NOT verdict MATCHES "the image inside is the build's sample")
    message(FATAL_ERROR "the program as built is not refused as the sample:\n${verdict}")
endif()
message(STATUS "${name}: the embedded fixture reads back")
