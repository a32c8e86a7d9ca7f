#include <string>
#include <vector>

#include "app/start.hpp"

int main(int argc, char** argv) {
    return kelvo::app::start(std::vector<std::string>(argv, argv + argc));
}
