/* Code from address 0 and data that runs at 0x2000 but is loaded right after the code, as a
   microcontroller's startup code copies it from flash. */
PHDRS
{
    text PT_LOAD;
    data PT_LOAD;
}
SECTIONS
{
    .text 0 : { *(.text*) } :text
    .data 0x2000 : AT(LOADADDR(.text) + SIZEOF(.text)) { *(.data*) } :data
    /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
