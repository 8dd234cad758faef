/* CDRWFLSH.EXE: code in one segment, data in the next. Both are linked
   from offset 0, so every code address is an offset in CS and every data
   address (globals, constants, the stack) an offset in DS = SS. The data
   segment follows the code in the file at a paragraph boundary; the start-up
   code finds it at CS + __data_paragraph. */
ENTRY(dos_start)

STACK_SIZE = 0x2000;

SECTIONS
{
    .text 0 : AT(0)
    {
        KEEP(*(.text.dos_layout))
        KEEP(*(.text.dos_start))
        *(.text .text.*)
    }
    __code_size = SIZEOF(.text);
    __data_load = ALIGN(LOADADDR(.text) + SIZEOF(.text), 16);

    .data 0 : AT(__data_load)
    {
        KEEP(*(.rodata.cdrw_version))
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        . = ALIGN(16);
    }
    __data_file_size = SIZEOF(.data);

    .bss (NOLOAD) : ALIGN(16)
    {
        __bss_start = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        __bss_end = .;
        . += STACK_SIZE;
        __stack_top = .;
    }
    __data_paragraph = __data_load / 16;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.fini_array*) }
}

ASSERT(__code_size <= 0x10000, "the code exceeds its 64 KB segment")
/* Below 64 KB, not at it: pushes change only SP, and an ESP of 0x10000 would
   leave its upper half set under every local. */
ASSERT(__stack_top <= 0xFFF0, "globals, buffers and stack exceed the 64 KB data segment")
