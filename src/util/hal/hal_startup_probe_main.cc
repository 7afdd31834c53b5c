// A program that links the hardware layer as an ordinary static library and
// only starts it: the layer's own files must bring in all of its flags.
#include <iostream>

#include "util/hal/chassis_models.h"
#include "util/hal/hal_startup.h"

int main() {
  velantra::hal::InitHal();
  std::cout << velantra::hal::KChassisModelInfoDefMap.size() << "\n";
  return 0;
}
