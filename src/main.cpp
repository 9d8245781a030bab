/*
 * Passes the arguments to run and exits with its result.
 */
#include "run.h"

int main(int argc, char* argv[]) { return mkload::run(argc, argv); }
