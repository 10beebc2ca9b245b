#pragma once
// Named child processes with captured output. (Filled in by the runtimes module.)

class ProcessManager {
public:
};
