# Cross build for MS-DOS in real mode: the machine's clang emits 32-bit code
# with operand-size prefixes for a 386 or later running 16-bit segments
# (-m16), and ld.lld links code and data as two segments of their own. No C
# library: ports/dos supplies the runtime.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CDRW_DOS_TARGET i386-unknown-none-elf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${CDRW_DOS_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${CDRW_DOS_TARGET})
set(CMAKE_ASM_COMPILER_TARGET ${CDRW_DOS_TARGET})

find_program(CDRW_DOS_LINKER NAMES ld.lld ld.lld-14 REQUIRED)

# -march=i386 keeps floating point on the x87 (SSE needs an operating system
# that saves its state) and the code on instructions every 386 has. No
# position-independent code: every address is an offset in its segment.
set(CDRW_DOS_FLAGS "-m16 -march=i386 -ffreestanding -fno-builtin -nostdlib -fno-stack-protector -fno-pic -mno-sse -mno-mmx -fno-asynchronous-unwind-tables -ffunction-sections -fdata-sections")
set(CMAKE_C_FLAGS_INIT "${CDRW_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${CDRW_DOS_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-m16 -fno-pic")

# Compiler checks would try to link a hosted program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
