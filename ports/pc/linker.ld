/* The kernel at 1 MiB, as multiboot loaders expect it, the header first.
 * The firmware image follows it at a fixed place in the file, ahead of all
 * code and data: the bank search reads this file in 40960-byte chunks from
 * its start, so the markers' place in the chunks must not move when the
 * code grows, and no copy of the marker text may stand ahead of them. */
ENTRY(_start)

SECTIONS
{
    . = 1M;

    .multiboot : {
        KEEP(*(.multiboot))
    }

    /* SEG1 to SEG7 and the marker constant, in link order. */
    cdrw_image : ALIGN(16) {
        KEEP(*(cdrw_image))
    }

    .text : ALIGN(4K) {
        *(.text .text.*)
    }

    .rodata : ALIGN(4K) {
        *(.rodata .rodata.*)
    }

    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    }

    .data : ALIGN(4K) {
        *(.data .data.*)
    }

    .bss : ALIGN(4K) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(16);
        __bss_end = .;
    }

    /DISCARD/ : {
        *(.comment)
        *(.note*)
        *(.eh_frame*)
    }
}
