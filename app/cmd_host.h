#pragma once
class QCoreApplication;

int run_cmd_host(QCoreApplication &app, int argc, char **argv);
