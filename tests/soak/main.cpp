// quenlor_soak [--iterations N | --seconds S] [--seed N] [--size WxH]
// Without --iterations it runs QUENLOR_SOAK_SECONDS (3600 by default).
// Exit code 0 when the soak held, 1 when it did not, 2 for a bad command line.
#include <cstdlib>
#include <iostream>
#include <string>

#include "tests/soak/RandomFaultSoak.h"

int main(int argc, char** argv) {
  QuenlorSoak::SoakSettings settings;
  const char* seconds = std::getenv("QUENLOR_SOAK_SECONDS");
  settings.seconds = seconds != nullptr ? std::atof(seconds) : 3600.0;
  for (int index = 1; index + 1 < argc; index += 2) {
    const std::string option = argv[index];
    const std::string value = argv[index + 1];
    if (option == "--iterations") {
      settings.iterations = std::stoull(value);
    } else if (option == "--seconds") {
      settings.seconds = std::stod(value);
    } else if (option == "--seed") {
      settings.seed = static_cast<std::uint32_t>(std::stoul(value));
    } else if (option == "--size" && value.find('x') != std::string::npos) {
      settings.width = std::stoi(value.substr(0, value.find('x')));
      settings.height = std::stoi(value.substr(value.find('x') + 1));
    } else {
      std::cerr << "usage: quenlor_soak [--iterations N | --seconds S] [--seed N] [--size WxH]\n";
      return 2;
    }
  }
  if (argc % 2 == 0) {
    std::cerr << "usage: quenlor_soak [--iterations N | --seconds S] [--seed N] [--size WxH]\n";
    return 2;
  }
  const QuenlorSoak::SoakFigures figures = QuenlorSoak::RunRandomFaultSoak(settings);
  QuenlorSoak::PrintSoakFigures(figures, std::cout);
  return QuenlorSoak::SoakHeld(figures) ? 0 : 1;
}
