vs_2_0
#define A A A A A A A A A A A A A A A A
#define B A B A B A B A B
mov r0, B
