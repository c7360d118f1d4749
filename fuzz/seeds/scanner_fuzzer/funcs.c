/*
 * Combines prototypes, old-style parameters, and braces and quotes inside literals.
 */
#include <stdio.h>
int f(void);
static int g(a, b)
int a; char *b;
{
    if (a) return f();
    printf("x{%s'", b);  /* done */
    return 'x' + '\'';
}
int h(void) { return g(1, "}"); }
int t = f(1), u;
{
}
