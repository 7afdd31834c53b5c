// A stand-in for the Google Cloud command-line tool: records the words it
// was given, one a line, in $GCLOUD_STAND_IN_ARGS_FILE, prints a line on
// each output, then exits with $GCLOUD_STAND_IN_EXIT (default 0) or, when
// that is "kill", kills itself with SIGKILL.

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  const char* args_file = std::getenv("GCLOUD_STAND_IN_ARGS_FILE");
  if (args_file != nullptr && *args_file != '\0') {
    std::ofstream out(args_file, std::ios::trunc);
    for (int i = 1; i < argc; ++i) out << "[" << argv[i] << "]\n";
    const char* config = std::getenv("CLOUDSDK_CONFIG");
    out << "CLOUDSDK_CONFIG=" << (config ? config : "") << "\n";
  }
  std::cout << "gcloud stand-in: activating" << std::endl;
  std::cerr << "gcloud stand-in: on stderr" << std::endl;
  const char* exit_text = std::getenv("GCLOUD_STAND_IN_EXIT");
  if (exit_text != nullptr && std::strcmp(exit_text, "kill") == 0) {
    kill(getpid(), SIGKILL);
    pause();
  }
  return exit_text == nullptr ? 0 : std::atoi(exit_text);
}
