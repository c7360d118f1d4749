#include "driver/run.h"

int main(int argc, char** argv) {
  return lx::run_main(argc, argv);
}
