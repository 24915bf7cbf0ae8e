// Entry point on Linux.
#include "window_messages.h"

int main(int argc, char** argv)
{
    return intro_main(argc, argv);
}
