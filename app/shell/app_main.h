#pragma once
// Builds and runs the desktop application; returns the event loop's exit code.
int run(int argc, char **argv);
