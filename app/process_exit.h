#pragma once
// Ends the process at once with `code`: standard streams are flushed, and
// nothing else runs (no destructors, no atexit handlers), so managed child
// processes keep running and no close frame goes to the server.
[[noreturn]] void end_process_now(int code);
