// Program entry point.
#include <cstdio>

int main(int argc, char** argv) {
  std::puts("Quorvelle Quor6: the foundation modules are built; the main window is not available yet.");
  return 0;
}
