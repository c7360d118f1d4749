/* header comment */
int x = 1; /* trailing */
// line comment
/* open
   still */ int y;

