#include <cstdio>

int main() {
  std::puts("tarn 0.3.3");
  return 0;
}
