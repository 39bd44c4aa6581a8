/*
 * Program entry point: passes the command line to run_application().
 */
#include "views/app_startup.h"

int main(int argc, char** argv) {
    run_application(argc, argv);
}
