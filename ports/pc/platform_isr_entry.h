// The bare-metal PC's interrupt handler entry, included by platform/platform.h.
//
// The processor enters through a 32-bit interrupt gate with interrupts
// disabled and pushes EFLAGS, CS and EIP. The entry saves every general and
// segment register of the interrupted code, loads our data segment (the one
// the stack already runs on) into DS and ES, clears the direction flag as the
// compiled body expects, calls the body and returns with IRET. The body must
// not use the FPU: its state is not saved.
#pragma once

#define PLATFORM_ISR_ENTRY(name, body)                                                             \
    extern "C" void name();                                                                        \
    __asm__(".pushsection .text\n"                                                                 \
            ".globl " #name "\n"                                                                   \
            ".type " #name ", @function\n"                                                         \
            ".balign 16\n" #name ":\n"                                                             \
            "    pushal\n"                                                                         \
            "    pushl %ds\n"                                                                      \
            "    pushl %es\n"                                                                      \
            "    pushl %fs\n"                                                                      \
            "    pushl %gs\n"                                                                      \
            "    movw %ss, %ax\n"                                                                  \
            "    movw %ax, %ds\n"                                                                  \
            "    movw %ax, %es\n"                                                                  \
            "    cld\n"                                                                            \
            "    call " #body "\n"                                                                 \
            "    popl %gs\n"                                                                       \
            "    popl %fs\n"                                                                       \
            "    popl %es\n"                                                                       \
            "    popl %ds\n"                                                                       \
            "    popal\n"                                                                          \
            "    iretl\n"                                                                          \
            ".size " #name ", . - " #name "\n"                                                     \
            ".popsection\n");
