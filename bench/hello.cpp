// The start-up row's reference: a C++ program that only prints, built as the tools are.
#include <iostream>

int main() {
  std::cout << "hello\n";
  return 0;
}
