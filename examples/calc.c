/*
 * calc.c - a little desk calculator.
 *
 * Reads one statement per line from standard input, such as
 *     x = 4 * (2 + 1)
 *     x / 3
 * and prints the value of each. Variables are the letters a to z.
 */
#include <stdio.h>
#include <string.h>
#include "calc.h"

#define PROMPT "> "

static int interactive = 1;

static void print_value(double value)
{
    printf("%g\n", value);
}

static void report(const char *what)
{
    fprintf(stderr, "error: %s\n", what);
}

/* Handles one line; returns 0 when the line was bad. */
static int run_line(const char *line)
{
    int target, failed = 0;
    double value;
    struct node *tree;

    lexer_start(line);
    if (peek_token().kind == T_END)
        return 1;                   // an empty line is fine
    tree = parse_statement(&target);
    if (tree == NULL) {
        report("syntax");
        return 0;
    }
    value = evaluate(tree, &failed);
    free_tree(tree);
    if (failed) {
        report("cannot compute that");
        return 0;
    }
    if (target >= 0)
        set_variable(target, value);
    else
        print_value(value);
    return 1;
}

int main(int argc, char **argv)
{
    char line[256];
    int errors = 0;

    if (argc > 1 && strcmp(argv[1], "-q") == 0)
        interactive = 0;
    for (;;) {
        if (interactive)
            fputs(PROMPT, stdout);
        if (fgets(line, sizeof line, stdin) == NULL)
            break;
        if (!run_line(line))
            errors++;
    }
    return errors ? 1 : 0;
}
