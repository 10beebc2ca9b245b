// kestrum-cmd: the headless command host. It runs the same dispatcher and
// command bodies as the app, without a window.
//
//   kestrum-cmd CMD 'JSON-ARGS'   one command; channel messages as
//                                 {"channel":KEY,"message":..} lines, then
//                                 {"ok":RESULT} (exit 0) or {"err":TEXT} (exit 1)
//   kestrum-cmd action FUNCTION 'JSON-ARGS'
//                                 runs one server action and prints the
//                                 desktop.result payload it would send
//                                 (commandId ""); exit 0 on success
//   kestrum-cmd --serve           one request per stdin line
//                                 {"id":ID,"cmd":NAME,"args":{..}}; answers
//                                 {"id":ID,"ok":..} / {"id":ID,"err":..} and
//                                 {"id":ID,"channel":KEY,"message":..}
//   kestrum-cmd --help | -h       (or no arguments) the usage on stdout, exit 0
//
// A channel argument is written {"$channel":true}. Log lines go to stderr.
#include "app/child_fds.h"
#include "app/cmd_host.h"

#include <QCoreApplication>

int main(int argc, char **argv) {
    // First of all: the requests move to a private descriptor and children
    // see the null device on their standard input.
    const int requests_fd = take_standard_input();
    QCoreApplication app(argc, argv);
    return run_cmd_host(app, argc, argv, requests_fd);
}
