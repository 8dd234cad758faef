// Multiboot (version 1) header and the kernel's first instructions.
//
// The loader enters in 32-bit protected mode with flat segments, interrupts
// off, EAX the boot magic and EBX the multiboot information. We give
// ourselves a stack, clear the uninitialised data and hand over to C++.

#define MULTIBOOT_HEADER_MAGIC 0x1BADB002
#define MULTIBOOT_PAGE_ALIGN 0x00000001 /* modules on page boundaries */
#define MULTIBOOT_MEMORY_INFO 0x00000002
#define MULTIBOOT_FLAGS (MULTIBOOT_PAGE_ALIGN | MULTIBOOT_MEMORY_INFO)
#define BOOT_STACK_SIZE 0x10000

    .section .multiboot, "a"
    .balign 4
    .long MULTIBOOT_HEADER_MAGIC
    .long MULTIBOOT_FLAGS
    .long -(MULTIBOOT_HEADER_MAGIC + MULTIBOOT_FLAGS)

    .section .bss.boot_stack, "aw", @nobits
    .balign 16
boot_stack_bottom:
    .skip BOOT_STACK_SIZE
boot_stack_top:

    .text
    .globl _start
    .type _start, @function
_start:
    cli
    cld
    movl $boot_stack_top, %esp
    movl %eax, %esi            // keep the magic and the info across the clearing
    movl %ebx, %edx
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    pushl $0                   // 16-byte alignment at the call
    pushl $0
    pushl %edx
    pushl %esi
    call pc_start
1:  cli
    hlt
    jmp 1b
    .size _start, . - _start
