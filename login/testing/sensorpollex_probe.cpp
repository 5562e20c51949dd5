// A host process for the multi-process tests: loads SensorPollex as any host
// program does and calls its exports.
//   sensorpollex_probe hold HANDLE READY RELEASE  sets the main process handle,
//       creates READY, and stays loaded until RELEASE exists (at most 20 s)
//   sensorpollex_probe report   prints "FingerIsEmpty PasswordIsEmpty GetMainProcessHandle"
//   sensorpollex_probe busy     prints IsBusy
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "login/exports/pollex_exports.h"

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "hold") == 0) {
    if (SetMainProcessHandle(std::atoi(argv[2])) != 1) return 2;
    std::ofstream(argv[3]).close();
    for (int i = 0; i < 2000 && !std::ifstream(argv[4]); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "report") == 0) {
    std::printf("%d %d %d\n", FingerIsEmpty(), PasswordIsEmpty(), GetMainProcessHandle());
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "busy") == 0) {
    std::printf("%d\n", IsBusy());
    return 0;
  }
  std::fprintf(stderr, "usage: sensorpollex_probe hold HANDLE READY RELEASE | report | busy\n");
  return 1;
}
