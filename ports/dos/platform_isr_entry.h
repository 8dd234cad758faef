// The DOS build's interrupt handler entry, included by platform/platform.h.
//
// The processor enters in real mode with interrupts disabled and pushes
// FLAGS, CS and IP. The interrupt may arrive while DOS or the BIOS runs on a
// stack of its own, but the compiled body addresses its locals through SS and
// its globals through DS, both of which must be our data segment. So the
// entry saves every register of the interrupted code, loads our data segment
// (kept in the code segment, where it can be found without DS) into DS and
// ES, and, when the interrupted stack is not ours, moves to a private stack
// in our data segment. A handler that passes the interrupt on may let the
// next one in on that stack; it then stays on it, below the first.
// It clears the direction flag as compiled code expects, calls the body and
// returns with a 16-bit IRET. The body must not use the FPU: its state is not
// saved.
#pragma once

#define PLATFORM_ISR_ENTRY(name, body)                                                             \
    extern "C" void name();                                                                        \
    __asm__(".pushsection .text." #name ",\"ax\",@progbits\n"                                      \
            ".globl " #name "\n"                                                                   \
            ".type " #name ", @function\n" #name ":\n"                                             \
            "    pushal\n"                                                                         \
            "    pushw %ds\n"                                                                      \
            "    pushw %es\n"                                                                      \
            "    pushw %fs\n"                                                                      \
            "    pushw %gs\n"                                                                      \
            "    movw %ss, %dx\n"                                                                  \
            "    movl %esp, %ebx\n"                                                                \
            "    movw %cs:dos_data_segment, %ax\n"                                                 \
            "    movw %ax, %ds\n"                                                                  \
            "    movw %ax, %es\n"                                                                  \
            "    cmpw %ax, %dx\n"                                                                  \
            "    je 1f\n"                                                                          \
            "    movw %ax, %ss\n"                                                                  \
            "    movl $dos_isr_stack_top, %esp\n"                                                  \
            "    jmp 2f\n"                                                                         \
            "1:  movzwl %sp, %esp\n"                                                               \
            "2:  pushl %ebx\n"                                                                     \
            "    pushw %dx\n"                                                                      \
            "    cld\n"                                                                            \
            "    calll " #body "\n"                                                                \
            "    popw %dx\n"                                                                       \
            "    popl %ebx\n"                                                                      \
            "    movw %dx, %ss\n"                                                                  \
            "    movl %ebx, %esp\n"                                                                \
            "    popw %gs\n"                                                                       \
            "    popw %fs\n"                                                                       \
            "    popw %es\n"                                                                       \
            "    popw %ds\n"                                                                       \
            "    popal\n"                                                                          \
            "    iretw\n"                                                                          \
            ".size " #name ", . - " #name "\n"                                                     \
            ".popsection\n");
