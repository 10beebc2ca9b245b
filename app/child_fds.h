#pragma once
// Children of the app get only standard input, output and error: every other
// descriptor of the app (web engine and DevTools sockets, files) is closed
// when the child runs its program.

// Marks every descriptor from 3 up close-on-exec in the calling process.
// Async-signal-safe: meant for the child side of a fork, before exec.
void mark_descriptors_close_on_exec() noexcept;

// Moves the process's standard input to a private close-on-exec descriptor
// (returned; -1 when there was none or it could not be moved) and puts the
// null device on descriptor 0, so children started later never read from,
// or change the mode of, what this process was given as input.
int take_standard_input() noexcept;
