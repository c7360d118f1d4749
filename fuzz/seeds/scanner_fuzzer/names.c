#define MAX(a, b) \
    ((a) > (b) ? (a) : (b))
#define ONE 1 \ 
int k;
void run(struct s *p)
{
    p->next->val = MAX(1, 2);
    foo
    (p);
    x . y = 0x1F + 10L;
}
