/*
 * parser.c - recursive descent parser for expressions:
 *
 *   statement  := NAME '=' expression | expression
 *   expression := term { ('+' | '-') term }
 *   term       := factor { ('*' | '/') factor }
 *   factor     := NUMBER | NAME | '-' factor | '(' expression ')'
 */
#include <stdlib.h>
#include "calc.h"

/* Declared early because parse_factor calls it for parentheses, which closes the recursion. */
static struct node *parse_expression(void);

/* The new node takes over both subtrees: free_tree on it frees them too. */
static struct node *new_node(int op, struct node *left, struct node *right)
{
    struct node *n = malloc(sizeof *n);

    if (n == NULL)
        return NULL;
    n->op = op;
    n->value = 0.0;
    /* -1 means that the node names no variable; a letter gives 0 to 25. */
    n->variable = -1;
    n->left = left;
    n->right = right;
    return n;
}

static struct node *parse_factor(void)
{
    struct token t = next_token();
    struct node *n;

    switch (t.kind) {
    case T_NUMBER:
        n = new_node(0, NULL, NULL);
        if (n)
            n->value = t.value;
        return n;
    case T_NAME:
        n = new_node(0, NULL, NULL);
        /* Setting bit 0x20 folds ASCII upper case to lower, so 'B' (0x42) becomes 'b' (0x62) and
           gives 1. Only the first character of the name counts. */
        if (n)
            n->variable = (t.text[0] | 0x20) - 'a';
        return n;
    case T_MINUS:
        /* A unary minus keeps its operand on the right and NULL on the left, which tells it from a
           subtraction. */
        return new_node(T_MINUS, NULL, parse_factor());
    case T_LPAREN:
        n = parse_expression();
        if (next_token().kind != T_RPAREN) {
            free_tree(n);
            return NULL;
        }
        return n;
    default:
        return NULL;
    }
}

static struct node *parse_term(void)
{
    struct node *left = parse_factor();

    /* Each pass makes the tree so far the left child, so 8 / 4 / 2 groups as (8 / 4) / 2. The
       operator is peeked at first, so a '+' that ends the term stays unread for parse_expression. */
    while (left != NULL) {
        enum token_kind kind = peek_token().kind;
        if (kind != T_STAR && kind != T_SLASH)
            break;
        next_token();
        left = new_node(kind, left, parse_factor());
    }
    return left;
}

static struct node *parse_expression(void)
{
    struct node *left = parse_term();

    while (left != NULL) {
        enum token_kind kind = peek_token().kind;
        if (kind != T_PLUS && kind != T_MINUS)
            break;
        next_token();
        left = new_node(kind, left, parse_term());
    }
    return left;
}

/* A statement either assigns to a variable or just computes a value. */
struct node *parse_statement(int *assigns_to)
{
    /* The mark is taken before any token is read, so that lexer_start can go back to the name when
       no '=' follows it. */
    const char *start = lexer_mark();
    struct token first = peek_token();
    struct node *tree;

    *assigns_to = -1;
    if (first.kind == T_NAME) {
        next_token();
        if (peek_token().kind == T_ASSIGN) {
            next_token();
            *assigns_to = (first.text[0] | 0x20) - 'a';
            return parse_expression();
        }
        /* not an assignment after all: start again from the name */
        lexer_start(start);
    }
    tree = parse_expression();
    /* Input left over after the expression, as in "1 2", rejects the whole statement, and the tree
       built so far is freed. */
    if (tree != NULL && next_token().kind != T_END) {
        free_tree(tree);
        return NULL;
    }
    return tree;
}

void free_tree(struct node *tree)
{
    if (tree == NULL)
        return;
    /* Children go first, since their pointers can't be read once the node is freed. */
    free_tree(tree->left);
    free_tree(tree->right);
    free(tree);
}
