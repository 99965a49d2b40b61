/* The flash contents of an AVR program linked again in another byte order and class: its code
   from address 0, its .data at its RAM address, loaded right after the code. */
PHDRS
{
    text PT_LOAD;
    data PT_LOAD;
}
SECTIONS
{
    .text 0 : { *(.text*) } :text
    .data 0x800100 : AT(LOADADDR(.text) + SIZEOF(.text)) { *(.data*) } :data
    /DISCARD/ : { *(.note*) *(.comment) *(.eh_frame*) }
}
