# Builds the shared console files as the bare-metal and DOS builds do
# (freestanding i386, and 16-bit real mode) and fails when the result needs
# anything from a runtime: a library call, a 64-bit division helper, a static
# constructor. The memory primitives are allowed: both platforms supply them.
#
# Inputs: CXX, LLD, NM, READELF, SOURCE_DIR, GENERATED_DIR (the version
# header), WORK_DIR.
file(GLOB sources ${SOURCE_DIR}/ports/common/*.cpp)
file(MAKE_DIRECTORY ${WORK_DIR}/include)
file(WRITE ${WORK_DIR}/include/platform_isr_entry.h "#define PLATFORM_ISR_ENTRY(name, body)\n")
set(allowed memcpy memset memmove memcmp)

foreach(mode 32 16)
    set(objects)
    foreach(source ${sources})
        get_filename_component(name ${source} NAME_WE)
        set(object ${WORK_DIR}/${name}.${mode}.o)
        set(flags -std=c++17 -target i386-unknown-none-elf -ffreestanding -fno-exceptions
                  -fno-rtti -nostdlib -O2 -Wall -Wextra -Werror -DCDRW_PLATFORM_PC)
        if(mode EQUAL 16)
            list(APPEND flags -m16)
        endif()
        execute_process(COMMAND ${CXX} ${flags} -I${SOURCE_DIR} -I${GENERATED_DIR} -I${WORK_DIR}/include
                                -c ${source} -o ${object}
                        RESULT_VARIABLE result ERROR_VARIABLE errors)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "${name}.cpp does not build freestanding (${mode}-bit):\n${errors}")
        endif()
        list(APPEND objects ${object})
    endforeach()
    set(linked ${WORK_DIR}/common.${mode}.o)
    execute_process(COMMAND ${LLD} -r -o ${linked} ${objects} RESULT_VARIABLE result
                    ERROR_VARIABLE errors)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "linking the ${mode}-bit objects failed:\n${errors}")
    endif()
    execute_process(COMMAND ${NM} -u --format=just-symbols ${linked}
                    OUTPUT_VARIABLE undefined OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REPLACE "\n" ";" undefined "${undefined}")
    set(missing)
    foreach(symbol ${undefined})
        if(NOT symbol IN_LIST allowed)
            list(APPEND missing ${symbol})
        endif()
    endforeach()
    if(missing)
        message(FATAL_ERROR "the ${mode}-bit build needs symbols no platform supplies: ${missing}")
    endif()
    execute_process(COMMAND ${READELF} -S -W ${linked} OUTPUT_VARIABLE sections)
    if(sections MATCHES "\\.(init_array|ctors)")
        message(FATAL_ERROR "the ${mode}-bit build has static constructors")
    endif()
    message(STATUS "${mode}-bit: needs only ${undefined}")
endforeach()
