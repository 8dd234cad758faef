// Entries for the processor's exception vectors 0-31. Every one ends the
// run: the stub pushes a zero where the processor pushes no error code, then
// the vector number, and hands the frame to pc_cpu_fault, which reports it.

    .macro fault_stub vector, has_error_code
    .globl fault_stub_\vector
    .type fault_stub_\vector, @function
fault_stub_\vector:
    .if \has_error_code == 0
    pushl $0
    .endif
    pushl $\vector
    jmp fault_common
    .endm

    .text
    fault_stub 0, 0
    fault_stub 1, 0
    fault_stub 2, 0
    fault_stub 3, 0
    fault_stub 4, 0
    fault_stub 5, 0
    fault_stub 6, 0
    fault_stub 7, 0
    fault_stub 8, 1
    fault_stub 9, 0
    fault_stub 10, 1
    fault_stub 11, 1
    fault_stub 12, 1
    fault_stub 13, 1
    fault_stub 14, 1
    fault_stub 15, 0
    fault_stub 16, 0
    fault_stub 17, 1
    fault_stub 18, 0
    fault_stub 19, 0
    fault_stub 20, 0
    fault_stub 21, 1
    fault_stub 22, 0
    fault_stub 23, 0
    fault_stub 24, 0
    fault_stub 25, 0
    fault_stub 26, 0
    fault_stub 27, 0
    fault_stub 28, 0
    fault_stub 29, 1
    fault_stub 30, 1
    fault_stub 31, 0

fault_common:
    cld
    movw %ss, %ax
    movw %ax, %ds
    movw %ax, %es
    movl %esp, %eax
    pushl %eax                 // the frame: vector, error code, EIP, CS, EFLAGS
    call pc_cpu_fault
1:  cli
    hlt
    jmp 1b

    .section .rodata
    .balign 4
    .globl fault_stub_table
fault_stub_table:
    .irp v, 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .long fault_stub_\v
    .endr
