#include "smfdump.h"

int main(int argc, char** argv)
{
    return smfdumpmain(argc, argv);
}
