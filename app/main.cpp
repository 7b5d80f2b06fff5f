// The program's entry.
#include "run.h"

int main(int argc, char** argv) { return startup::Run(argc, argv).Execute(); }
