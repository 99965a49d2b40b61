#include <avr/io.h>
#include <avr/pgmspace.h>
#include <util/delay.h>

/* A pattern table in flash and a counter in initialised RAM, so the image has
   code, read-only data and the .data load image. */
static const uint8_t pattern[] PROGMEM = {0x01, 0x03, 0x07, 0x0F, 0x1F, 0x3F, 0x7F, 0xFF,
                                          0x7E, 0x3C, 0x18, 0x00};
volatile uint8_t step = 5;
char banner[] = "Morwick test image";

int main(void)
{
    DDRB = 0xFF;
    for (;;) {
        PORTB = pgm_read_byte(&pattern[step % sizeof pattern]) ^ (uint8_t)banner[step & 15];
        step++;
        _delay_ms(100);
    }
}
