/* A few functions and initialised data for the host's own compiler: a 64-bit little-endian ELF
   file whose data segment is loaded where its load address says, not its run address. */
int counter = 42;
char table[] = "placed by load address";

int step(int x)
{
    return x * counter + table[x & 15];
}
