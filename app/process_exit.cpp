#include "app/process_exit.h"

#include <cstdio>
#include <cstdlib>

void end_process_now(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
