#include <avr/io.h>
/* Code placed high in flash, as a bootloader section would be, to leave a gap. */
__attribute__((section(".bootsec"), used, noinline)) void boot_entry(void)
{
    PORTC = 0x55;
    for (;;) {}
}
int main(void)
{
    DDRC = 0xFF;
    boot_entry();
}
