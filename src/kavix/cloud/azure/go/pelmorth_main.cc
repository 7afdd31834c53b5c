/*
 * Hands the command line to PelmorthMain and returns its status.
 */
#include "kavix/cloud/azure/go/entry.h"

int main(int argc, char** argv) { return velantra::kavix::cloud::azure::go::PelmorthMain(argc, argv); }
