/* SPDX-License-Identifier: MIT */
/* A program for the computer the tests run on, built by its own compiler as any program is: the
   mistake of a build that calls gcc instead of avr-gcc. The firmware reader must refuse it. */
int main(void)
{
    return 0;
}
