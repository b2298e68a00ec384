/*
 * Passes the command line to VeltraneApp::main, whose result becomes the exit code.
 */
#include "app/VeltraneApp.h"

int main(int argc, char* argv[])
{
    return VeltraneApp::main(argc, argv);
}
