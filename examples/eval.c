/* eval.c - evaluates expression trees and keeps the variables a to z */
#include <stddef.h>
#include "calc.h"

/* Reduces an expression tree to one double by recursion, reading variables from a static array
   that starts at zero and persists between calls; a failure sets *failed to 1 and nothing here
   clears it, so the caller must zero it first. */
static double variables[MAX_VARIABLES];

void set_variable(int index, double value)
{
    if (index >= 0 && index < MAX_VARIABLES)
        variables[index] = value;
}

double get_variable(int index)
{
    if (index >= 0 && index < MAX_VARIABLES)
        return variables[index];
    return 0.0;
}

static double apply(int op, double a, double b, int *failed)
{
    switch (op) {
    case T_PLUS:  return a + b;
    case T_MINUS: return a - b;
    case T_STAR:  return a * b;
    case T_SLASH:
        if (b == 0.0) {
            *failed = 1;    /* division by zero */
            return 0.0;
        }
        return a / b;
    }
    *failed = 1;
    return 0.0;
}

double evaluate(const struct node *tree, int *failed)
{
    double left, right;

    if (tree == NULL) {
        *failed = 1;
        return 0.0;
    }
    /* T_END has the value 0, so no operator kind can be mistaken for a leaf. */
    if (tree->op == 0)
        return tree->variable >= 0 ? get_variable(tree->variable) : tree->value;
    if (tree->left == NULL)          /* unary minus */
        return -evaluate(tree->right, failed);
    left = evaluate(tree->left, failed);
    right = evaluate(tree->right, failed);
    return apply(tree->op, left, right, failed);
}
