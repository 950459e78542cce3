// Prints the bundle's manifest.json from the command table (see manifest.h).
#include "manifest.h"

#include <iostream>

int main() { std::cout << zentrik::Manifest().dump(2) << '\n'; }
