/*
 * lexer.c - turns one line of input into tokens.
 *
 * The lexer keeps a pointer into the line and one token of look-ahead.
 */
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include "calc.h"

/* Splits a line into tokens on demand: peek_token scans one token early, and next_token hands out
   that same token before scanning further. All state is static, so lexer_start must come first and
   only one text is read at a time. The text is not copied and must outlive the scanning. */
static const char *cursor;
static struct token ahead;
static const char *ahead_start;   /* where the look-ahead token began */
static int have_ahead = 0;

void lexer_start(const char *text)
{
    cursor = text;
    /* Without this, a token peeked from the previous text would be returned first for the new one. */
    have_ahead = 0;
}

static void skip_blanks(void)
{
    while (*cursor == ' ' || *cursor == '\t')
        cursor++;
}

static struct token read_number(void)
{
    struct token t;
    char *end;

    t.kind = T_NUMBER;
    /* strtod decides where the number ends, so 2e3 is one token worth 2000. */
    t.value = strtod(cursor, &end);
    t.text[0] = '\0';
    cursor = end;
    return t;
}

static struct token read_name(void)
{
    struct token t;
    int n = 0;

    t.kind = T_NAME;
    t.value = 0.0;
    while (isalnum((unsigned char)*cursor) && n < MAX_TOKEN - 1)
        t.text[n++] = *cursor++;
    t.text[n] = '\0';
    return t;
}

static struct token single(enum token_kind kind)
{
    struct token t;

    t.kind = kind;
    t.value = 0.0;
    t.text[0] = '\0';
    cursor++;
    return t;
}

static struct token scan(void)
{
    skip_blanks();
    if (*cursor == '\0' || *cursor == '\n')
        return single(T_END);
    if (isdigit((unsigned char)*cursor) || *cursor == '.')
        return read_number();
    if (isalpha((unsigned char)*cursor))
        return read_name();
    switch (*cursor) {
    case '+': return single(T_PLUS);
    case '-': return single(T_MINUS);
    case '*': return single(T_STAR);
    case '/': return single(T_SLASH);
    case '(': return single(T_LPAREN);
    case ')': return single(T_RPAREN);
    case '=': return single(T_ASSIGN);
    default:  return single(T_ERROR);
    }
}

struct token next_token(void)
{
    if (have_ahead) {
        have_ahead = 0;
        return ahead;
    }
    return scan();
}

/* The position before the next token, for lexer_start to go back to. */
const char *lexer_mark(void)
{
    return have_ahead ? ahead_start : cursor;
}

struct token peek_token(void)
{
    if (!have_ahead) {
        /* Saved before scan moves cursor: after peeking at "x = 1", cursor is past the x while
           lexer_mark still gives the x. */
        ahead_start = cursor;
        ahead = scan();
        have_ahead = 1;
    }
    return ahead;
}
