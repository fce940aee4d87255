// bwlog: reads the attack log for administrators (see "bwlog help").
#include "tools/bwlog/bwlog.h"

#include <iostream>

int main(int argc, char** argv) { return bw::bwlog::run(argc, argv, std::cout, std::cerr); }
