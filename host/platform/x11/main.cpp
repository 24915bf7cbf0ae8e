// Entry point on Linux.
#include "intro.h"

int main()
{
    return intro_main();
}
