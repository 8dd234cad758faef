# Cross build for a bare-metal i386 PC: the machine's clang and ld.lld, no C
# library. The kernel is linked by ld.lld directly with our own script.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)

set(CDRW_PC_TARGET i386-unknown-none-elf)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_C_COMPILER_TARGET ${CDRW_PC_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${CDRW_PC_TARGET})
set(CMAKE_ASM_COMPILER_TARGET ${CDRW_PC_TARGET})

find_program(CDRW_PC_LINKER NAMES ld.lld ld.lld-14 REQUIRED)

# Nothing of the host's runtime: no start files, no C library, no stack
# protector (nothing sets up its guard), and no SSE (nothing saves its state).
set(CDRW_PC_FLAGS "-ffreestanding -fno-builtin -nostdlib -fno-stack-protector -fno-pic -mno-sse -mno-mmx -fno-asynchronous-unwind-tables")
set(CMAKE_C_FLAGS_INIT "${CDRW_PC_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${CDRW_PC_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit")
set(CMAKE_ASM_FLAGS_INIT "-fno-pic")

# Compiler checks would try to link a hosted program.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
