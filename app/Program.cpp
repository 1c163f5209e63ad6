// Program entry of Grisaillerie Studio.
#include <fmt/core.h>

int main(int argc, char** argv) {
  fmt::print("Grisaillerie Studio: turns photographs into artwork.\n");
  return 0;
}
