// Stands in for the crash reporter: writes how it was started (the argument
// count and its first argument) into <first argument>.seen.
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string seen = std::string(argv[1]) + ".seen";
  FILE* f = std::fopen(seen.c_str(), "w");
  if (f == nullptr) return 1;
  std::fprintf(f, "%d\n%s", argc - 1, argv[1]);
  std::fclose(f);
  return 0;
}
