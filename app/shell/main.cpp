// ORLIX Desktop entry point.
#include "app/shell/app_main.h"

int main(int argc, char **argv) { return run(argc, argv); }
