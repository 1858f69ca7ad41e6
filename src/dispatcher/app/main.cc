/*
 * Passes the command line to program_entry, whose result becomes the exit status.
 */
#include "app/app.h"

int main(int argc, char** argv) { return tessilo::program_entry(argc, argv); }
