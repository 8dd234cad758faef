// Entry from DOS, the gate for software interrupts, and the pass-on call
// of an interrupt handler. Assembled for real mode (-m16): every "l" suffix
// is an operand-size prefix, and addresses are offsets in 64 KB segments.

// DOS enters with CS:IP and SS:SP from the MZ header and DS = ES = the
// program segment prefix. We load DS, ES and SS with our data segment, clear
// the uninitialised data (DOS leaves it as memory held it), put the x87 in
// its default state (exceptions masked, whatever the last program left), and
// hand the PSP segment to dos_main, which never returns.
    .section .text.dos_start, "ax", @progbits
    .globl dos_start
    .type dos_start, @function
dos_start:
    movw %ds, %bx
    movw %cs, %ax
    addw $__data_paragraph, %ax
    movw %ax, %cs:dos_data_segment
    cli
    movw %ax, %ss
    movl $__stack_top, %esp
    sti
    movw %ax, %ds
    movw %ax, %es
    cld
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorb %al, %al
    rep stosb
    fninit
    // Double precision, all exceptions masked: x87 arithmetic then rounds the
    // clock readings and deadlines as the host's SSE arithmetic does.
    fldcw fpu_control
    xorl %ebp, %ebp
    movzwl %bx, %eax
    pushl %eax
    calll dos_main
1:  hlt
    jmp 1b
    .size dos_start, . - dos_start

// Our data segment, where an interrupt entry can find it without DS.
    .globl dos_data_segment
    .type dos_data_segment, @object
dos_data_segment:
    .word 0
    .size dos_data_segment, 2

// The layout block that the MZ writer reads from the start of the load
// module: entry offset, data segment in paragraphs from the start of the
// code, bytes of the data segment in the file, end of the stack.
    .section .text.dos_layout, "a", @progbits
    .ascii "CDRWDOS1"
    .long dos_start
    .long __data_paragraph
    .long __data_file_size
    .long __stack_top

// void dos_interrupt_NN(dos::Registers* registers): loads the registers,
// raises INT NN and stores them back with the flags. The block is reached
// through EBP, which addresses through SS, so DS may take any value in
// between. Callee-saved registers are kept whole: DOS and the BIOS are
// 16-bit code and no promise covers the upper halves.
.macro SOFTWARE_INTERRUPT number
    .section .text.dos_interrupt_\number, "ax", @progbits
    .globl dos_interrupt_\number
    .type dos_interrupt_\number, @function
dos_interrupt_\number:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushw %ds
    pushw %es
    movl 24(%esp), %ebp
    pushl %ebp
    movw 0(%ebp), %ax
    movw 2(%ebp), %bx
    movw 4(%ebp), %cx
    movw 6(%ebp), %dx
    movw 8(%ebp), %si
    movw 10(%ebp), %di
    movw 14(%ebp), %es
    movw 12(%ebp), %ds
    int $0x\number
    pushfw
    movl 2(%esp), %ebp
    popw 16(%ebp)
    popl %ebp
    movw %ax, 0(%ebp)
    movw %bx, 2(%ebp)
    movw %cx, 4(%ebp)
    movw %dx, 6(%ebp)
    movw %si, 8(%ebp)
    movw %di, 10(%ebp)
    movw %ds, 12(%ebp)
    movw %es, 14(%ebp)
    popw %es
    popw %ds
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    cld
    retl
    .size dos_interrupt_\number, . - dos_interrupt_\number
.endm

SOFTWARE_INTERRUPT 10
SOFTWARE_INTERRUPT 15
SOFTWARE_INTERRUPT 21

// void dos_chain_interrupt(uint32_t handler): calls a real-mode interrupt
// handler (segment << 16 | offset) as the hardware does, with the flags
// pushed; it returns here with IRET.
    .section .text.dos_chain_interrupt, "ax", @progbits
    .globl dos_chain_interrupt
    .type dos_chain_interrupt, @function
dos_chain_interrupt:
    pushal
    pushw %ds
    pushw %es
    pushfw
    lcallw *42(%esp)
    popw %es
    popw %ds
    popal
    retl
    .size dos_chain_interrupt, . - dos_chain_interrupt

// Ctrl-C and Ctrl-Break (INT 23h): ignored. DOS would otherwise end the
// program at its next console call, past the exit that puts the IDE vectors
// and the interrupt masks back, and leave a vector pointing into freed
// memory; the operator quits at the prompt instead.
    .section .text.dos_break_handler, "ax", @progbits
    .globl dos_break_handler
    .type dos_break_handler, @function
dos_break_handler:
    iretw
    .size dos_break_handler, . - dos_break_handler

// Critical errors (INT 24h), such as a disk that cannot be read: the DOS
// call fails (AL = 3) and reports its error, so the run ends through its own
// exit rather than by "Abort" with the vectors still taken over.
    .section .text.dos_critical_error_handler, "ax", @progbits
    .globl dos_critical_error_handler
    .type dos_critical_error_handler, @function
dos_critical_error_handler:
    movb $3, %al
    iretw
    .size dos_critical_error_handler, . - dos_critical_error_handler

// The stack an interrupt handler moves to when it interrupts DOS or the
// BIOS on a stack of theirs.
    .section .bss.dos_isr_stack, "aw", @nobits
    .balign 16
    .skip 1024
    .globl dos_isr_stack_top
dos_isr_stack_top:

    .section .rodata.dos_fpu_control, "a", @progbits
    .p2align 1
fpu_control:
    .word 0x027F
