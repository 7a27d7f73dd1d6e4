/*
 * Hands the arguments to the application's run and returns its exit code.
 */
#include "app/QmxControlApp.h"

int main(int argc, char** argv) { return qmx::CQmxControlApp::run(argc, argv); }
