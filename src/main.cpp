/*
 * Hands the command line to zendrik::run and returns its exit status.
 */
#include "lib/run.h"

int main(int argc, char** argv) {
  return zendrik::run(argc, argv);
}
