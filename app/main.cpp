/*
 * Hands the command line to VelkoraMain::main() and returns its result as exit status.
 */
#include "VelkoraMain.h"

int main(int argc, char **argv)
{
    return VelkoraMain::main(argc, argv);
}
