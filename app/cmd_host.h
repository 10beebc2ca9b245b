#pragma once
class QCoreApplication;

// `requests_fd`: where --serve reads its requests (see take_standard_input()).
int run_cmd_host(QCoreApplication &app, int argc, char **argv, int requests_fd);
