/* calc.h - shared declarations of the little desk calculator */
#ifndef CALC_H
#define CALC_H

#define MAX_TOKEN 64
#define MAX_VARIABLES 26

enum token_kind { T_END, T_NUMBER, T_NAME, T_PLUS, T_MINUS, T_STAR, T_SLASH,
                  T_LPAREN, T_RPAREN, T_ASSIGN, T_ERROR };

struct token {
    enum token_kind kind;
    double value;              /* for T_NUMBER */
    char text[MAX_TOKEN];      /* for T_NAME */
};

struct node {
    int op;                    /* a token kind, or 0 for a leaf */
    double value;
    int variable;              /* -1 unless the leaf names a variable */
    struct node *left, *right;
};

/* lexer.c */
void lexer_start(const char *text);
struct token next_token(void);
struct token peek_token(void);
const char *lexer_mark(void);

/* parser.c */
struct node *parse_statement(int *assigns_to);
void free_tree(struct node *tree);

/* eval.c */
double evaluate(const struct node *tree, int *failed);
void set_variable(int index, double value);
double get_variable(int index);

#endif
