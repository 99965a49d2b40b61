/* Flash, initialised RAM, EEPROM, fuses, lock bits and the signature in one ELF file, as
   avr-libc's macros place them: only the first two belong in an upload to flash. */
#include <avr/eeprom.h>
#include <avr/fuse.h>
#include <avr/io.h>
#include <avr/lock.h>
#include <avr/pgmspace.h>
#include <avr/signature.h>

FUSES = {.low = 0xFF, .high = 0xD8, .extended = 0xCB};
LOCKBITS = LB_MODE_3;
uint8_t EEMEM calibration[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
static const char greeting[] PROGMEM = "flash text";
volatile uint16_t counter = 0x1234;
char name[] = "initialised RAM";

int main(void)
{
    DDRB = 0xFF;
    for (;;) {
        PORTB = pgm_read_byte(&greeting[counter % 10]) ^ (uint8_t)name[counter & 7] ^
                eeprom_read_byte(&calibration[counter & 15]);
        counter++;
    }
}
