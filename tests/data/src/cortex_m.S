@ SPDX-License-Identifier: MIT
@ A Cortex-M program small enough to read in a dump: a vector table, code that counts in RAM,
@ a string in flash and initialised data. Linked by arm-none-eabi-ld's default script at a text
@ address that leaves room for the ELF and program headers below it, which ld then maps into the
@ first loadable segment: they are in the file's flash range but are no section's data.
    .syntax unified
    .cpu cortex-m0
    .thumb

    .text
vectors:
    .word 0x20001000            @ initial stack pointer
    .word reset + 1             @ reset handler, Thumb

    .thumb_func
    .global reset
reset:
    ldr r0, =message
    ldr r1, =count
1:  ldr r2, [r1]
    ldr r3, =step
    ldr r3, [r3]
    adds r2, r2, r3
    str r2, [r1]
    b 1b

    .section .rodata
message:
    .asciz "headers stay out of flash"

    .data
step:
    .word 0x01020304

    .bss
count:
    .word 0
