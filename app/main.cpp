/*
 * Hands the command line to LumoPlayer::Run, whose result becomes the process's exit status.
 */
#include "app/LumoPlayer.h"

int main(int argc, char** argv)
{
    return LumoPlayer::Run(argc, argv);
}
